#include <gtest/gtest.h>

#include "dorvel/math/mtef_records.hpp"

namespace dorvel::math {
namespace {

using B = std::vector<std::uint8_t>;

Decoded<std::vector<MtefRecord>> read(const B& bytes, MtefReader* out = nullptr) {
    MtefReader reader(bytes);
    auto r = read_records(reader, 0);
    if (out) *out = reader;
    return r;
}

B cat(std::initializer_list<B> parts) {
    B out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

B nested_lines(int n) {
    B b;
    for (int i = 0; i < n; ++i) b.insert(b.end(), {0x01, 0x00});
    b.insert(b.end(), n + 1, 0x00);
    return b;
}

TEST(MtefReader, Failures) {
    struct Case {
        const char* name;
        B bytes;
        DecodeErrorKind kind;
        std::uint64_t offset;
        std::string message;
    };
    const B font_def_tnr = {0x11, 0x05, 'T', 0x00};
    std::vector<Case> cases = {
        {"missing END", {0x0A, 0x0A}, DecodeErrorKind::Truncated, 2, "expected another byte"},
        {"nesting 129", nested_lines(129), DecodeErrorKind::InvalidRecord, 258, "record nesting exceeds 128 levels"},
        {"tag 99", {0x63}, DecodeErrorKind::InvalidRecord, 1, "unknown record type 99"},
        {"future payload short", cat({{0x65, 0xFF, 0x10, 0x00}, B(15, 0)}), DecodeErrorKind::Truncated, 4,
         "expected 16 bytes"},
        {"LINE options", {0x01, 0x10}, DecodeErrorKind::InvalidRecord, 2, "invalid LINE options"},
        {"CHAR widths", {0x02, 0x14}, DecodeErrorKind::InvalidRecord, 2, "CHAR has both font-position widths"},
        {"FONT_DEF encoding 5 undefined", font_def_tnr, DecodeErrorKind::InvalidReference, 2,
         "FONT_DEF references an undefined encoding"},
        {"FONT_DEF encoding 0",
         {0x11, 0x00, 'T', 0x00},
         DecodeErrorKind::InvalidReference,
         2,
         "FONT_DEF references an undefined encoding"},
        {"FONT_STYLE_DEF font 0",
         {0x11, 0x04, 'T', 0x00, 0x08, 0x00, 0x00},
         DecodeErrorKind::InvalidReference,
         6,
         "FONT_STYLE_DEF references an undefined font"},
        {"COLOR 1 undefined",
         {0x0F, 0x01},
         DecodeErrorKind::InvalidReference,
         2,
         "COLOR references an undefined definition"},
        {"COLOR_DEF values short", {0x10, 0x01, 0, 0, 0, 0, 0, 0}, DecodeErrorKind::Truncated, 2, "expected 8 bytes"},
        {"EQN_PREFS unknown font",
         {0x12, 0x00, 0x00, 0x00, 0x01, 0x01},
         DecodeErrorKind::InvalidReference,
         6,
         "EQN_PREFS references an undefined font"},
        {"nibbles truncated",
         {0x12, 0x00, 0x01, 0x12, 0x34},
         DecodeErrorKind::Truncated,
         3,
         "EQN_PREFS nibble array is truncated"},
        {"string unterminated", {0x13, 'a', 'b'}, DecodeErrorKind::Truncated, 1, "unterminated string"},
        {"extended unsigned short", {0x0F, 0xFF, 0x01}, DecodeErrorKind::Truncated, 2, "expected 2 bytes"},
        {"ruler short", {0x07, 0x02, 0, 0, 0}, DecodeErrorKind::Truncated, 2, "expected 6 bytes"},
        {"extended nudge short", {0x02, 0x08, 0x80, 0x80, 0x00}, DecodeErrorKind::Truncated, 4, "expected 4 bytes"},
    };
    for (const auto& c : cases) {
        auto r = read(c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), (MtefDecodeError{c.message, c.offset, c.kind})) << c.name << ": " << r.error().display();
    }
}

TEST(MtefReader, AcceptedShapes) {
    // Only END.
    auto empty = read({0x00});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // 128 nested LINE records below the body.
    auto deep = read(nested_lines(128));
    ASSERT_TRUE(deep.ok()) << deep.error().display();

    // Future record with an empty payload.
    auto future = read({0x64, 0x00, 0x00});
    ASSERT_TRUE(future.ok());
    ASSERT_EQ(future->size(), 1u);
    EXPECT_EQ((*future)[0].tag, 100);
    EXPECT_TRUE((*future)[0].payload.empty());
    EXPECT_EQ((*future)[0].end_offset, 2u);

    // Predefined encoding 4, then an ENCODING_DEF making 5 valid; COLOR 0 and
    // EQN_PREFS font 0 are valid.
    MtefReader reader({});
    auto defs = read({0x11, 0x04, 'M',  0x00, 0x13, 'E',  0x00, 0x11, 0x05, 'T',  0x00, 0x08, 0x02,
                      0x01, 0x0F, 0x00, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x01, 0x00},
                     &reader);
    ASSERT_TRUE(defs.ok()) << defs.error().display();
    ASSERT_EQ(reader.fonts.size(), 2u);
    EXPECT_EQ(reader.fonts[1].name, (B{'T', 0x00}));
    EXPECT_EQ(reader.fonts[1].encoding, 5u);
    ASSERT_EQ(reader.font_styles.size(), 1u);
    EXPECT_EQ(reader.font_styles[0].font, 2u);
    EXPECT_EQ(reader.font_styles[0].style, 1);
    EXPECT_EQ(reader.encoding_count, 5u);

    // Nibble array with count 1 and the bytes 12 3F takes three bytes.
    auto prefs = read({0x12, 0x00, 0x01, 0x12, 0x3F, 0x00, 0x00, 0x00});
    ASSERT_TRUE(prefs.ok()) << prefs.error().display();
    EXPECT_EQ((*prefs)[0].end_offset, 7u);
}

TEST(MtefReader, RecordFields) {
    // TMPL with a two-byte variation, MATRIX 3x4 with its partition bytes,
    // CHARs with one-byte and extended typefaces and both position widths.
    B bytes = {0x03, 0x00, 0x0B, 0x85, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x03, 0x04,
               0xAA, 0xBB, 0xCC, 0x00, 0x02, 0x04, 0x7F, 0x61, 0x00, 0x41, 0x02, 0x30, 0xFF, 0x00,
               0x80, 0x34, 0x12, 0x02, 0x01, 0x83, 0x78, 0x00, 0x06, 0x00, 0x09, 0x00, 0x00};
    auto r = read(bytes);
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_EQ(r->size(), 5u);
    const auto& tmpl = (*r)[0];
    EXPECT_EQ(tmpl.selector, 11);
    EXPECT_EQ(tmpl.variation, 0x0205);
    const auto& matrix = (*r)[1];
    EXPECT_EQ(matrix.rows, 3);
    EXPECT_EQ(matrix.cols, 4);
    EXPECT_EQ(matrix.row_parts, (B{0xAA}));
    EXPECT_EQ(matrix.col_parts, (B{0xBB, 0xCC}));
    const auto& a = (*r)[2];
    EXPECT_EQ(a.typeface, -1);
    EXPECT_EQ(a.mtcode, 0x61);
    EXPECT_EQ(a.font_position, 0x41);
    const auto& wide = (*r)[3];
    EXPECT_EQ(wide.typeface, 0);
    EXPECT_FALSE(wide.mtcode.has_value());
    EXPECT_EQ(wide.font_position, 0x1234);
    const auto& embellished = (*r)[4];
    EXPECT_EQ(embellished.typeface, 3);
    ASSERT_EQ(embellished.embellishments.size(), 1u);
    EXPECT_EQ(embellished.embellishments[0].embell, 9);
    EXPECT_EQ(embellished.start_offset, 31u);
    EXPECT_EQ(embellished.end_offset, 40u);
}

TEST(MtefReader, DisplayOfErrors) {
    MtefDecodeError e{"unknown equation option bits", 7, DecodeErrorKind::InvalidHeader};
    EXPECT_EQ(e.display(), "InvalidHeader at byte 7: unknown equation option bits");
}

}  // namespace
}  // namespace dorvel::math
