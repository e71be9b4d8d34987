// From path segments to polygons: the transformed outline of one SVG path
// (`ContourPath`) and its flattening into point lists with Wang's formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/geometry.hpp"

namespace dorvel::wmf {

enum class ContourCommand : std::uint8_t { Begin, Line, Quadratic, Cubic, Close, End };

struct ContourStep {
    ContourCommand command = ContourCommand::Begin;
    // Begin and Line: p[0]; Quadratic: control p[0], end p[1]; Cubic:
    // controls p[0], p[1], end p[2]; Close and End: none.
    std::array<Point, 3> p{};
    friend bool operator==(const ContourStep&, const ContourStep&) = default;
};

using ContourPath = std::vector<ContourStep>;

// Flattening tolerance in viewport units.
inline constexpr float kFlatnessTolerance = 0.05f;
// Chords per curve are capped: the formula alone grows without bound for
// huge coordinates and would let one curve exhaust memory. Far more than any
// curve inside the WMF coordinate range needs at twip resolution.
inline constexpr std::uint32_t kMaxChordsPerCurve = 1024;

// Maps every point of `segments` through `transform` and turns the segments
// into begin/line/curve/close/end commands. Fails when a drawing segment
// comes before the first move.
Result<ContourPath> path_to_contours(const PathData& segments, const Transform& transform);

// The number of equal-parameter chords Wang's formula asks for, at the
// tolerance above. `quadratic` uses p0..p2, a cubic p0..p3.
std::uint32_t wang_chord_count(Point p0, Point p1, Point p2);
std::uint32_t wang_chord_count(Point p0, Point p1, Point p2, Point p3);

// All the points one conversion may produce, over every path: a bound on the
// memory a hostile picture can claim (a real formula has some ten thousand).
inline constexpr std::size_t kMaxFlattenedPoints = 4'000'000;

// Flattens every subpath into a polygon of at least 3 distinct points;
// degenerate subpaths are dropped. Each point produced is taken from
// `points_left`; running out fails.
Result<std::vector<Polygon>> flatten_contours(const ContourPath& path, std::size_t& points_left);

// The part of `subject` inside the convex polygon `clip` (either
// orientation); empty when nothing is left, or when the clip has no area.
Polygon intersect_convex(const Polygon& subject, const Polygon& clip);

// Every polygon cut to the convex `clip` (a viewport's rectangle after its
// transforms); polygons that vanish are dropped.
std::vector<Polygon> clip_to_convex(std::vector<Polygon> polygons, const Polygon& clip);

}  // namespace dorvel::wmf
