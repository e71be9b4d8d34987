/*
 * Feeds small hand-made shapes to write_wmf and compares the bytes with values worked out by hand,
 * then does the same for wmf_ink_extent, which reads a finished metafile back. Most checks split
 * the file with records_of and index the result. Those indices rest on a fixed order: five
 * preamble records, one per distinct brush colour, three per shape (fill mode, brush selection,
 * polygon) and the end record. Some pictures also go through libwmf as an independent reader. A
 * change to the record order or to the preamble shifts nearly every index and offset used here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dorvel/latex2wmf/wmf.hpp"
#include "wmf_test_support.hpp"

namespace dorvel::wmf {
namespace {

using testing::append_words;
using testing::reads_back_with_wmf2svg;
using testing::records_of;
using testing::u16_at;
using testing::u32_at;
using testing::words;

// A right triangle at the origin with legs of 10 × scale, so a scale of 1.5 puts its far corners
// at 15.
WmfShape triangle(Rgb color, FillRule rule = FillRule::NonZero, float scale = 1) {
    return WmfShape{{{{0, 0}, {10 * scale, 0}, {0, 10 * scale}}}, rule, color};
}

TEST(WmfWriter, EmptyPictureIsTheFixedPreamble) {
    auto wmf = write_wmf({}, 240, 300, 1, 1);
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    // The last word is the XOR of the ten before it. 0x52B1 already folds in the constant ones:
    // 0xCDD7 ^ 0x9AC6 = 0x5711, and 0x5711 ^ 1440 = 0x52B1, which leaves only the width and height
    // to mix in.
    Bytes expected = words({0xCDD7, 0x9AC6, 0, 0, 0, 240, 300, 1440, 0, 0, 240 ^ 300 ^ 0x52B1});
    append_words(expected, {1, 9, 0x0300, 38, 0, 1, 8, 0, 0});  // 38 words, 1 object, largest 8
    append_words(expected, {4, 0, 0x0103, 8});                  // SETMAPMODE anisotropic
    append_words(expected, {5, 0, 0x020B, 0, 0});               // SETWINDOWORG
    append_words(expected, {5, 0, 0x020C, 300, 240});           // SETWINDOWEXT, height first
    append_words(expected, {8, 0, 0x02FA, 5, 0, 0, 0, 0});      // null pen
    append_words(expected, {4, 0, 0x012D, 0});                  // select the pen
    append_words(expected, {3, 0, 0x0000});                     // end of file
    EXPECT_EQ(*wmf, expected);
    // 22 bytes of placeable header, 18 of standard header and 29 words of records: 22 + 18 + 58 =
    // 98.
    EXPECT_EQ(wmf->size(), 98u);
    EXPECT_TRUE(reads_back_with_wmf2svg(*wmf));
}

TEST(WmfWriter, BrushesAreCreatedInColourOrderAndSelectedPerShape) {
    const WmfShape shapes[] = {triangle({255, 0, 0}), triangle({0, 0, 0}), triangle({255, 0, 0}),
                               triangle({0, 128, 7})};
    auto wmf = write_wmf(shapes, 200, 200, 1, 1);
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    // The object count is the sixth word of the second header: 22 + 5 × 2 = 32.
    EXPECT_EQ(u16_at(*wmf, 32), 4);  // three brushes and the pen
    const auto r = records_of(*wmf);
    ASSERT_EQ(r.size(), 5u + 3u + 4u * 3u + 1u);
    // Ascending colour order: black, then (0,128,7), then red.
    EXPECT_EQ(r[5].function, kWmfCreateBrushIndirect);
    EXPECT_EQ(r[5].params, (std::vector<std::uint16_t>{0, 0, 0, 0}));
    // Red and green share the first colour word, green in the high byte, and blue sits alone in
    // the second.
    EXPECT_EQ(r[6].params, (std::vector<std::uint16_t>{0, 128 << 8, 7, 0}));
    EXPECT_EQ(r[7].params, (std::vector<std::uint16_t>{0, 255, 0, 0}));
    // With five preamble records and three brushes, the first shape starts at r[8]. Its brush
    // selection is r[9], and each later shape adds three. The pen holds object 0, so brush handles
    // start at 1.
    const std::uint16_t selected[] = {r[9].params[0], r[12].params[0], r[15].params[0], r[18].params[0]};
    EXPECT_EQ(selected[0], 3);  // red
    EXPECT_EQ(selected[1], 1);  // black
    EXPECT_EQ(selected[2], 3);
    EXPECT_EQ(selected[3], 2);
    EXPECT_TRUE(reads_back_with_wmf2svg(*wmf));
}

TEST(WmfWriter, OneBlackTriangle) {
    const WmfShape shapes[] = {triangle({0, 0, 0}, FillRule::NonZero, 1.5f)};
    auto wmf = write_wmf(shapes, 40, 30, 2, 3);
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    const auto r = records_of(*wmf);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[6].function, kWmfSetPolyFillMode);
    EXPECT_EQ(r[6].params[0], 2);  // WINDING
    EXPECT_EQ(r[7].function, kWmfSelectObject);
    EXPECT_EQ(r[7].params[0], 1);
    EXPECT_EQ(r[8].function, kWmfPolyPolygon);
    // One polygon of three points, scaled by (2, 3): 15 × 2 = 30, 15 × 3 = 45.
    EXPECT_EQ(r[8].params, (std::vector<std::uint16_t>{1, 3, 0, 0, 30, 0, 0, 45}));
    // The sum walks over the headers and every record before the polygon, 122 bytes in all. The
    // size found there is 3 words of record head plus 8 parameters, 11.
    EXPECT_EQ(u32_at(*wmf, 40 + 4 * 2 + 5 * 2 * 2 + 8 * 2 + 4 * 2 + 7 * 2 + 4 * 2 + 4 * 2), 11u);  // POLYPOLYGON size
    EXPECT_EQ(u32_at(*wmf, 34), 11u);                                                              // the largest record
    // The file size counts words from the standard header on, without the placeable one: 9 + 55 =
    // 64.
    EXPECT_EQ(u32_at(*wmf, 28), 9u + (4 + 5 + 5 + 8 + 4 + 7 + 4 + 4 + 11 + 3));
    EXPECT_TRUE(reads_back_with_wmf2svg(*wmf));
}

TEST(WmfWriter, EvenOddShapesSelectAlternateFilling) {
    const WmfShape shapes[] = {triangle({0, 0, 0}, FillRule::EvenOdd), triangle({0, 0, 0}, FillRule::NonZero)};
    auto wmf = write_wmf(shapes, 20, 20, 1, 1);
    ASSERT_TRUE(wmf.ok());
    const auto r = records_of(*wmf);
    EXPECT_EQ(r[6].params[0], 1);  // ALTERNATE
    // Both shapes are black and share one brush, so the second shape's fill mode comes three
    // records after the first one's.
    EXPECT_EQ(r[9].params[0], 2);  // WINDING
}

TEST(WmfWriter, CoordinateRange) {
    struct Case {
        const char* name;
        float x;
        std::int16_t written;  // when accepted
        const char* error;     // when refused
    };
    // Rounding comes before the range check, so a value slightly outside can still land on a
    // limit: -32768.4 becomes -32768, while -32768.5 would become -32769 and is refused. The
    // messages show the float as stored, which is why 32767.6 appears as 32767.599609375.
    const Case cases[] = {
        {"just below the top rounds down", 32767.4f, 32767, nullptr},
        {"the lowest value", -32768.0f, -32768, nullptr},
        {"halves round away from zero", -2.5f, -3, nullptr},
        {"past the top", 32767.6f, 0, "SVG coordinate 32767.599609375 exceeds the WMF range"},
        {"just above the bottom rounds up", -32768.4f, -32768, nullptr},
        {"past the bottom", -32768.5f, 0, "SVG coordinate -32768.5 exceeds the WMF range"},
        {"infinite", std::numeric_limits<float>::infinity(), 0, "SVG coordinate inf exceeds the WMF range"},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0, "SVG coordinate NaN exceeds the WMF range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WmfShape shapes[] = {WmfShape{{{{c.x, 0}, {0, 1}, {1, 1}}}, FillRule::NonZero, {}}};
        auto wmf = write_wmf(shapes, 10, 10, 1, 1);
        if (c.error) {
            ASSERT_FALSE(wmf.ok());
            EXPECT_EQ(wmf.error().message(), c.error);
        } else {
            ASSERT_TRUE(wmf.ok()) << wmf.error().display();
            // Parameters 0 and 1 are the polygon count and the point count, so 2 is the x of the
            // first point. The cast restores the sign of the raw word.
            EXPECT_EQ(static_cast<std::int16_t>(records_of(*wmf).at(8).params.at(2)), c.written);
        }
    }
}

TEST(WmfWriter, CoordinatesAreCheckedAfterScaling) {
    // As a float, 3276.7 is a little less than written. Ten times it rounds to 32767 and fits;
    // twenty times it is the 65533.9990234375 in the message.
    const WmfShape shapes[] = {WmfShape{{{{3276.7f, 0}, {0, 1}, {1, 1}}}, FillRule::NonZero, {}}};
    auto fits = write_wmf(shapes, 10, 10, 10, 1);
    ASSERT_TRUE(fits.ok()) << fits.error().display();
    EXPECT_EQ(records_of(*fits).at(8).params.at(2), 32767);
    auto too_far = write_wmf(shapes, 10, 10, 20, 1);
    ASSERT_FALSE(too_far.ok());
    EXPECT_EQ(too_far.error().message(), "SVG coordinate 65533.9990234375 exceeds the WMF range");
}

TEST(WmfWriter, CountLimits) {
    WmfShape many_contours;
    // Polygon and point counts are stored as 16-bit words, so 65536 is the first count that does
    // not fit.
    many_contours.contours.assign(65536, Polygon{{0, 0}, {1, 0}, {0, 1}});
    const WmfShape contours_case[] = {many_contours};
    auto a = write_wmf(contours_case, 10, 10, 1, 1);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message(), "too many contours in one SVG path");

    WmfShape many_points;
    many_points.contours.emplace_back(65536, Point{1, 1});
    const WmfShape points_case[] = {many_points};
    auto b = write_wmf(points_case, 10, 10, 1, 1);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().message(), "too many vertices in one SVG contour");

    std::vector<WmfShape> colours;
    // Spreading i over the three channels makes every colour distinct, so each needs its own
    // brush. With the pen, 65535 brushes make 65536 objects, one more than the 16-bit object count
    // can hold.
    for (std::uint32_t i = 0; i < 65535; ++i)
        colours.push_back(triangle(
            {static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
    auto c = write_wmf(colours, 10, 10, 1, 1);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), "too many WMF brush colors");
    colours.pop_back();  // 65534 colours still fit
    auto d = write_wmf(colours, 10, 10, 1, 1);
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(u16_at(*d, 32), 65535);
}

TEST(WmfInkExtent, ReadsTheWrittenPoints) {
    const WmfShape shapes[] = {WmfShape{{{{-3, 4}, {7, -2}, {5, 9}}, {{1, 1}, {2, 1}, {1, 12}}}, FillRule::NonZero, {}},
                               WmfShape{{{{20, 20}, {21, 20}, {20, 21}}}, FillRule::EvenOdd, {1, 2, 3}}};
    auto wmf = write_wmf(shapes, 100, 100, 1, 1);
    ASSERT_TRUE(wmf.ok());
    auto extent = wmf_ink_extent(*wmf);
    ASSERT_TRUE(extent.ok()) << extent.error().display();
    ASSERT_TRUE(extent->has_value());
    // The minimum comes from the first contour and the maximum from the second shape, so a reader
    // that stopped after one polygon or one record would fail.
    EXPECT_EQ(**extent, (WmfInkExtent{-3, -2, 21, 21}));

    auto empty = write_wmf({}, 100, 100, 1, 1);
    auto none = wmf_ink_extent(*empty);
    ASSERT_TRUE(none.ok());
    // A picture without polygons is a success holding no extent, not an error.
    EXPECT_FALSE(none->has_value());
}

TEST(WmfInkExtent, RefusesDamagedFiles) {
    const WmfShape shapes[] = {triangle({0, 0, 0})};
    const Bytes good = *write_wmf(shapes, 100, 100, 1, 1);
    // Counted back from the end: 6 bytes of end record, then 22 of polygon record. Within it the
    // size is at +0, the polygon count at +6 and the first point count at +8.
    const std::size_t poly = good.size() - 6 - 22;  // the POLYPOLYGON record (11 words)
    // Both setters take the bytes by value, so each case damages its own copy and `good` stays
    // intact.
    auto set_u32 = [](Bytes b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
        return b;
    };
    auto set_u16 = [](Bytes b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
        return b;
    };
    struct Case {
        const char* name;
        Bytes wmf;
        std::string error;
    };
    // Each case breaks one rule. 45 bytes is one short of the 40 header bytes plus a 6-byte end
    // record. Four points need 16 bytes from poly + 10, but the record ends at poly + 22. With
    // 60000 polygons the counts run off the data, and the first missing word is at the file size
    // itself.
    const Case cases[] = {
        {"shorter than the headers and an end record", Bytes(good.begin(), good.begin() + 45),
         "generated WMF is missing its EOF record"},
        {"a record size below three words", set_u32(good, 40, 2), "generated WMF contains an invalid record length"},
        {"a record running past the data", set_u32(good, poly, 1000),
         "generated WMF contains an invalid record length"},
        {"more points than the record holds", set_u16(good, poly + 8, 4),
         "generated WMF polygon coordinates exceed their record"},
        {"no end record after the last one", Bytes(good.begin(), good.end() - 6),
         "generated WMF is missing its EOF record"},
        {"a polygon count past the data", set_u16(good, poly + 6, 60000),
         "WMF u16 offset " + std::to_string(good.size()) + " is outside the artifact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto extent = wmf_ink_extent(c.wmf);
        ASSERT_FALSE(extent.ok());
        EXPECT_EQ(extent.error().message(), c.error);
    }
}

}  // namespace
}  // namespace dorvel::wmf
