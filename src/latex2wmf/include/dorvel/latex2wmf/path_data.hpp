// The SVG path-data mini language ("M0 0L10 0a5 5 0 01-5 5z"): absolute and
// relative commands, implicit repeats, the compact number forms that
// formula engines write, and elliptical arcs (turned into cubics).
#pragma once

#include <string_view>

#include "dorvel/latex2wmf/geometry.hpp"

namespace dorvel::wmf {

// Parses path data into absolute segments. Like every SVG renderer, a syntax
// error ends the path: the segments before it are kept and the rest ignored.
PathData parse_path_data(std::string_view d);

// Appends cubic segments approximating the SVG elliptical arc from `from` to
// `to` (endpoint parameterisation, radii corrected as SVG prescribes). A zero
// radius gives a straight line; equal end points give nothing.
void append_svg_arc(PathData& out, double from_x, double from_y, double rx, double ry, double x_axis_rotation_deg,
                    bool large_arc, bool sweep, double to_x, double to_y);

}  // namespace dorvel::wmf
