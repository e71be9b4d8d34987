// Plane geometry shared by the SVG reader, the stroker and the WMF writer:
// points in 32-bit floats (the precision of the picture pipeline), affine
// transforms and path segments.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dorvel::wmf {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// The affine map x' = a·x + c·y + e, y' = b·x + d·y + f (SVG's matrix order).
// Coefficients are composed in double precision; points are mapped in float.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static Transform translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

    bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
    // this × other: `other` is applied first, then this.
    Transform then_inner(const Transform& o) const {
        return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
    }
    Point apply(Point p) const {
        if (is_identity()) return p;
        const float fa = static_cast<float>(a), fb = static_cast<float>(b), fc = static_cast<float>(c),
                    fd = static_cast<float>(d), fe = static_cast<float>(e), ff = static_cast<float>(f);
        return {fa * p.x + fc * p.y + fe, fb * p.x + fd * p.y + ff};
    }
    friend bool operator==(const Transform&, const Transform&) = default;
};

enum class SegmentKind : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };

// One path segment. MoveTo and LineTo use p[0]; QuadTo uses p[0] (control)
// and p[1] (end); CubicTo uses p[0], p[1] (controls) and p[2] (end).
struct PathSegment {
    SegmentKind kind = SegmentKind::MoveTo;
    std::array<Point, 3> p{};

    static PathSegment move_to(Point a) { return {SegmentKind::MoveTo, {a, {}, {}}}; }
    static PathSegment line_to(Point a) { return {SegmentKind::LineTo, {a, {}, {}}}; }
    static PathSegment quad_to(Point c, Point a) { return {SegmentKind::QuadTo, {c, a, {}}}; }
    static PathSegment cubic_to(Point c1, Point c2, Point a) { return {SegmentKind::CubicTo, {c1, c2, a}}; }
    static PathSegment close() { return {SegmentKind::Close, {}}; }
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

using PathData = std::vector<PathSegment>;
using Polygon = std::vector<Point>;

}  // namespace dorvel::wmf
