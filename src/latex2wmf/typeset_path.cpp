#include <algorithm>
#include <cmath>
#include <limits>

#include "dorvel/core/number_text.hpp"
#include "dorvel/latex2wmf/contours.hpp"
#include "dorvel/latex2wmf/stroke.hpp"
#include "dorvel/latex2wmf/svg_document.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "helper/helper_settings.hpp"
#include "text_util.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::wmf {
namespace {

struct Extent {
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    bool empty() const { return !(left <= right); }
    void add(Point p) {
        left = std::min<double>(left, p.x);
        right = std::max<double>(right, p.x);
        top = std::min<double>(top, p.y);
        bottom = std::max<double>(bottom, p.y);
    }
};

// Every point a path paints, transforms applied: the flattened fill outline
// and, for a stroke, the outline of the stroke.
Status add_path(const SvgPath& path, Extent& extent, std::size_t& points_left) {
    auto add_outline = [&](const PathData& segments) -> Status {
        DORVEL_TRY(contours, path_to_contours(segments, path.transform));
        DORVEL_TRY(polygons, flatten_contours(contours, points_left));
        if (path.clip) polygons = clip_to_convex(std::move(polygons), *path.clip);
        for (const Polygon& polygon : polygons)
            for (Point p : polygon) extent.add(p);
        return {};
    };
    if (path.fill) DORVEL_TRY_STATUS(add_outline(path.segments));
    if (path.stroke) {
        DORVEL_TRY(outline, stroke_outline(path.segments, path.stroke->style, path.transform, points_left));
        DORVEL_TRY_STATUS(add_outline(outline));
    }
    return {};
}

bool has_ink(const SvgGroup& group) {
    for (const SvgNode& node : group.children) {
        if (const auto* child = std::get_if<std::unique_ptr<SvgGroup>>(&node)) {
            if (has_ink(**child)) return true;
        } else if (const auto* path = std::get_if<SvgPath>(&node)) {
            if (path->visible && !path->segments.empty()) return true;
        }
    }
    return false;
}

Status add_group(const SvgGroup& group, Extent& extent, std::size_t& points_left) {
    for (const SvgNode& node : group.children) {
        if (const auto* child = std::get_if<std::unique_ptr<SvgGroup>>(&node)) {
            DORVEL_TRY_STATUS(add_group(**child, extent, points_left));
        } else if (const auto* path = std::get_if<SvgPath>(&node)) {
            if (path->visible) DORVEL_TRY_STATUS(add_path(*path, extent, points_left));
        }
    }
    return {};
}

// The ink of a read frame; see measure_ink_bounds.
Result<std::optional<InkBounds>> ink_bounds_of(const Result<SvgDocument>& doc, double width_pt, double height_pt) {
    if (!doc) return Error("failed to parse generated SVG for ink bounds: " + doc.error().display());
    if (!has_ink(doc->root)) return std::optional<InkBounds>();
    if (!(doc->width > 0) || !(doc->height > 0))
        return Error("generated SVG has an empty viewport while measuring ink");
    Extent extent;
    std::size_t points_left = kMaxFlattenedPoints;
    DORVEL_TRY_STATUS(add_group(doc->root, extent, points_left));
    const double sx = width_pt / doc->width, sy = height_pt / doc->height;
    const InkBounds ink{extent.left * sx, extent.top * sy, extent.right * sx, extent.bottom * sy};
    for (double v : {ink.left, ink.top, ink.right, ink.bottom})
        if (!std::isfinite(v)) return Error("generated SVG has non-finite ink bounds");
    return std::optional<InkBounds>(ink);
}

// The canvas ink_canvas puts a frame on.
struct InkCanvas {
    double width, height, dx, dy, descent;
};

InkCanvas ink_canvas_of(const EngineFrame& frame, const InkBounds& ink) {
    const double w = frame.width, h = frame.height, b = frame.baseline.value_or(h);
    const double depth = std::max(h - b, 0.0);
    const double baseline = h - depth;  // from the frame top, never below it
    const double left = std::min(ink.left, 0.0), right = std::max(ink.right, w);
    const double top = std::min(ink.top, 0.0), bottom = std::max(ink.bottom, h);
    const double span = right - left;
    const double ascent = ceil_to_half_point(baseline - top);
    const double descent = ceil_to_half_point(bottom - baseline);
    const double width = ceil_to_half_point(span);
    const double height = ascent + descent;
    const double dx = (width - span) / 2 - left;  // the rounding surplus split evenly
    const double dy = ascent - baseline;          // the baseline lands `ascent` below the top
    return InkCanvas{width, height, dx, dy, descent};
}

}  // namespace

Result<std::optional<InkBounds>> measure_ink_bounds(std::string_view svg, double width_pt, double height_pt) {
    return ink_bounds_of(parse_svg(svg), width_pt, height_pt);
}

Result<FormulaSvg> ink_canvas(std::string_view frame_svg, const EngineFrame& frame, const InkBounds& ink) {
    const InkCanvas c = ink_canvas_of(frame, ink);
    DORVEL_TRY(svg, wrap_formula_svg(frame_svg, c.width, c.height, c.dx, c.dy));
    return FormulaSvg{std::move(svg), "frame-baseline+ink-bounds", c.width, c.height, c.descent, false};
}

