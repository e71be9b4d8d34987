/*
 * Turns a basic shape element into move, line, cubic and close segments. shape_to_path picks a
 * builder by element name, and the builder reads its attributes through length, which parses a
 * value and resolves it against the viewport or font size. Coordinates stay in double until pt
 * narrows them to float. Nothing is kept between calls, and a shape that cannot be drawn comes
 * back as an empty path instead of an error.
 */
#include "svg_shapes.hpp"

#include <algorithm>
#include <cmath>

#include "../text_scan.hpp"
#include "dorvel/latex2wmf/path_data.hpp"

namespace dorvel::wmf {
namespace {

using svg::Axis;

Point pt(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// A missing attribute and one that fails to parse both give nullopt, so callers pick one default
// for both cases. The axis matters only for percentages.
std::optional<double> length(const XmlElement& e, const char* name, const svg::LengthContext& lc, Axis axis) {
    const std::string_view* text = e.attribute(name);
    if (text == nullptr) return std::nullopt;
    auto l = svg::parse_length(*text);
    if (!l) return std::nullopt;
    return svg::resolve_length(*l, lc, axis);
}

PathData rect(const XmlElement& e, const svg::LengthContext& lc) {
    const double x = length(e, "x", lc, Axis::X).value_or(0), y = length(e, "y", lc, Axis::Y).value_or(0);
    const double w = length(e, "width", lc, Axis::X).value_or(0), h = length(e, "height", lc, Axis::Y).value_or(0);
    PathData out;
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    if (!(w > 0) || !(h > 0)) return out;
    // rx and ry stand in for each other when only one is given (negative
    // values count as not given); both are clamped to half the side.
    auto rx = length(e, "rx", lc, Axis::X), ry = length(e, "ry", lc, Axis::Y);
    if (rx && *rx < 0) rx.reset();
    if (ry && *ry < 0) ry.reset();
    // Copying comes after percentages are resolved and before clamping. With w=100, h=12 and only
    // rx=10, ry becomes 10 and is then cut to 6, while rx stays 10. An explicit rx of 0 counts as
    // given, so it is kept and leads to square corners.
    if (!rx) rx = ry;
    if (!ry) ry = rx;
    const double rxv = std::min(rx.value_or(0), w / 2), ryv = std::min(ry.value_or(0), h / 2);
    if (rxv > 0 && ryv > 0) {
        // Each corner is a quarter of the ellipse, drawn clockwise.
        auto corner = [&](double from_x, double from_y, double to_x, double to_y) {
            // The arc starts from the point the previous segment reached, so from_x and from_y
            // must repeat that end point exactly.
            append_svg_arc(
                out,
                {.from_x = from_x, .from_y = from_y, .rx = rxv, .ry = ryv, .sweep = true, .to_x = to_x, .to_y = to_y});
        };
        out.push_back(PathSegment::move_to(pt(x + rxv, y)));
        out.push_back(PathSegment::line_to(pt(x + w - rxv, y)));
        corner(x + w - rxv, y, x + w, y + ryv);
        out.push_back(PathSegment::line_to(pt(x + w, y + h - ryv)));
        corner(x + w, y + h - ryv, x + w - rxv, y + h);
        out.push_back(PathSegment::line_to(pt(x + rxv, y + h)));
        corner(x + rxv, y + h, x, y + h - ryv);
        out.push_back(PathSegment::line_to(pt(x, y + ryv)));
        corner(x, y + ryv, x + rxv, y);
    } else {
        out.push_back(PathSegment::move_to(pt(x, y)));
        out.push_back(PathSegment::line_to(pt(x + w, y)));
        out.push_back(PathSegment::line_to(pt(x + w, y + h)));
        out.push_back(PathSegment::line_to(pt(x, y + h)));
    }
    out.push_back(PathSegment::close());
    return out;
}

// Shared by polyline and polygon, which differ only in the closing segment.
PathData points(const XmlElement& e, bool close) {
    PathData out;
    const std::string_view* text = e.attribute("points");
    if (text == nullptr) return out;
    // A list that breaks off keeps the pairs read before the error.
    std::vector<double> v;
    TextScanner scan(*text);
    scan.skip_spaces();
    while (!scan.at_end()) {
        auto number = scan.number();
        if (!number) break;
        v.push_back(*number);
        scan.skip_separators();
    }
    // Fewer than two full points make no line, so the path stays empty without even a move.
    if (v.size() < 4) return out;
    out.push_back(PathSegment::move_to(pt(v[0], v[1])));
    // The i + 1 test drops a trailing x without its y: five numbers give two points, and the fifth
    // is ignored.
    for (std::size_t i = 2; i + 1 < v.size(); i += 2) out.push_back(PathSegment::line_to(pt(v[i], v[i + 1])));
    if (close) out.push_back(PathSegment::close());
    return out;
}

}  // namespace

// Each quarter ends where the next begins, and the last returns to the start before the close. For
// a centre of 0,0 and radii of 10 the first quarter runs from (10,0) to (0,10) with controls near
// (10,5.52) and (5.52,10). The radii are not checked here; shape_to_path does that before calling.
void append_ellipse(PathData& out, double cx, double cy, double rx, double ry) {
    // Control points at 0.5523 of the radius: the usual quarter-circle cubic.
    constexpr double k = 0.5522847498307936;
    out.push_back(PathSegment::move_to(pt(cx + rx, cy)));
    out.push_back(PathSegment::cubic_to(pt(cx + rx, cy + k * ry), pt(cx + k * rx, cy + ry), pt(cx, cy + ry)));
    out.push_back(PathSegment::cubic_to(pt(cx - k * rx, cy + ry), pt(cx - rx, cy + k * ry), pt(cx - rx, cy)));
    out.push_back(PathSegment::cubic_to(pt(cx - rx, cy - k * ry), pt(cx - k * rx, cy - ry), pt(cx, cy - ry)));
    out.push_back(PathSegment::cubic_to(pt(cx + k * rx, cy - ry), pt(cx + rx, cy - k * ry), pt(cx + rx, cy)));
    out.push_back(PathSegment::close());
}

// Names are compared exactly, including case, and an unmatched name falls through to the empty
// path at the end.
PathData shape_to_path(const XmlElement& e, const svg::LengthContext& lc) {
    PathData out;
    const std::string_view n = e.name;
    if (n == "rect") return rect(e, lc);
    if (n == "circle" || n == "ellipse") {
        const double cx = length(e, "cx", lc, Axis::X).value_or(0), cy = length(e, "cy", lc, Axis::Y).value_or(0);
        double rx = 0, ry = 0;
        if (n == "circle") {
            // A circle has one radius for both directions, so a percentage uses the viewport
            // diagonal: 10% of a 300 by 400 viewport is about 35.36.
            rx = ry = length(e, "r", lc, Axis::Diagonal).value_or(0);
        } else {
            auto x = length(e, "rx", lc, Axis::X), y = length(e, "ry", lc, Axis::Y);
            rx = x ? *x : y.value_or(0);  // "auto": one radius stands in for the other
            ry = y ? *y : x.value_or(0);
        }
        // An infinite radius passes the > 0 test, so isfinite is needed to keep infinities out of
        // the coordinates.
        if (rx > 0 && ry > 0 && std::isfinite(rx) && std::isfinite(ry)) append_ellipse(out, cx, cy, rx, ry);
        return out;
    }
    // Missing end points default to 0, and a line of zero length still yields both segments.
    if (n == "line") {
        out.push_back(PathSegment::move_to(
            pt(length(e, "x1", lc, Axis::X).value_or(0), length(e, "y1", lc, Axis::Y).value_or(0))));
        out.push_back(PathSegment::line_to(
            pt(length(e, "x2", lc, Axis::X).value_or(0), length(e, "y2", lc, Axis::Y).value_or(0))));
        return out;
    }
    if (n == "polyline") return points(e, false);
    if (n == "polygon") return points(e, true);
    return out;
}

}  // namespace dorvel::wmf
