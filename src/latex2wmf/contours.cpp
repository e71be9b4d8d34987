/*
 * Turns path segments into straight-edged polygons and clips polygons to a convex area.
 * path_to_contours applies the transform first, so flatten_contours measures curves at their final
 * size when it picks how many chords replace them. Flattening draws on a point budget held by the
 * caller, which can span several calls. clip_to_convex then cuts the polygons one by one and drops
 * those with nothing left.
 */
#include "dorvel/latex2wmf/contours.hpp"

#include <cmath>
#include <string>

namespace dorvel::wmf {
namespace {

float squared_length(float x, float y) { return x * x + y * y; }

// Here m is the fourth power of the wanted chord count, which spares the caller two square roots.
// Up to 24 chords the count is rounded up: m = 100 lies between 3^4 = 81 and 4^4 = 256 and gives
// 4.
std::uint32_t chords_for(float m) {
    if (!(m > 1.0f) || std::isinf(m)) return 1;  // small, NaN or overflowed
    if (m <= 331776.0f) {                        // 24^4: the least n with n^4 >= m
        for (std::uint32_t n = 2; n <= 24; ++n) {
            const float n4 = static_cast<float>(n * n * n * n);
            if (n4 >= m) return n;
        }
        return 24;
    }
    // Larger counts are truncated, not rounded up: m = 400000 has the fourth root 25.1 and gives
    // 25, if the cap allows it.
    const double root = std::sqrt(std::sqrt(static_cast<double>(m)));
    if (root >= kMaxChordsPerCurve) return kMaxChordsPerCurve;
    return static_cast<std::uint32_t>(root);
}

// Appends the n-1 inner points of the curve and then its exact end point.
template <class Eval>
void append_curve(Polygon& out, std::uint32_t n, Point end, Eval eval) {
    const float step = 1.0f / static_cast<float>(n);
    float t = 0;
    for (std::uint32_t i = 1; i < n; ++i) {
        t += step;
        out.push_back(eval(t));
    }
    // The end is stored as given, not evaluated, so the rounding gathered in t cannot shift it.
    // The equality tests in finish and in the Close step rely on exact points.
    out.push_back(end);
}

// Ends the contour gathered in list. Runs of equal points shrink to one and a last point equal to
// the first is dropped, as polygons close implicitly: A B B C A becomes A B C. Fewer than three
// remaining points enclose no area and are discarded. The list is emptied in every case, so
// calling this again without new points adds nothing.
void finish(std::vector<Polygon>& polygons, Polygon& list) {
    if (list.size() >= 2) {
        Polygon merged;
        merged.reserve(list.size());
        for (const Point& p : list)
            if (merged.empty() || !(merged.back() == p)) merged.push_back(p);
        if (merged.size() >= 2 && merged.back() == merged.front()) merged.pop_back();
        if (merged.size() >= 3) polygons.push_back(std::move(merged));
    }
    list.clear();
}

}  // namespace

std::uint32_t wang_chord_count(Point p0, Point p1, Point p2) {
    const float dx = 2 * (p0.x - 2 * p1.x + p2.x), dy = 2 * (p0.y - 2 * p1.y + p2.y);
    // The chord error is at most |P''| / (8 n^2), so n^4 = 6.25 |P''|^2 holds it to 0.05 units.
    // For (0,0), (10,10), (20,0) the second derivative is (0,-40), m is 6.25 * 1600 = 10000, and
    // the result is 10 chords.
    return chords_for(6.25f * squared_length(dx, dy));
}

std::uint32_t wang_chord_count(Point p0, Point p1, Point p2, Point p3) {
    const float ax = 6 * (p0.x - 2 * p1.x + p2.x), ay = 6 * (p0.y - 2 * p1.y + p2.y);
    const float bx = 6 * (p1.x - 2 * p2.x + p3.x), by = 6 * (p1.y - 2 * p2.y + p3.y);
    const float a = squared_length(ax, ay), b = squared_length(bx, by);
    // The second derivative of a cubic changes linearly along the curve, so its greatest length is
    // at one of the two ends, and the larger end value covers the whole curve.
    return chords_for(6.25f * (a > b ? a : b));
}

// A contour in the result starts with Begin and finishes with either Close or End, not both. After
// a Close the next segment must be a MoveTo; a line, curve or second Close there is an error, as
// it is at the start of the path.
Result<ContourPath> path_to_contours(const PathData& segments, const Transform& transform) {
    ContourPath out;
    out.reserve(segments.size() + 1);
    bool open = false;
    for (const PathSegment& s : segments) {
        ContourStep step;
        switch (s.kind) {
            case SegmentKind::MoveTo:
                if (open) out.push_back({ContourCommand::End, {}});
                out.push_back({ContourCommand::Begin, {transform.apply(s.p[0]), {}, {}}});
                open = true;
                // Skips the shared code below, since Begin is already stored and needs no open
                // contour.
                continue;
            case SegmentKind::LineTo: step = {ContourCommand::Line, {transform.apply(s.p[0]), {}, {}}}; break;
            case SegmentKind::QuadTo:
                step = {ContourCommand::Quadratic, {transform.apply(s.p[0]), transform.apply(s.p[1]), {}}};
                break;
            case SegmentKind::CubicTo:
                step = {ContourCommand::Cubic,
                        {transform.apply(s.p[0]), transform.apply(s.p[1]), transform.apply(s.p[2])}};
                break;
            case SegmentKind::Close: step = {ContourCommand::Close, {}}; break;
        }
        if (!open) return Error("SVG path segment appeared before its initial move command");
        out.push_back(step);
        if (s.kind == SegmentKind::Close) open = false;
    }
    if (open) out.push_back({ContourCommand::End, {}});
    return out;
}

Result<std::vector<Polygon>> flatten_contours(const ContourPath& path, std::size_t& points_left) {
    std::vector<Polygon> polygons;
    Polygon list;
    Point start, current;
    const std::size_t budget = points_left;
    auto take = [&](std::size_t n) {
        if (n > points_left) return false;
        points_left -= n;
        return true;
    };
    auto exhausted = [&] { return Error("SVG paths flatten to more than " + std::to_string(budget) + " points"); };
    for (const ContourStep& s : path) {
        std::uint32_t n = 1;
        if (s.command == ContourCommand::Quadratic) n = wang_chord_count(current, s.p[0], s.p[1]);
        if (s.command == ContourCommand::Cubic) n = wang_chord_count(current, s.p[0], s.p[1], s.p[2]);
        // Charged before the points are made, so a curve over the budget fails without being
        // stored. Begin, Line, Close and End cost one each, a curve costs its chord count, and
        // what was spent stays deducted even on failure.
        if (!take(n)) return exhausted();
        switch (s.command) {
            case ContourCommand::Begin:
                finish(polygons, list);
                start = current = s.p[0];
                list.push_back(current);
                break;
            case ContourCommand::Line:
                current = s.p[0];
                list.push_back(current);
                break;
            case ContourCommand::Quadratic: {
                const Point p0 = current, p1 = s.p[0], p2 = s.p[1];
                const float ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
                const float bx = 2 * (p1.x - p0.x), by = 2 * (p1.y - p0.y);
                // Horner form of the curve polynomial: t = 0 gives p0, and the coefficients plus
                // p0 add up to p2 at t = 1.
                append_curve(list, n, p2, [&](float t) {
                    return Point{(ax * t + bx) * t + p0.x, (ay * t + by) * t + p0.y};
                });
                current = p2;
                break;
            }
            case ContourCommand::Cubic: {
                const Point p0 = current, p1 = s.p[0], p2 = s.p[1], p3 = s.p[2];
                const float ax = p3.x - 3 * p2.x + 3 * p1.x - p0.x, ay = p3.y - 3 * p2.y + 3 * p1.y - p0.y;
                const float bx = 3 * (p2.x - 2 * p1.x + p0.x), by = 3 * (p2.y - 2 * p1.y + p0.y);
                const float cx = 3 * (p1.x - p0.x), cy = 3 * (p1.y - p0.y);
                append_curve(list, n, p3, [&](float t) {
                    return Point{((ax * t + bx) * t + cx) * t + p0.x, ((ay * t + by) * t + cy) * t + p0.y};
                });
                current = p3;
                break;
            }
            case ContourCommand::Close:
                if (list.empty() || !(list.back() == start)) list.push_back(start);
                finish(polygons, list);
                current = start;
                break;
            case ContourCommand::End: finish(polygons, list); break;
        }
    }
    // Picks up a contour left without Close or End; after either of them the list is empty and
    // this does nothing.
    finish(polygons, list);
    return polygons;
}

}  // namespace dorvel::wmf