Result<FormulaSvg> strut_baseline(double width_pt, const EngineFrame& strut) {
    if (!strut.baseline || !(strut.height > 0))
        return Error("Typesetting engine fallback strut does not expose usable font metrics");
    const double ascent = ceil_to_half_point(*strut.baseline);
    const double descent = ceil_to_half_point(std::max(strut.height - *strut.baseline, 0.0));
    const double width = ceil_to_half_point(width_pt);
    const double height = ascent + descent;
    const std::string w = core::format_plain_decimal(width), hh = core::format_plain_decimal(height);
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )" + w + " " + hh + R"(" width=")" + w +
                      R"(pt" height=")" + hh + R"(pt"></svg>)";
    return FormulaSvg{std::move(svg), "font-strut-baseline", width, height, descent, true};
}

namespace {

// The diagnostics written out record by record.
std::string diagnostics_text(const std::vector<EngineDiagnostic>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const EngineDiagnostic& d = list[i];
        if (i) out += ", ";
        out += "SourceDiagnostic { severity: ";
        out += d.severity == "error" ? "Error" : "Warning";
        out += ", span: " + (d.path.empty() ? std::string("detached") : quoted_debug(d.path));
        out += ", message: " + quoted_debug(d.message) + ", trace: [], hints: [] }";
    }
    return out + "]";
}

std::string messages_text(const std::vector<EngineDiagnostic>& list) {
    std::string out;
    for (const EngineDiagnostic& d : list) {
        if (!out.empty()) out += "; ";
        out += d.message;
    }
    return out;
}

}  // namespace

Result<FormulaSvg> finish_typeset_formula(const TypesetCompilation& compiled, std::string_view math_family,
                                          std::string_view calligraphic_family) {
    // Font warnings first, even when the compilation failed: a missing
    // family is what the author must hear about.
    const std::string math = platform::ascii_lower(math_family),
                      calligraphic = platform::ascii_lower(calligraphic_family);
    for (const EngineDiagnostic& warning : compiled.warnings) {
        const std::string text = platform::ascii_lower(warning.message);
        if (text.find("unknown font family") == std::string::npos) continue;
        for (const auto& [family, wanted] :
             {std::pair{math_family, &math}, std::pair{calligraphic_family, &calligraphic}}) {
            if (text.find(*wanted) != std::string::npos)
                return Error("Typesetting engine math font " + std::string(family) +
                             " is not installed: " + warning.message);
        }
    }
    if (compiled.errors) {
        return Error("typesetting engine compilation failed: " + messages_text(*compiled.errors) +
                     "; warnings=" + diagnostics_text(compiled.warnings));
    }
    if (compiled.pages != 1) {
        return Error("Typesetting engine formula compilation produced " + std::to_string(compiled.pages) +
                     " pages instead of one");
    }
    if (!compiled.formula) return Error("Typesetting engine formula frame label was not preserved during layout");
    const EngineFrame& frame = *compiled.formula;
    if (!frame.baseline) return Error("Typesetting engine formula frame does not expose a layout baseline");
    if (!(frame.width > 0)) return Error("Typesetting engine produced an empty formula frame");
    if (frame.height > 0) {
        // One reading of the engine's text serves the ink measurement and,
        // wrapped into the ink canvas, every drawing of the preview.
        auto tree = SvgTree::parse_frame(compiled.svg);
        DORVEL_TRY(ink,
                   ink_bounds_of(tree ? tree->read() : Result<SvgDocument>(tree.error()), frame.width, frame.height));
        if (ink) {
            DORVEL_TRY(picture, ink_canvas(compiled.svg, frame, *ink));
            if (tree->wrappable(1)) {
                const InkCanvas c = ink_canvas_of(frame, *ink);
                picture.wraps.push_back(formula_canvas_wrap(c.width, c.height, c.dx, c.dy));
                picture.tree = std::make_shared<const SvgTree>(std::move(*tree));
            }
            return picture;
        }
    }
    if (!compiled.strut) return Error("Typesetting engine fallback strut label was not preserved during layout");
    return strut_baseline(frame.width, *compiled.strut);
}

}  // namespace dorvel::wmf

namespace dorvel::wmf {

Result<FormulaSvg> render_typeset_formula(std::string_view latex, double font_size_pt, bool display,
                                          const FormulaFonts& fonts, FormulaHelpers& helpers) {
    auto converted = latex_to_typst_markup(strip_math_delimiters(latex), helpers.code_page());
    if (!converted) return Error("LaTeX-to-markup conversion failed: " + converted.error().display());
    // The spaces inside the dollars make the engine set a display equation.
    const std::string markup = display ? "$ " + *converted + " $" : "$" + *converted + "$";
    DORVEL_TRY(resolved, helpers.fonts().resolve(fonts));
    const auto engine = helpers.fonts().engine_for(resolved.math, resolved.calligraphic);
    DORVEL_TRY(compiled, compile_typeset_formula(helpers.pool(), markup, font_size_pt, *engine, resolved.math.family,
                                                 resolved.calligraphic.family));
    return finish_typeset_formula(compiled, resolved.math.family, resolved.calligraphic.family);
}

}  // namespace dorvel::wmf
