// How the layout engines reach the formula helpers.
#pragma once

#include <string_view>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/formula_helpers.hpp"
#include "dorvel/latex2wmf/math_fonts.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "helper/formula_helper.hpp"

namespace dorvel::wmf {

// One compilation of the render template in one of the helpers.
Result<TypesetCompilation> compile_typeset_formula(FormulaHelperPool& pool, std::string_view markup,
                                                   double font_size_pt, const TypesetEngine& engine,
                                                   std::string_view math_family, std::string_view calligraphic_family);

// The TeX-style layout in one of the helpers: the engine's rejection as the
// error message, any other failure under kTexLayoutEngineFailure.
Result<TexLayoutBox> run_tex_layout(FormulaHelpers& helpers, std::string_view latex, double font_size_pt,
                                    MathStyle style);

}  // namespace dorvel::wmf