namespace dorvel::wmf {
namespace {

// Shoelace sum, whose sign tells the winding: (0,0), (1,0), (1,1), (0,1) gives 1 and the reverse
// order gives -1.
double signed_area(const Polygon& p) {
    double twice = 0;
    for (std::size_t i = 0, n = p.size(); i < n; ++i) {
        const Point a = p[i], b = p[(i + 1) % n];
        twice += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return twice / 2;
}

// Sutherland–Hodgman: the part of `subject` on the inner side of each edge
// of the convex `clip`, one edge at a time. Clipping each contour of a
// shape alone keeps the winding number of every point inside the clip, so
// non-zero and even-odd fills come out the same as clipping the whole area.
Polygon clip_polygon(const Polygon& subject, const Polygon& clip, double orientation) {
    Polygon out = subject;
    for (std::size_t e = 0, n = clip.size(); e < n && !out.empty(); ++e) {
        const Point a = clip[e], b = clip[(e + 1) % n];
        const double ex = static_cast<double>(b.x) - a.x, ey = static_cast<double>(b.y) - a.y;
        // Cross product of the edge with the vector from a to p. The orientation factor makes the
        // inner side positive for either winding of the clip; points on the edge give 0 and count
        // as inside.
        auto side = [&](Point p) { return orientation * (ex * (p.y - a.y) - ey * (p.x - a.x)); };
        Polygon in = std::move(out);
        // A moved-from vector has unspecified content, so it is cleared before collecting what
        // this edge keeps.
        out.clear();
        for (std::size_t i = 0, m = in.size(); i < m; ++i) {
            const Point p = in[i], q = in[(i + 1) % m];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                // Share of the way from p to q where the side value reaches zero: 3 and -1 give
                // 3/4. The signs differ here, so the divisor is not zero.
                const double t = sp / (sp - sq);
                out.push_back(
                    Point{static_cast<float>(p.x + t * (q.x - p.x)), static_cast<float>(p.y + t * (q.y - p.y))});
            }
        }
    }
    return out;
}

}  // namespace

// The clip must be convex but may wind either way. One with fewer than three points, no area or a
// non-finite area yields an empty polygon.
Polygon intersect_convex(const Polygon& subject, const Polygon& clip) {
    if (clip.size() < 3) return {};
    const double area = signed_area(clip);
    if (area == 0 || !std::isfinite(area)) return {};
    Polygon out = clip_polygon(subject, clip, area > 0 ? 1.0 : -1.0);
    return out.size() >= 3 ? out : Polygon{};
}

// Polygons outside the clip leave no entry, so positions in the result need not match those in the
// input.
std::vector<Polygon> clip_to_convex(std::vector<Polygon> polygons, const Polygon& clip) {
    std::vector<Polygon> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons)
        if (Polygon kept = intersect_convex(p, clip); !kept.empty()) out.push_back(std::move(kept));
    return out;
}

}  // namespace dorvel::wmf
