/*
 * Strokes SVG path data and checks which points the result would paint, instead of comparing
 * outlines point by point. Path text is parsed, stroked, turned into contours and flattened into
 * polygons, and a winding count at each probe then says whether non-zero filling covers it. The
 * probe checks therefore hold however finely the outline is divided. The smaller tests pin what
 * probes cannot show: the exact corners of a square, an empty result for strokes without length,
 * finer division at a larger scale, and the point budget that stops a runaway dash pattern.
 */
#include <gtest/gtest.h>

#include "dorvel/latex2wmf/contours.hpp"
#include "dorvel/latex2wmf/path_data.hpp"
#include "dorvel/latex2wmf/stroke.hpp"

namespace dorvel::wmf {
namespace {

// The winding number of the outline's polygons around a point: under the
// non-zero rule the point is painted when it is not zero.
int winding(const std::vector<Polygon>& polygons, Point q) {
    // Counts signed crossings: an edge that rises past q.y with q on its positive side adds one,
    // and a falling edge with q on its negative side takes one away. For the square (0,0), (2,0),
    // (2,2), (0,2) and q at (1,1) only the edge from (2,0) to (2,2) counts: side is 0 * 1 - (1 -
    // 2) * 2 = 2, so w becomes 1.
    int w = 0;
    for (const Polygon& poly : polygons) {
        for (std::size_t i = 0; i < poly.size(); ++i) {
            // The modulo joins the last point to the first, because the polygons do not repeat
            // their starting point.
            const Point a = poly[i], b = poly[(i + 1) % poly.size()];
            const double side = (b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y);
            // One end is tested with <= and the other with >, so an outline passing through a
            // vertex level with q is counted once, and horizontal edges are not counted at all.
            if (a.y <= q.y && b.y > q.y && side > 0) ++w;
            if (a.y > q.y && b.y <= q.y && side < 0) --w;
        }
    }
    return w;
}

// The checks here are EXPECT because gtest's ASSERT macros return without a value, which a
// function that returns polygons cannot do. Each call starts with the full budget, so no case
// depends on the ones before it.
std::vector<Polygon> outline(const char* d, StrokeStyle style) {
    std::size_t budget = kMaxFlattenedPoints;
    auto out = stroke_outline(parse_path_data(d), style, {}, budget);
    EXPECT_TRUE(out.ok()) << out.error().display();
    auto contours = path_to_contours(*out, {});
    EXPECT_TRUE(contours.ok());
    auto polygons = flatten_contours(*contours, budget);
    EXPECT_TRUE(polygons.ok());
    return *polygons;
}

// The defaults let a case name just the settings it is about; dashes are set afterwards on the
// returned copy.
StrokeStyle style(float width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter, float limit = 4) {
    StrokeStyle s;
    s.width = width;
    s.cap = cap;
    s.join = join;
    s.miter_limit = limit;
    return s;
}

struct Probe {
    Point at;
    bool painted;
};

TEST(Stroker, PaintsExactlyTheStrokeArea) {
    StrokeStyle dashed = style(1);
    // Two on and two off paints 0 to 2, 4 to 6 and 8 to 10 along M0 0H10.
    dashed.dashes = {2, 2};
    StrokeStyle dashed_offset = dashed;
    // Starting one unit into the pattern leaves 0 to 1, 3 to 5 and 7 to 9 painted.
    dashed_offset.dash_offset = 1;
    StrokeStyle round_dashes = style(1, LineCap::Round);
    // A dash of length 0 has no body, so just its caps show: discs of radius 0.5 at 0, 3, 6 and 9,
    // which cover 3.4 but not 1.5.
    round_dashes.dashes = {0, 3};
    struct Case {
        const char* name;
        const char* d;
        StrokeStyle style;
        std::vector<Probe> probes;
    };
    // A miter's tip lies half the width times the miter ratio from the corner. For the sharp
    // corner that is about 0.5 * 10.15 = 5.07, so under limit 12 the paint ends near x = 15.05,
    // short of the probe at 15.5. Miter-clip with limit 4 cuts at 0.5 * 4 = 2, between the probes
    // at 11.5 and 12.5. Dashes are measured along the whole subpath: on H3V10 the point (3, 1.5)
    // is 4.5 along, inside the dash from 4 to 6.
    const Case cases[] = {
        {"butt caps end at the ends",
         "M0 0H10",
         style(2),
         {{{5, 0.9f}, true}, {{5, -0.9f}, true}, {{5, 1.1f}, false}, {{-0.1f, 0}, false}, {{10.1f, 0}, false}}},
        {"square caps reach half the width beyond",
         "M0 0H10",
         style(2, LineCap::Square),
         {{{-0.9f, 0.9f}, true}, {{10.9f, -0.9f}, true}, {{11.1f, 0}, false}}},
        {"round caps are half discs",
         "M0 0H10",
         style(2, LineCap::Round),
         {{{10.9f, 0}, true}, {{10.6f, 0.6f}, true}, {{10.8f, 0.8f}, false}, {{-0.95f, 0}, true}}},
        {"a miter join fills the corner",
         "M0 0H10V10",
         style(2),
         {{{10.9f, -0.9f}, true}, {{9.1f, 0.9f}, true}, {{8.9f, 2}, false}, {{11.1f, 5}, false}}},
        {"a bevel join cuts the corner",
         "M0 0H10V10",
         style(2, LineCap::Butt, LineJoin::Bevel),
         {{{10.9f, -0.9f}, false}, {{10.4f, -0.4f}, true}, {{9.5f, 0.5f}, true}}},
        {"a round join rounds the corner",
         "M0 0H10V10",
         style(2, LineCap::Butt, LineJoin::Round),
         {{{10.6f, -0.6f}, true}, {{10.8f, -0.8f}, false}}},
        // A turn of about 169 degrees has a miter ratio near 10.
        {"past the miter limit a miter becomes a bevel",
         "M0 0H10L0 2",
         style(1, LineCap::Butt, LineJoin::Miter, 4),
         {{{12, -0.2f}, false}, {{10.3f, -0.1f}, false}, {{10.01f, -0.3f}, true}}},
        {"within the limit the sharp miter stays",
         "M0 0H10L0 2",
         style(1, LineCap::Butt, LineJoin::Miter, 12),
         {{{12, -0.2f}, true}, {{14, -0.4f}, true}, {{14, -0.2f}, false}, {{15.5f, -0.5f}, false}}},
        {"miter-clip cuts the tip at the limit",
         "M0 0H10L0 2",
         style(1, LineCap::Butt, LineJoin::MiterClip, 4),
         {{{11.5f, -0.2f}, true}, {{12.5f, -0.2f}, false}}},
        {"a closed square leaves its middle empty",
         "M0 0H10V10H0Z",
         style(2),
         {{{5, 5}, false}, {{0, 5}, true}, {{-0.9f, -0.9f}, true}, {{10.9f, 10.9f}, true}, {{1.1f, 5}, false}}},
        {"a circle stroke is a ring",
         "M5 0A5 5 0 0 1 -5 0A5 5 0 0 1 5 0Z",
         style(1),
         {{{0, 0}, false}, {{5.4f, 0}, true}, {{0, -4.6f}, true}, {{5.6f, 0}, false}, {{3.1f, 3.1f}, false}}},
        {"dashes alternate from the start",
         "M0 0H10",
         dashed,
         {{{1, 0}, true}, {{3, 0}, false}, {{5, 0}, true}, {{7, 0}, false}, {{9, 0}, true}}},
        {"the dash offset shifts the pattern",
         "M0 0H10",
         dashed_offset,
         {{{0.5f, 0}, true}, {{2, 0}, false}, {{4, 0}, true}, {{6, 0}, false}}},
        {"dashes run across corners",
         "M0 0H3V10",
         dashed,
         {{{1, 0}, true}, {{2.5f, 0}, false}, {{3, 1.5f}, true}, {{3, 4}, false}}},
        {"zero-length dashes with round caps are dots",
         "M0 0H10",
         round_dashes,
         {{{0, 0}, true}, {{3.4f, 0}, true}, {{1.5f, 0}, false}, {{6, 0.45f}, true}}},
        {"a zero-length subpath with round caps is a dot",
         "M5 5L5 5",
         style(2, LineCap::Round),
         {{{5.9f, 5}, true}, {{5, 4.1f}, true}, {{5.8f, 5.8f}, false}}},
        {"a zero-length subpath with square caps is a square",
         "M5 5Z",
         style(2, LineCap::Square),
         {{{5.9f, 5.9f}, true}, {{6.1f, 5}, false}}},
        {"a curve's inside with a wide stroke stays covered",
         "M0 0Q5 1 10 0",
         style(6),
         {{{5, 0.5f}, true}, {{5, 3.4f}, true}, {{5, -2.4f}, true}, {{5, 3.7f}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto polygons = outline(c.d, c.style);
        for (const Probe& p : c.probes)
            EXPECT_EQ(winding(polygons, p.at) != 0, p.painted) << "at (" << p.at.x << ", " << p.at.y << ")";
    }
}

TEST(Stroker, MiterCornersAreTheOnlyPointsOfASquare) {
    const auto polygons = outline("M0 0H10V10H0Z", style(2));
    ASSERT_EQ(polygons.size(), 2u);
    // The rings run in opposite directions, which is what empties the middle under the non-zero
    // rule: at (5, 5) the inner ring gives +1 and the outer one -1, while between the rings the
    // outer one counts alone.
    EXPECT_EQ(polygons[0], (Polygon{{1, 1}, {9, 1}, {9, 9}, {1, 9}}));
    EXPECT_EQ(polygons[1], (Polygon{{-1, 11}, {11, 11}, {11, -1}, {-1, -1}}));
}

TEST(Stroker, NothingToOutline) {
    std::size_t budget = kMaxFlattenedPoints;
    // Butt caps add nothing to a subpath without length, unlike the round and square caps in the
    // table above. That has to come back as a success with an empty outline, not as an error.
    for (const char* d : {"M5 5L5 5", "M1 1", ""}) {
        auto out = stroke_outline(parse_path_data(d), style(2), {}, budget);
        ASSERT_TRUE(out.ok());
        EXPECT_TRUE(out->empty()) << d;
    }
}

TEST(Stroker, CurvesAreDividedForTheirSizeOnTheCanvas) {
    const PathData quarter = parse_path_data("M1 0A1 1 0 0 1 0 1");
    std::size_t budget = kMaxFlattenedPoints;
    auto small = stroke_outline(quarter, style(0.1f), {}, budget);
    // At scale 100 the radius of 1 covers 100 canvas units, so the same curve needs shorter pieces
    // to look smooth. Asking for more than double, not for an exact count, leaves the tolerance
    // free to change.
    auto large = stroke_outline(quarter, style(0.1f), Transform::scale(100, 100), budget);
    ASSERT_TRUE(small.ok() && large.ok());
    EXPECT_GT(large->size(), 2 * small->size());
}

TEST(Stroker, DashCountIsBounded) {
    StrokeStyle s = style(1);
    // A dash and its gap cover 2e-6 together, so 1000 units would hold about 5e8 dashes. Stroking
    // has to fail at the budget set below instead of building them.
    s.dashes = {1e-6f, 1e-6f};
    std::size_t budget = 10000;
    auto out = stroke_outline(parse_path_data("M0 0H1000"), s, {}, budget);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "SVG paths flatten to more than 10000 points");
}

}  // namespace
}  // namespace dorvel::wmf
