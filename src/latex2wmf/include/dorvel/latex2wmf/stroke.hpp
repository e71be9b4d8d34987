// Turns a stroked path into the outline of the stroke: closed contours that,
// filled with the non-zero rule, cover exactly the area the stroke paints
// (butt, round and square caps; miter, miter-clip, round and bevel joins;
// dash patterns).
#pragma once

#include <cstddef>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/geometry.hpp"
#include "dorvel/latex2wmf/svg_document.hpp"

namespace dorvel::wmf {

// Outlines `path` in its own coordinates. Curves are divided as finely as
// the flattening of the picture divides them once `transform` (the path's
// map onto the canvas) is applied. Every polyline point made is taken from
// `points_left`; running out fails. An empty result means the stroke has
// nothing to outline (for example a zero-length line with butt caps).
Result<PathData> stroke_outline(const PathData& path, const StrokeStyle& style, const Transform& transform,
                                std::size_t& points_left);

}  // namespace dorvel::wmf
