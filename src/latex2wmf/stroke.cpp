#include "dorvel/latex2wmf/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dorvel/latex2wmf/contours.hpp"

namespace dorvel::wmf {
namespace {

struct Vec {
    double x = 0, y = 0;
    Vec operator+(Vec o) const { return {x + o.x, y + o.y}; }
    Vec operator-(Vec o) const { return {x - o.x, y - o.y}; }
    Vec operator*(double s) const { return {x * s, y * s}; }
    bool operator==(const Vec&) const = default;
};
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return std::hypot(a.x, a.y); }
Vec unit(Vec a) {
    const double l = length(a);
    return l > 0 ? Vec{a.x / l, a.y / l} : Vec{1, 0};
}
Vec left_normal(Vec d) { return {-d.y, d.x}; }
Vec from(Point p) { return {p.x, p.y}; }
Point to_point(Vec v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

struct Polyline {
    std::vector<Vec> points;
    bool closed = false;
    bool has_segment = false;  // a zero-length subpath with a segment still gets caps
};

class Budget {
public:
    explicit Budget(std::size_t& left) : left_(left), start_(left) {}
    Status take(std::size_t n) {
        if (n > left_) return Error("SVG paths flatten to more than " + std::to_string(start_) + " points");
        left_ -= n;
        return {};
    }

private:
    std::size_t& left_;
    std::size_t start_;
};

// The subpaths of a path as polylines, curves divided into chords.
Result<std::vector<Polyline>> to_polylines(const PathData& path, const Transform& t, Budget& budget) {
    std::vector<Polyline> out;
    Vec current, start;
    // A drawing segment after a close (or before any move) starts a new
    // subpath where the pen stands.
    auto open = [&]() -> Polyline& {
        if (out.empty() || out.back().closed) {
            out.emplace_back();
            out.back().points.push_back(current);
        }
        return out.back();
    };
    for (const PathSegment& s : path) {
        switch (s.kind) {
            case SegmentKind::MoveTo:
                out.emplace_back();
                current = start = from(s.p[0]);
                out.back().points.push_back(current);
                DORVEL_TRY_STATUS(budget.take(1));
                break;
            case SegmentKind::LineTo: {
                Polyline& pl = open();
                current = from(s.p[0]);
                pl.points.push_back(current);
                pl.has_segment = true;
                DORVEL_TRY_STATUS(budget.take(1));
                break;
            }
            case SegmentKind::QuadTo:
            case SegmentKind::CubicTo: {
                Polyline& pl = open();
                const bool quad = s.kind == SegmentKind::QuadTo;
                const Point p0 = to_point(current);
                const std::uint32_t n =
                    quad ? wang_chord_count(t.apply(p0), t.apply(s.p[0]), t.apply(s.p[1]))
                         : wang_chord_count(t.apply(p0), t.apply(s.p[0]), t.apply(s.p[1]), t.apply(s.p[2]));
                DORVEL_TRY_STATUS(budget.take(n));
                const Vec a = current, b = from(s.p[0]), c = from(s.p[1]), d = from(s.p[2]);
                for (std::uint32_t i = 1; i <= n; ++i) {
                    const double u = static_cast<double>(i) / n, v = 1 - u;
                    Vec q = quad ? a * (v * v) + b * (2 * u * v) + c * (u * u)
                                 : a * (v * v * v) + b * (3 * u * v * v) + c * (3 * u * u * v) + d * (u * u * u);
                    if (i == n) q = quad ? c : d;
                    pl.points.push_back(q);
                }
                current = quad ? c : d;
                pl.has_segment = true;
                break;
            }
            case SegmentKind::Close:
                if (!out.empty() && !out.back().closed) {
                    out.back().closed = true;
                    out.back().has_segment = true;
                }
                current = start;
                break;
        }
    }
    return out;
}

// Drops repeated points (and, when closed, a last point equal to the first).
void simplify(Polyline& pl) {
    std::vector<Vec> kept;
    kept.reserve(pl.points.size());
    for (const Vec& p : pl.points)
        if (kept.empty() || !(kept.back() == p)) kept.push_back(p);
    if (pl.closed && kept.size() > 1 && kept.back() == kept.front()) kept.pop_back();
    pl.points = std::move(kept);
}

// What one dash costs of the point budget besides its own points: the
// outline and caps it turns into, so that patterns of many tiny dashes run
// out long before their bookkeeping fills memory.
constexpr std::size_t kPointsPerDash = 8;

// Splits polylines into the dashes of the pattern; each dash is open.
Result<std::vector<Polyline>> apply_dashes(const std::vector<Polyline>& lines, const StrokeStyle& style,
                                           Budget& budget) {
    double period = 0;
    for (float d : style.dashes) period += d;
    std::vector<Polyline> out;
    for (const Polyline& line : lines) {
        std::size_t index = 0;
        double offset = std::fmod(static_cast<double>(style.dash_offset), period);
        if (offset < 0) offset += period;
        while (offset > 0 && offset >= style.dashes[index]) {
            offset -= style.dashes[index];
            index = (index + 1) % style.dashes.size();
        }
        double left = style.dashes[index] - offset;  // of the current pattern element
        Polyline dash;
        auto start_dash = [&](Vec at) {
            dash = Polyline{};
            dash.points.push_back(at);
            dash.has_segment = true;
        };
        if (index % 2 == 0) start_dash(line.points.front());
        const std::size_t count = line.points.size() - (line.closed ? 0 : 1);
        for (std::size_t i = 0; i < count; ++i) {
            const Vec a = line.points[i], b = line.points[(i + 1) % line.points.size()];
            const double seg = length(b - a);
            double pos = 0;
            while (seg - pos > left) {
                pos += left;
                const Vec at = a + (b - a) * (pos / seg);
                if (index % 2 == 0) {
                    dash.points.push_back(at);
                    DORVEL_TRY_STATUS(budget.take(dash.points.size() + kPointsPerDash));
                    out.push_back(std::move(dash));
                } else {
                    start_dash(at);
                }
                index = (index + 1) % style.dashes.size();
                left = style.dashes[index];
            }
            left -= seg - pos;
            if (index % 2 == 0) dash.points.push_back(b);
        }
        if (index % 2 == 0 && !dash.points.empty()) {
            DORVEL_TRY_STATUS(budget.take(dash.points.size() + kPointsPerDash));
            out.push_back(std::move(dash));
        }
    }
    return out;
}

// Writes one outline contour as path segments.
class OutlineWriter {
public:
    explicit OutlineWriter(PathData& out) : out_(out) {}
    void point(Vec p) {
        out_.push_back(first_ ? PathSegment::move_to(to_point(p)) : PathSegment::line_to(to_point(p)));
        first_ = false;
        current_ = p;
    }
    // A circular arc around `c` from the current point, turning by `sweep`.
    void arc(Vec c, double r, double sweep) {
        const double a0 = std::atan2(current_.y - c.y, current_.x - c.x);
        const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
        const double step = sweep / pieces, k = 4.0 / 3.0 * std::tan(step / 4);
        for (int i = 0; i < pieces; ++i) {
            const double t0 = a0 + step * i, t1 = t0 + step;
            const Vec u0{std::cos(t0), std::sin(t0)}, u1{std::cos(t1), std::sin(t1)};
            const Vec p0 = c + u0 * r, p1 = c + u1 * r;
            out_.push_back(PathSegment::cubic_to(to_point(p0 + Vec{-u0.y, u0.x} * (k * r)),
                                                 to_point(p1 - Vec{-u1.y, u1.x} * (k * r)), to_point(p1)));
            current_ = p1;
        }
    }
    void close() {
        out_.push_back(PathSegment::close());
        first_ = true;
    }

private:
    PathData& out_;
    bool first_ = true;
    Vec current_;
};

class Stroker {
public:
    Stroker(const StrokeStyle& style, PathData& out) : s_(style), hw_(style.width / 2.0), w_(out) {}

    void polyline(const Polyline& pl) {
        if (pl.points.size() == 1) {
            if (pl.has_segment) zero_length(pl.points.front());
            return;
        }
        if (pl.closed) {
            // Once around on each side; the two contours wind oppositely, so
            // the inside of a closed line stays empty.
            side(pl.points, true);
            w_.close();
            std::vector<Vec> back(pl.points.rbegin(), pl.points.rend());
            side(back, true);
            w_.close();
            return;
        }
        // An open line: out along one side, round the end cap, back along
        // the other side and round the start cap, as one contour.
        const std::vector<Vec>& pts = pl.points;
        side(pts, false);
        cap(pts.back(), unit(pts.back() - pts[pts.size() - 2]));
        std::vector<Vec> back(pts.rbegin(), pts.rend());
        side(back, false);
        cap(back.back(), unit(back.back() - back[back.size() - 2]));
        w_.close();
    }

private:
    // The offset of a polyline on its left, joins included, from its start
    // to its end (for a closed one, once around from the first join).
    void side(const std::vector<Vec>& p, bool closed) {
        const std::size_t n = p.size();
        auto dir = [&](std::size_t i) { return unit(p[(i + 1) % n] - p[i]); };
        auto len = [&](std::size_t i) { return length(p[(i + 1) % n] - p[i]); };
        if (closed) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t before = (i + n - 1) % n;
                join(p[i], dir(before), dir(i), std::min(len(before), len(i)));
            }
            return;
        }
        w_.point(p[0] + left_normal(dir(0)) * hw_);
        for (std::size_t i = 1; i + 1 < n; ++i) join(p[i], dir(i - 1), dir(i), std::min(len(i - 1), len(i)));
        w_.point(p[n - 1] + left_normal(dir(n - 2)) * hw_);
    }

