// The layout engines this program is built with. The TeX-style layout
// engine and the math typesetting engine plug in here; until they are
// linked in, each path reports that it is unavailable.
#include "dorvel/latex2wmf/formula.hpp"

namespace dorvel::wmf {

const FormulaLayoutEngines& default_formula_layout_engines() {
    static const FormulaLayoutEngines engines{
        [](std::string_view, double, MathStyle) -> Result<TexLayoutBox> {
            return Error("the TeX-style layout engine is not built into this program");
        },
        [](std::string_view, double, bool, const FormulaFonts&) -> Result<FormulaSvg> {
            return Error("the typesetting engine is not built into this program");
        },
    };
    return engines;
}

}  // namespace dorvel::wmf
