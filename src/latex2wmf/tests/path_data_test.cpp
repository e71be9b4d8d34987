#include <gtest/gtest.h>

#include <cmath>

#include "dorvel/latex2wmf/path_data.hpp"
#include "text_scan.hpp"

#include <cstdlib>
#include <string>

namespace dorvel::wmf {
namespace {

using S = PathSegment;

TEST(PathData, Commands) {
    struct Case {
        const char* name;
        const char* d;
        PathData expected;
    };
    const Case cases[] = {
        {"absolute lines and close", "M1 2 L3 4 Z", {S::move_to({1, 2}), S::line_to({3, 4}), S::close()}},
        {"relative lines from the current point",
         "m1 2 l3 4 l-1 -1",
         {S::move_to({1, 2}), S::line_to({4, 6}), S::line_to({3, 5})}},
        {"pairs after a move are lines", "M0 0 1 1 2 0", {S::move_to({0, 0}), S::line_to({1, 1}), S::line_to({2, 0})}},
        {"pairs after a relative move are relative lines", "m1 1 1 1", {S::move_to({1, 1}), S::line_to({2, 2})}},
        {"horizontal and vertical",
         "M1 1 H5 V7 h-2 v-1",
         {S::move_to({1, 1}), S::line_to({5, 1}), S::line_to({5, 7}), S::line_to({3, 7}), S::line_to({3, 6})}},
        {"compact numbers",
         "M.5.5-1-1L1e1,2E-1",
         {S::move_to({0.5f, 0.5f}), S::line_to({-1, -1}), S::line_to({10, 0.2f})}},
        {"a cubic and its smooth continuation",
         "M0 0 C1 1 2 1 3 0 S5 -1 6 0",
         {S::move_to({0, 0}), S::cubic_to({1, 1}, {2, 1}, {3, 0}), S::cubic_to({4, -1}, {5, -1}, {6, 0})}},
        {"a smooth cubic without a cubic before it",
         "M0 0 S2 1 3 0",
         {S::move_to({0, 0}), S::cubic_to({0, 0}, {2, 1}, {3, 0})}},
        {"a quadratic and its smooth continuation",
         "M0 0 Q1 1 2 0 T4 0",
         {S::move_to({0, 0}), S::quad_to({1, 1}, {2, 0}), S::quad_to({3, -1}, {4, 0})}},
        {"relative curves",
         "m1 1 c1 1 2 1 3 0 q1 1 2 0",
         {S::move_to({1, 1}), S::cubic_to({2, 2}, {3, 2}, {4, 1}), S::quad_to({5, 2}, {6, 1})}},
        {"after a close the pen is back at the start",
         "M1 1 L5 1 Z l0 3",
         {S::move_to({1, 1}), S::line_to({5, 1}), S::close(), S::move_to({1, 1}), S::line_to({1, 4})}},
        {"an error keeps what came before", "M0 0 L1 1 L2 x L3 3", {S::move_to({0, 0}), S::line_to({1, 1})}},
        {"a path must begin with a move", "L1 1 M0 0", {}},
        {"numbers after a close are an error", "M0 0 L1 0 Z 5 5", {S::move_to({0, 0}), S::line_to({1, 0}), S::close()}},
        {"an incomplete pair ends the path", "M0 0 L1", {S::move_to({0, 0})}},
        {"a zero-radius arc is a line", "M0 0 A0 5 0 0 1 4 4", {S::move_to({0, 0}), S::line_to({4, 4})}},
        {"an arc to the current point is nothing", "M3 3 A5 5 0 0 1 3 3", {S::move_to({3, 3})}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_path_data(c.d), c.expected);
    }
}

double distance(Point a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

TEST(PathData, ArcsBecomeQuarterCubicsOnTheEllipse) {
    struct Case {
        const char* name;
        const char* d;
        std::size_t cubics;
        double cx, cy, r;  // the circle the arc lies on
    };
    const Case cases[] = {
        {"a quarter circle, sweep clockwise on screen", "M10 0 A10 10 0 0 1 0 10", 1, 0, 0, 10},
        {"the other sweep takes the long way round", "M10 0 A10 10 0 1 0 0 10", 3, 0, 0, 10},
        {"compact flags", "M10 0a10 10 0 1010-10", 3, 20, 0, 10},
        {"radii too small grow to reach the end", "M0 0 A1 1 0 0 1 20 0", 2, 10, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PathData p = parse_path_data(c.d);
        ASSERT_EQ(p.size(), c.cubics + 1);
        for (std::size_t i = 1; i < p.size(); ++i) {
            ASSERT_EQ(p[i].kind, SegmentKind::CubicTo);
            EXPECT_NEAR(distance(p[i].p[2], c.cx, c.cy), c.r, 1e-4);
            // The curve's midpoint stays on the circle too.
            const Point a = p[i - 1].kind == SegmentKind::MoveTo ? p[i - 1].p[0] : p[i - 1].p[2];
            const Point b = p[i].p[0], d = p[i].p[1], e = p[i].p[2];
            const double mx = (a.x + 3 * b.x + 3 * d.x + e.x) / 8, my = (a.y + 3 * b.y + 3 * d.y + e.y) / 8;
            EXPECT_NEAR(std::hypot(mx - c.cx, my - c.cy), c.r, 0.01);
        }
    }
}

TEST(PathData, ArcEndsExactlyOnItsEndPoint) {
    const PathData p = parse_path_data("M0 0 A7 3 30 1 1 13.25 -4.5");
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.back().p[2], (Point{13.25f, -4.5f}));
}

}  // namespace
}  // namespace dorvel::wmf

namespace dorvel::wmf {
namespace {

TEST(SvgNumbers, ReadExactlyAsTheStandardConversion) {
    // Short decimals take a fast path; it must agree with strtod bit for bit.
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = std::to_string(next() % 100000000);
        const int point = static_cast<int>(next() % (text.size() + 1));
        if (next() % 3 != 0) text.insert(static_cast<std::size_t>(point), ".");
        if (next() % 4 == 0) text += "e" + std::to_string(static_cast<int>(next() % 50) - 25);
        TextScanner scan(text);
        const auto value = scan.number();
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(*value, std::strtod(text.c_str(), nullptr)) << text;
        EXPECT_TRUE(scan.at_end()) << text;
    }
    for (const char* text :
         {"0.1", "123456789012345678", "1.7976931348623157e308", "4.9e-324", "0.000000000000000000001"}) {
        TextScanner scan(text);
        EXPECT_EQ(*scan.number(), std::strtod(text, nullptr)) << text;
    }
}

}  // namespace
}  // namespace dorvel::wmf
