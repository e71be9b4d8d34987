// How the layout engines reach the formula helper.
#pragma once

#include <filesystem>
#include <string_view>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "helper/formula_helper.hpp"

namespace dorvel::wmf {

// Replaces the helper the process would locate through its runtime; takes
// effect only before the first formula is laid out (tests and benchmarks).
void configure_formula_helper(FormulaHelperSettings settings);

// Where the built-in math fonts are: the folder the configured helper is
// given, DORVEL_MATH_FONT_DIR, else fonts/math under the resource root.
std::filesystem::path builtin_math_font_dir();

// How a helper with the script `main_js` runs: Node's flags and the
// variables set or removed for it, the same wherever the script lies.
FormulaHelperSettings helper_process_settings(const std::filesystem::path& main_js);

// The helper of the runtime this program carries (installing it when it is
// not installed yet): bin/formula-helper/main.js under the resource root, run
// by the node on PATH, its npm packages where dorvel finds the engine's.
Result<FormulaHelperSettings> runtime_helper_settings();

// One compilation of the render template in the helper.
Result<TypesetCompilation> compile_typeset_formula(std::string_view markup, double font_size_pt,
                                                    const TypesetEngine& engine, std::string_view math_family,
                                                    std::string_view calligraphic_family);

// The TeX-style layout in the helper: the engine's rejection as the error
// message, any other failure under kTexLayoutEngineFailure.
Result<TexLayoutBox> run_tex_layout(std::string_view latex, double font_size_pt, MathStyle style);

}  // namespace dorvel::wmf