    // The offset around vertex `p` from the segment arriving in direction
    // d0 to the one leaving in d1; `shorter` is the shorter one's length.
    void join(Vec p, Vec d0, Vec d1, double shorter) {
        const Vec n0 = left_normal(d0), n1 = left_normal(d1);
        const double c = cross(d0, d1), cosine = dot(d0, d1);
        const bool collinear = std::fabs(c) < 1e-12;
        if (collinear && cosine > 0) return;  // straight on: nothing to add
        // Where the two offset lines cross (the miter tip on the outer side).
        const Vec crossing = p + (n0 + n1) * (hw_ / (1 + cosine));
        if (!collinear && c > 0) {
            // The inner side of the turn. The crossing is exact while it lies
            // within both segments (a half of each, leaving room for the joins
            // at their other ends); otherwise go through the vertex, which
            // keeps the non-zero coverage whole.
            if (hw_ * c / (1 + cosine) <= shorter / 2) {
                w_.point(crossing);
            } else {
                w_.point(p + n0 * hw_);
                w_.point(p);
                w_.point(p + n1 * hw_);
            }
            return;
        }
        const bool reversal = collinear;  // a turn back on itself
        const double ratio = reversal ? INFINITY : std::sqrt(2 / (1 + cosine));
        if ((s_.join == LineJoin::Miter || s_.join == LineJoin::MiterClip) && ratio <= s_.miter_limit) {
            w_.point(crossing);
            return;
        }
        w_.point(p + n0 * hw_);
        if (s_.join == LineJoin::Round) {
            w_.arc(p, hw_, reversal ? -std::numbers::pi : std::atan2(c, cosine));
        } else if (s_.join == LineJoin::MiterClip) {
            // Cut the miter square to its bisector at half the limit times
            // the stroke width from the vertex.
            const Vec m = reversal ? d0 : unit(n0 + n1);
            const double reach = s_.miter_limit * hw_;
            const double along = dot(d0, m);
            const double t = along != 0 ? (reach - hw_ * dot(n0, m)) / along : 0;
            w_.point(p + n0 * hw_ + d0 * t);
            w_.point(p + n1 * hw_ - d1 * t);
        }
        w_.point(p + n1 * hw_);
    }

