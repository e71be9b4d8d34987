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

// An SVG elliptical arc in endpoint form, as path data and rounded
// rectangles give it.
struct SvgArc {
    double from_x = 0, from_y = 0;
    double rx = 0, ry = 0;
    double x_axis_rotation_deg = 0;
    bool large_arc = false, sweep = false;
    double to_x = 0, to_y = 0;
};

// Appends cubic segments approximating the arc (endpoint parameterisation,
// radii corrected as SVG prescribes). A zero radius gives a straight line;
// equal end points give nothing.
void append_svg_arc(PathData& out, const SvgArc& arc);

}  // namespace dorvel::wmf
