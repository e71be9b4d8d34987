// The typesetting-engine path: the LaTeX printed as the engine's markup, laid
// out by the render template, measured (frame, baseline, ink) and re-rooted
// on a half-point canvas; and the math fonts and engines it uses.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/math_fonts.hpp"
#include "dorvel/latex2wmf/svg_backend.hpp"
#include "dorvel/math/mathtype_ansi.hpp"

namespace dorvel::wmf {

class FormulaHelpers;

// The default math fonts of the settings.
inline constexpr std::string_view kDefaultMathFont = "XITS Math";
inline constexpr std::string_view kDefaultCalligraphicFont = "New Computer Modern Math";

// Serif Chinese families that equations fall back on for characters the
// math font lacks, in order.
inline constexpr std::string_view kEquationFallbackFamilies[] = {
    "Noto Serif SC", "Noto Serif CJK SC", "Source Han Serif SC", "SimSun", "Songti SC", "STSong"};

// ---- measuring what the engine laid out ----

// The box around all ink of an exported frame, in points, in the frame's own
// coordinates (y grows downwards); it may reach beyond the frame.
struct InkBounds {
    double left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const InkBounds&, const InkBounds&) = default;
};
Result<std::optional<InkBounds>> measure_ink_bounds(std::string_view svg, double width_pt, double height_pt);

// A frame of the engine's layout: its size and baseline (from its top).
struct EngineFrame {
    double width = 0;
    double height = 0;
    std::optional<double> baseline;
};

// The canvas of a formula frame and its ink: the union of both, each extent
// rounded up onto the half-point grid, the baseline kept exact.
Result<FormulaSvg> ink_canvas(std::string_view frame_svg, const EngineFrame& frame, const InkBounds& ink);

// The empty canvas of a formula without ink or height: the strut's ascent
// and descent around the baseline, the formula's width.
Result<FormulaSvg> strut_baseline(double width_pt, const EngineFrame& strut);

// One diagnostic of the engine.
struct EngineDiagnostic {
    std::string severity;  // "error" or "warning"
    std::string message;
    std::string path;  // the source file it points into
};

// What one compilation of the render template gave.
struct TypesetCompilation {
    std::vector<EngineDiagnostic> warnings;
    std::optional<std::vector<EngineDiagnostic>> errors;  // set when it failed
    std::size_t pages = 0;
    std::optional<EngineFrame> formula;  // absent when the formula box was not found
    std::optional<EngineFrame> strut;
    std::string svg;  // the formula frame exported as SVG
};

// Steps after the compilation: the font warnings, the compiler's failure, the
// page count, the formula frame, its ink and the strut fallback.
Result<FormulaSvg> finish_typeset_formula(const TypesetCompilation& compiled, std::string_view math_family,
                                          std::string_view calligraphic_family);

// The LaTeX of one formula (delimiters removed) as the engine's markup, or
// the parser's message; non-ASCII characters are read as `code_page` stores
// them.
Result<std::string> latex_to_typst_markup(std::string_view latex, const math::SourceCodePage& code_page);

// The whole path, with the fonts, engines and helpers that `helpers` keeps.
Result<FormulaSvg> render_typeset_formula(std::string_view latex, double font_size_pt, bool display,
                                          const FormulaFonts& fonts, FormulaHelpers& helpers);

}  // namespace dorvel::wmf