    // The cap at an end `p` reached going in direction `d`, from the left
    // offset to the right one.
    void cap(Vec p, Vec d) {
        const Vec n = left_normal(d);
        switch (s_.cap) {
            case LineCap::Butt: break;
            case LineCap::Square:
                w_.point(p + n * hw_ + d * hw_);
                w_.point(p - n * hw_ + d * hw_);
                break;
            case LineCap::Round: w_.arc(p, hw_, -std::numbers::pi); break;
        }
        w_.point(p - n * hw_);
    }

    // A zero-length subpath: a disc for round caps, a square for square caps.
    void zero_length(Vec p) {
        if (s_.cap == LineCap::Round) {
            w_.point(p + Vec{hw_, 0});
            w_.arc(p, hw_, 2 * std::numbers::pi);
            w_.close();
        } else if (s_.cap == LineCap::Square) {
            w_.point(p + Vec{-hw_, -hw_});
            w_.point(p + Vec{hw_, -hw_});
            w_.point(p + Vec{hw_, hw_});
            w_.point(p + Vec{-hw_, hw_});
            w_.close();
        }
    }

    const StrokeStyle& s_;
    double hw_;
    OutlineWriter w_;
};

}  // namespace

Result<PathData> stroke_outline(const PathData& path, const StrokeStyle& style, const Transform& transform,
                                std::size_t& points_left) {
    PathData out;
    if (!(style.width > 0) || !std::isfinite(style.width)) return out;
    Budget budget(points_left);
    DORVEL_TRY(lines, to_polylines(path, transform, budget));
    for (Polyline& pl : lines) simplify(pl);
    std::erase_if(lines, [](const Polyline& pl) { return pl.points.empty(); });
    if (!style.dashes.empty()) {
        DORVEL_TRY(dashed, apply_dashes(lines, style, budget));
        lines = std::move(dashed);
        for (Polyline& pl : lines) simplify(pl);
    }
    Stroker stroker(style, out);
    for (const Polyline& pl : lines) stroker.polyline(pl);
    return out;
}

}  // namespace dorvel::wmf
