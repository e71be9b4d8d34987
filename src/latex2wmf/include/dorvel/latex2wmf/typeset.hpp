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
#include "dorvel/latex2wmf/svg_backend.hpp"

namespace dorvel::wmf {

// The default math fonts of the settings.
inline constexpr std::string_view kDefaultMathFont = "XITS Math";
inline constexpr std::string_view kDefaultCalligraphicFont = "New Computer Modern Math";

// Serif Chinese families that equations fall back on for characters the
// math font lacks, in order.
inline constexpr std::string_view kEquationFallbackFamilies[] = {
    "Noto Serif SC", "Noto Serif CJK SC", "Source Han Serif SC", "SimSun", "Songti SC", "STSong"};

// ---- math fonts ----

// One configured font value resolved: a family name, or a font file with the
// family of its first face that has an OpenType MATH table.
struct MathFontChoice {
    std::string family;
    std::size_t faces = 0;  // faces parsed from the file; 0 for a family name
    std::shared_ptr<const std::string> file_data;  // the whole file; none for a family
};

// The family of each face of a font file (a collection has several), and
// whether it carries an OpenType MATH table; faces that do not parse are
// left out.
struct FontFace {
    std::string family;
    bool has_math_table = false;
};
std::vector<FontFace> parse_font_faces(std::string_view data);

// A value names a font file when such a file exists, when it holds "/" or
// "\", or when its extension is otf, ttf, ttc or otc; else it is a family
// name and nothing is read. A file is read and parsed once per process: the
// "[latex2wmf] math font file=..." line is written to standard error the
// first time only.
Result<MathFontChoice> load_math_font(std::string_view value);

struct ResolvedMathFonts {
    MathFontChoice math;
    MathFontChoice calligraphic;
};
// Both values resolved; a calligraphic value equal to the math value shares
// its resolution. Two different files whose families are equal fail.
Result<ResolvedMathFonts> resolve_math_fonts(const FormulaFonts& fonts);

// An engine configuration: the default one, or one whose catalog starts with
// the faces of font files (distinct data, math file first).
struct TypesetEngine {
    std::string key;  // "default", or the SHA-256 of the files' digests
    std::vector<std::shared_ptr<const std::string>> font_files;
};

// The shared engine for the two choices. The default engine is made once per
// process; up to four engines for font files are kept, the least recently
// used dropped first. Making one writes the line
// "[latex2wmf] initializing cached typesetting engine and font catalog".
std::shared_ptr<const TypesetEngine> engine_for_fonts(const MathFontChoice& math, const MathFontChoice& calligraphic);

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
    std::string path;      // the source file it points into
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
// the parser's message.
Result<std::string> latex_to_typst_markup(std::string_view latex);

// The whole path, with the engines this program is built with.
Result<FormulaSvg> render_typeset_formula(std::string_view latex, double font_size_pt, bool display,
                                          const FormulaFonts& fonts);

}  // namespace dorvel::wmf
