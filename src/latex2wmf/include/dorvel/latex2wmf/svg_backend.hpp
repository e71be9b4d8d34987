// The picture a layout path hands over (`FormulaSvg`) and the text
// operations on it that both layout paths and the canvas adjustments share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::wmf {

class SvgTree;

// The attribute texts of one canvas: the root's viewBox, width and height,
// and the transform of the group that holds the old root's content.
struct SvgCanvasWrap {
    std::string view_box, width, height, transform;
};

struct FormulaSvg {
    // A complete SVG document whose root carries viewBox "0 0 W H",
    // width "Wpt" and height "Hpt".
    std::string svg;
    // How the baseline was found: "layout-depth", "frame-baseline+ink-bounds"
    // or "font-strut-baseline".
    std::string_view baseline_source;
    double width_pt = 0;
    double height_pt = 0;
    // Height of the baseline above the canvas bottom.
    double baseline_from_bottom_pt = 0;
    // The canvas may hold no ink at all (the strut fallback only).
    bool allow_empty = false;
    // When the layout path read its engine's text already: that text's tree,
    // of which `svg` is the text wrapped in `wraps` (the innermost first),
    // for drawing without reading `svg` again (copies share it: draw them
    // from one thread at a time). Null otherwise.
    std::shared_ptr<const SvgTree> tree;
    std::vector<SvgCanvasWrap> wraps;
};

// Trims white space, removes one pair of "$$" or "$" delimiters, trims again.
std::string strip_math_delimiters(std::string_view latex);

SvgCanvasWrap formula_canvas_wrap(double width_pt, double height_pt, double dx_pt, double dy_pt);

// How every canvas that wrap_formula_svg writes begins; its viewBox,
// width and height follow.
inline constexpr std::string_view kFormulaCanvasStart =
    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox=")";

// Re-roots an SVG document onto a W × H point canvas, its old root's content
// kept byte for byte inside a group translated by (dx, dy).
Result<std::string> wrap_formula_svg(std::string_view svg, double width_pt, double height_pt, double dx_pt,
                                     double dy_pt);

// Grows the canvas by the given amounts on each side (points, finite, not
// negative); the baseline rises with the bottom padding. On failure the
// picture is left unchanged.
Status pad_svg_canvas(FormulaSvg& picture, double left_pt, double top_pt, double right_pt, double bottom_pt);

}  // namespace dorvel::wmf
