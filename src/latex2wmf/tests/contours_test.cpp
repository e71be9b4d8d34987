#include <gtest/gtest.h>

#include <algorithm>

#include "dorvel/latex2wmf/contours.hpp"
#include "dorvel/latex2wmf/path_data.hpp"

namespace dorvel::wmf {
namespace {

std::vector<Polygon> flatten(const PathData& path, const Transform& t = {}) {
    auto contours = path_to_contours(path, t);
    EXPECT_TRUE(contours.ok()) << contours.error().display();
    std::size_t budget = kMaxFlattenedPoints;
    auto polygons = flatten_contours(*contours, budget);
    EXPECT_TRUE(polygons.ok()) << polygons.error().display();
    return *polygons;
}

// A circle of four quarter-circle cubics with control points at 0.5523 r.
PathData circle(float r) {
    const float k = 0.5523f * r;
    return {PathSegment::move_to({r, 0}),
            PathSegment::cubic_to({r, k}, {k, r}, {0, r}),
            PathSegment::cubic_to({-k, r}, {-r, k}, {-r, 0}),
            PathSegment::cubic_to({-r, -k}, {-k, -r}, {0, -r}),
            PathSegment::cubic_to({k, -r}, {r, -k}, {r, 0}),
            PathSegment::close()};
}

TEST(Flattening, CircleChordCountsFollowWangsFormula) {
    struct Case {
        const char* name;
        float radius;
        std::size_t points;
    };
    const Case cases[] = {
        {"radius 5: six chords a quarter", 5, 24},
        {"radius 10: nine chords a quarter", 10, 36},
        {"radius 100: past 24^4 the fourth root is truncated", 100, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto polygons = flatten(circle(c.radius));
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(polygons[0].size(), c.points);
    }
}

TEST(Flattening, ChordsAreCountedAfterTheTransform) {
    // A radius-5 circle scaled by 2 is flattened like a radius-10 one.
    const auto polygons = flatten(circle(5), Transform::scale(2, 2));
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].size(), 36u);
    EXPECT_EQ(polygons[0][0], (Point{10, 0}));
}

TEST(Flattening, ChordsPerCurveAreCapped) {
    const PathData huge = {PathSegment::move_to({0, 0}), PathSegment::cubic_to({1e15f, 0}, {-1e15f, 1}, {0, 1}),
                           PathSegment::close()};
    EXPECT_EQ(wang_chord_count({0, 0}, {1e30f, 0}, {-1e30f, 1}, {0, 1}), 1u);  // m overflows to infinity
    EXPECT_EQ(wang_chord_count({0, 0}, {1e15f, 0}, {-1e15f, 1}, {0, 1}), kMaxChordsPerCurve);
    EXPECT_EQ(wang_chord_count({0, 0}, {1, 1}, {2, 2}), 1u);  // a straight quadratic
    const auto polygons = flatten(huge);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].size(), kMaxChordsPerCurve + 1);
}

TEST(Flattening, PolygonFinishing) {
    struct Case {
        const char* name;
        const char* d;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {"a triangle", "M0 0 L10 0 L0 10 Z", {3}},
        {"its start repeated before the close", "M0 0 L10 0 L0 10 L0 0 Z", {3}},
        {"left open it closes implicitly", "M0 0 L10 0 L0 10", {3}},
        {"repeated points merge", "M0 0 L10 0 L10 0 L0 10 L0 10 Z", {3}},
        {"a two-point line is dropped", "M0 0 L10 0", {}},
        {"two subpaths, the degenerate one dropped", "M0 0 L10 0 L0 10 Z M5 5 L5 5 Z M20 20 L30 20 L20 30", {3, 3}},
        {"a move after a move ends the first subpath", "M0 0 L1 0 M5 5 L9 5 L5 9", {3}},
        {"a quadratic adds its chords", "M0 0 Q10 10 20 0 Z", {11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto polygons = flatten(parse_path_data(c.d));
        std::vector<std::size_t> sizes;
        for (const auto& p : polygons) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(Flattening, TransformMapsEveryPoint) {
    const Transform t{0, 1, -1, 0, 100, 50};  // a quarter turn, then a shift
    const auto polygons = flatten(parse_path_data("M1 2 L3 2 L3 5 Z"), t);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0], (Polygon{{98, 51}, {98, 53}, {95, 53}}));
}

TEST(Flattening, SegmentsBeforeAMoveAreRefused) {
    const PathData path = {PathSegment::line_to({1, 1}), PathSegment::line_to({2, 0})};
    auto contours = path_to_contours(path, {});
    ASSERT_FALSE(contours.ok());
    EXPECT_EQ(contours.error().message(), "SVG path segment appeared before its initial move command");
    const PathData after_close = {PathSegment::move_to({0, 0}), PathSegment::line_to({1, 0}), PathSegment::close(),
                                  PathSegment::line_to({2, 0})};
    EXPECT_FALSE(path_to_contours(after_close, {}).ok());
}

TEST(Flattening, PointBudgetStopsHugeOutputs) {
    auto contours = path_to_contours(circle(100), {});
    std::size_t budget = 50;
    auto polygons = flatten_contours(*contours, budget);
    ASSERT_FALSE(polygons.ok());
    EXPECT_EQ(polygons.error().message(), "SVG paths flatten to more than 50 points");
}

TEST(ConvexClip, KeepsThePartInsideInEitherOrientation) {
    const Polygon square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const Polygon window{{2, -1}, {6, -1}, {6, 2}, {2, 2}};
    Polygon reversed(window.rbegin(), window.rend());
    for (const Polygon& clip : {window, reversed}) {
        const Polygon kept = intersect_convex(square, clip);
        ASSERT_EQ(kept.size(), 4u);
        float min_x = 9, max_x = -9, min_y = 9, max_y = -9;
        for (Point p : kept) {
            min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
        }
        EXPECT_EQ(min_x, 2);
        EXPECT_EQ(max_x, 4);
        EXPECT_EQ(min_y, 0);
        EXPECT_EQ(max_y, 2);
    }
}

TEST(ConvexClip, DropsWhatLiesOutsideAndRefusesAClipWithoutArea) {
    const Polygon square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_TRUE(intersect_convex(square, {{5, 5}, {6, 5}, {6, 6}}).empty());
    EXPECT_TRUE(intersect_convex(square, {{0, 0}, {1, 1}, {2, 2}}).empty());  // a line
    EXPECT_TRUE(intersect_convex(square, {}).empty());
    // A counter (the hole of an "o") stays a separate polygon and keeps its
    // own orientation, so the fill rule still cuts it out.
    const Polygon outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, hole{{3, 3}, {3, 7}, {7, 7}, {7, 3}};
    const auto kept =
        clip_to_convex({outer, hole, {{20, 20}, {21, 20}, {21, 21}}}, {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1], hole);
}

}  // namespace
}  // namespace dorvel::wmf
