#include "dorvel/latex2wmf/svg_backend.hpp"

#include <cmath>

#include "dorvel/core/number_text.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::wmf {

std::string strip_math_delimiters(std::string_view latex) {
    std::string_view s = core::trim_unicode(latex);
    if (s.size() >= 4 && s.starts_with("$$") && s.ends_with("$$")) {
        s = s.substr(2, s.size() - 4);
    } else if (s.size() >= 2 && s.starts_with('$') && s.ends_with('$')) {
        s = s.substr(1, s.size() - 2);
    }
    return std::string(core::trim_unicode(s));
}

Result<std::string> wrap_formula_svg(std::string_view svg, double width_pt, double height_pt, double dx_pt,
                                     double dy_pt) {
    const auto open_end = svg.find('>');
    if (open_end == std::string_view::npos) return Error("generated formula SVG is missing its opening element");
    const auto close = svg.rfind("</svg>");
    if (close == std::string_view::npos) return Error("generated formula SVG is missing its closing element");
    if (open_end >= close) return Error("generated formula SVG has an invalid element order");
    const std::string_view body = svg.substr(open_end + 1, close - open_end - 1);

    const SvgCanvasWrap wrap = formula_canvas_wrap(width_pt, height_pt, dx_pt, dy_pt);
    std::string out;
    out.reserve(body.size() + 200);
    out += kFormulaCanvasStart;
    out += wrap.view_box + R"(" width=")" + wrap.width + R"(" height=")" + wrap.height + R"(">)";
    out += "<g transform=\"" + wrap.transform + "\">";
    out += body;
    out += "</g></svg>";
    return out;
}

SvgCanvasWrap formula_canvas_wrap(double width_pt, double height_pt, double dx_pt, double dy_pt) {
    const std::string w = core::format_plain_decimal(width_pt), h = core::format_plain_decimal(height_pt);
    return SvgCanvasWrap{
        "0 0 " + w + " " + h, w + "pt", h + "pt",
        "translate(" + core::format_plain_decimal(dx_pt) + " " + core::format_plain_decimal(dy_pt) + ")"};
}

Status pad_svg_canvas(FormulaSvg& picture, double left_pt, double top_pt, double right_pt, double bottom_pt) {
    for (double v : {left_pt, top_pt, right_pt, bottom_pt})
        if (!std::isfinite(v) || v < 0) return Error("SVG canvas padding must use finite non-negative point values");
    const double width = right_pt + (left_pt + picture.width_pt);
    const double height = bottom_pt + (top_pt + picture.height_pt);
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
        return Error("SVG canvas padding produced invalid formula dimensions");
    DORVEL_TRY(svg, wrap_formula_svg(picture.svg, width, height, left_pt, top_pt));
    if (picture.tree) picture.wraps.push_back(formula_canvas_wrap(width, height, left_pt, top_pt));
    picture.svg = std::move(svg);
    picture.width_pt = width;
    picture.height_pt = height;
    picture.baseline_from_bottom_pt += bottom_pt;
    return {};
}

}  // namespace dorvel::wmf
