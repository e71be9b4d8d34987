// The formula picture renderer's entry: one LaTeX formula laid out by one of
// two engines, drawn as a placeable WMF, with its SVG and a metrics document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/svg_backend.hpp"
#include "dorvel/latex2wmf/wmf.hpp"

namespace dorvel::wmf {

enum class FormulaRenderer : std::uint8_t { TexLayout = 0, TypesettingEngine = 1 };
enum class MathStyle : std::uint8_t { Inline = 0, Display = 1 };

struct FormulaRenderOptions {
    double font_size_pt = 12.0;  // positive and finite
    FormulaRenderer renderer = FormulaRenderer::TypesettingEngine;
    MathStyle math_style = MathStyle::Display;
};

// A font family name or a font file path for each; both must be non-blank.
struct FormulaFonts {
    std::string_view math_font;
    std::string_view calligraphic_font;
};

struct RenderedFormula {
    Bytes wmf_bytes;
    std::string svg_text;       // the final SVG, after every canvas adjustment
    std::string metadata_json;  // the metrics document, UTF-8 JSON
    double width_pt = 0;
    double height_pt = 0;
    double baseline_from_bottom_pt = 0;
};

// "inline"/"text" or "display"/"block", trimmed, ASCII letters in any case.
Result<MathStyle> parse_math_style(std::string_view word);

// Rounds up onto the half-point grid: ceil(2x − 1e-9) / 2, never −0.
double ceil_to_half_point(double x);

// A length in the metrics' raw unit of 1/32 pt: rounded half away from zero,
// saturated to 64 bits, NaN as 0.
std::int64_t raw_length(double points);

// What the TeX-style layout engine reports of a formula it laid out: the
// box in em and its SVG, drawn at the font size without padding, glyphs as
// outline paths.
struct TexLayoutBox {
    double width_em = 0;
    double height_em = 0;  // above the baseline
    double depth_em = 0;   // below the baseline
    std::string svg;
};

// The message of a TeX-style layout hook that failed for another reason than
// rejecting the formula (the engine could not run); its causes say why.
// latex_to_wmf passes such an error on as it is, where a rejection gets the
// "TeX layout parse error: " prefix.
inline constexpr std::string_view kTexLayoutEngineFailure = "the TeX layout engine could not lay the formula out";

// The two layout engines, each a hook so that a caller (or a test) can
// supply its own.
struct FormulaLayoutEngines {
    // Parses the LaTeX (delimiters already removed) and lays it out in the
    // style, glyphs opaque black. An error carries the engine's message.
    std::function<Result<TexLayoutBox>(std::string_view latex, double font_size_pt, MathStyle style)> tex_layout;
    // The typesetting-engine path: the formula as given, display or inline,
    // with the checked and trimmed fonts.
    std::function<Result<FormulaSvg>(std::string_view latex, double font_size_pt, bool display,
                                     const FormulaFonts& fonts)>
        typeset;
};

// The longest formula text laid out. Far beyond any equation of a paper
// (those hold a few hundred bytes, a long aligned block a few thousand);
// longer text could not fit the metafile's 1600-point canvas anyway, and
// the engines would take seconds on it before finding that out.
inline constexpr std::size_t kMaxFormulaBytes = 16 * 1024;

// Lays out, draws and measures one formula with the given engines (those
// of a FormulaHelpers, or a test's).
Result<RenderedFormula> latex_to_wmf(std::string_view latex, const FormulaRenderOptions& options,
                                     const FormulaFonts& fonts, const FormulaLayoutEngines& engines);

// The canvas of the TeX-style path: a little padding around the box, each
// extent rounded up onto the half-point grid, the box centred across.
Result<FormulaSvg> place_tex_layout(const TexLayoutBox& box, double font_size_pt);

// Ink closer than this to a canvas edge (logical units, twips) is moved
// inwards on the typesetting path, in at most this many passes.
inline constexpr int kEdgeClearanceTwips = 10;
inline constexpr int kEdgeClearancePasses = 2;

// Pads the canvas until the drawn ink keeps its clearance from every edge;
// `wmf` is the picture's current metafile and is replaced with the last.
Status apply_edge_clearance(FormulaSvg& picture, Bytes& wmf);

// Grows the canvas at the top and on the right until its width and the
// ascent above the baseline are back on the half-point grid, which the edge
// clearance's padding may have left; `wmf` is replaced when the canvas changes.
Status restore_half_point_grid(FormulaSvg& picture, Bytes& wmf);

// Lifts the baseline of an inline formula onto the half-point grid by
// padding the bottom; `wmf` is replaced when the canvas changes.
Status align_inline_baseline(FormulaSvg& picture, Bytes& wmf);

// The metrics document of a finished picture. `fonts` are the trimmed fonts.
std::string formula_metadata_json(const FormulaSvg& picture, const FormulaRenderOptions& options,
                                  const FormulaFonts& fonts);

}  // namespace dorvel::wmf
