#include "dorvel/latex2wmf/formula.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "dorvel/latex2wmf/svg_to_wmf.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "text_util.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::wmf {

Result<MathStyle> parse_math_style(std::string_view word) {
    const std::string key = platform::ascii_lower(core::trim_unicode(word));
    if (key == "inline" || key == "text") return MathStyle::Inline;
    if (key == "display" || key == "block") return MathStyle::Display;
    return Error("unsupported math style " + quoted_debug(word) + "; expected inline or display");
}

double ceil_to_half_point(double x) {
    const double r = std::ceil(2 * x - 1e-9) / 2;
    return r == 0 ? 0.0 : r;  // no negative zero
}

std::int64_t raw_length(double points) {
    const double scaled = points * 32;
    if (std::isnan(scaled)) return 0;
    const double r = std::round(scaled);
    // 2^63 is the first double beyond the signed 64-bit range.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

Result<FormulaSvg> place_tex_layout(const TexLayoutBox& box, double s) {
    const double pad = 0.02 * s;
    const double top = ceil_to_half_point(pad + box.height_em * s);
    const double bottom = ceil_to_half_point(pad + std::max(box.depth_em, 0.0) * s);
    const double width = ceil_to_half_point(2 * pad + box.width_em * s);
    const double height = top + bottom;
    if (!(width > 0) || !(height > 0)) return Error("TeX layout produced an empty formula box");
    const double tx = (width - box.width_em * s) / 2;  // centred across the canvas
    const double ty = top - box.height_em * s;         // the box top sits at ty
    DORVEL_TRY(svg, wrap_formula_svg(box.svg, width, height, tx, ty));
    return FormulaSvg{std::move(svg), "layout-depth", width, height, bottom, false};
}

namespace {

// A picture's metafile, drawn again each time its canvas grows. Its SVG is
// read once, before the first drawing or padding (unless its layout path
// read it already), and each padding after is taken over the tree read
// then: the bytes of reading each padded text anew, without reading it (the
// body of a formula is most of its text).
class PreviewCanvas {
public:
    Result<Bytes> draw(FormulaSvg& picture) {
        prepare(picture);
        const SvgTree* tree = picture.tree.get();
        if (!tree || (!picture.wraps.empty() && !tree->wrappable(picture.wraps.size()))) return svg_to_wmf(picture);
        return svg_to_wmf(picture, *tree, picture.wraps);
    }
    // pad_svg_canvas, which records the padding with the tree.
    Status pad(FormulaSvg& picture, double left_pt, double top_pt, double right_pt, double bottom_pt) {
        prepare(picture);
        return pad_svg_canvas(picture, left_pt, top_pt, right_pt, bottom_pt);
    }

private:
    void prepare(FormulaSvg& picture) {
        if (prepared_) return;
        prepared_ = true;
        if (picture.tree) return;
        // A text that does not read gives its error when drawn as text.
        if (auto tree = SvgTree::parse(picture.svg)) {
            picture.tree = std::make_shared<const SvgTree>(std::move(*tree));
            picture.wraps.clear();
        }
    }

    bool prepared_ = false;
};

Status apply_edge_clearance(FormulaSvg& picture, Bytes& wmf, PreviewCanvas& canvas) {
    for (int passes = 0;; ++passes) {
        DORVEL_TRY(extent, wmf_ink_extent(wmf));
        if (!extent) return {};
        DORVEL_TRY(bounds, wmf_placeable_bounds(wmf));
        if (bounds.right <= bounds.left || bounds.bottom <= bounds.top)
            return Error("generated WMF has an empty placeable canvas");
        const int c = kEdgeClearanceTwips;
        const int left = std::max(0, bounds.left + c - extent->min_x);
        const int top = std::max(0, bounds.top + c - extent->min_y);
        const int right = std::max(0, extent->max_x + c - bounds.right);
        const int bottom = std::max(0, extent->max_y + c - bounds.bottom);
        if (left == 0 && top == 0 && right == 0 && bottom == 0) return {};
        if (passes == kEdgeClearancePasses)
            return Error("Typesetting engine WMF ink remained within " + std::to_string(c) +
                         " logical units of a canvas edge after " + std::to_string(kEdgeClearancePasses) +
                         " adaptive padding passes");
        // Twenty logical units make one point.
        DORVEL_TRY_STATUS(canvas.pad(picture, left / 20.0, top / 20.0, right / 20.0, bottom / 20.0));
        DORVEL_TRY(again, canvas.draw(picture));
        wmf = std::move(again);
    }
}

// The padding that puts the canvas's top and right edges back on the
// half-point grid; whether it padded.
Result<bool> pad_to_half_point_grid(FormulaSvg& picture, PreviewCanvas& canvas) {
    const double ascent = picture.height_pt - picture.baseline_from_bottom_pt;
    const double top = ceil_to_half_point(ascent) - ascent;
    const double right = ceil_to_half_point(picture.width_pt) - picture.width_pt;
    if (!(top > 1e-9) && !(right > 1e-9)) return false;
    DORVEL_TRY_STATUS(canvas.pad(picture, 0, top > 1e-9 ? top : 0, right > 1e-9 ? right : 0, 0));
    return true;
}

// The padding at the bottom that lifts the baseline onto the half-point
// grid; whether it padded.
Result<bool> pad_inline_baseline(FormulaSvg& picture, PreviewCanvas& canvas) {
    const double b = picture.baseline_from_bottom_pt;
    const double lift = ceil_to_half_point(b) - b;
    if (!(lift > 1e-9)) return false;
    DORVEL_TRY_STATUS(canvas.pad(picture, 0, 0, 0, lift));
    return true;
}

// The metafile of a picture that `padded` grew since `wmf` was drawn.
Status redraw_if(bool padded, FormulaSvg& picture, Bytes& wmf, PreviewCanvas& canvas) {
    if (!padded) return {};
    DORVEL_TRY(again, canvas.draw(picture));
    wmf = std::move(again);
    return {};
}

}  // namespace

Status apply_edge_clearance(FormulaSvg& picture, Bytes& wmf) {
    PreviewCanvas canvas;
    return apply_edge_clearance(picture, wmf, canvas);
}

Status restore_half_point_grid(FormulaSvg& picture, Bytes& wmf) {
    PreviewCanvas canvas;
    DORVEL_TRY(padded, pad_to_half_point_grid(picture, canvas));
    return redraw_if(padded, picture, wmf, canvas);
}

Status align_inline_baseline(FormulaSvg& picture, Bytes& wmf) {
    PreviewCanvas canvas;
    DORVEL_TRY(padded, pad_inline_baseline(picture, canvas));
    return redraw_if(padded, picture, wmf, canvas);
}

Result<RenderedFormula> latex_to_wmf(std::string_view latex, const FormulaRenderOptions& options,
                                     const FormulaFonts& fonts, const FormulaLayoutEngines& engines) {
    const FormulaFonts trimmed{core::trim_unicode(fonts.math_font), core::trim_unicode(fonts.calligraphic_font)};
    if (trimmed.math_font.empty()) return Error("math font must not be blank");
    if (trimmed.calligraphic_font.empty()) return Error("calligraphic math font must not be blank");
    const double s = options.font_size_pt;
    if (!std::isfinite(s) || !(s > 0)) return Error("font size must be a positive finite point value");
    if (latex.size() > kMaxFormulaBytes) {
        return Error("formula of " + std::to_string(latex.size()) + " bytes exceeds the " +
                     std::to_string(kMaxFormulaBytes) + "-byte limit of formula previews");
    }

    const bool typeset = options.renderer == FormulaRenderer::TypesettingEngine;
    FormulaSvg picture;
    if (typeset) {
        DORVEL_TRY(svg, engines.typeset(latex, s, options.math_style == MathStyle::Display, trimmed));
        picture = std::move(svg);
    } else {
        auto box = engines.tex_layout(strip_math_delimiters(latex), s, options.math_style);
        if (!box) {
            if (box.error().message() == kTexLayoutEngineFailure) return std::move(box).error();
            return Error("TeX layout parse error: " + box.error().display());
        }
        DORVEL_TRY(placed, place_tex_layout(*box, s));
        picture = std::move(placed);
    }

    PreviewCanvas canvas;
    DORVEL_TRY(wmf, canvas.draw(picture));
    // The paddings after the edge clearance need no drawing of their own:
    // the metafile of the canvas they leave is drawn once, after both.
    bool padded = false;
    if (typeset) {
        DORVEL_TRY_STATUS(apply_edge_clearance(picture, wmf, canvas));
        DORVEL_TRY(to_grid, pad_to_half_point_grid(picture, canvas));
        padded = to_grid;
    }
    if (options.math_style == MathStyle::Inline) {
        DORVEL_TRY(lifted, pad_inline_baseline(picture, canvas));
        padded = padded || lifted;
    }
    DORVEL_TRY_STATUS(redraw_if(padded, picture, wmf, canvas));

    RenderedFormula out;
    out.metadata_json = formula_metadata_json(picture, options, trimmed);
    out.wmf_bytes = std::move(wmf);
    out.width_pt = picture.width_pt;
    out.height_pt = picture.height_pt;
    out.baseline_from_bottom_pt = picture.baseline_from_bottom_pt;
    out.svg_text = std::move(picture.svg);
    return out;
}

}  // namespace dorvel::wmf
