// The basic shapes (rect, circle, ellipse, line, polyline, polygon) as path
// segments, the way SVG defines each in terms of a path.
#pragma once

#include "dorvel/latex2wmf/geometry.hpp"
#include "svg_values.hpp"
#include "xml_dom.hpp"

namespace dorvel::wmf {

// The outline of a basic shape element; empty when the shape is not drawn
// (a zero or negative size, too few points, an unknown element).
PathData shape_to_path(const XmlElement& e, const svg::LengthContext& lengths);

// Appends a full ellipse as four cubic quarter arcs, clockwise on screen from
// its rightmost point.
void append_ellipse(PathData& out, double cx, double cy, double rx, double ry);

}  // namespace dorvel::wmf
