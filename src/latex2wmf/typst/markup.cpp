#include "dorvel/latex2wmf/typeset.hpp"
#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/parser/parser.hpp"
#include "typst/printer.hpp"

namespace dorvel::wmf {

Result<std::string> latex_to_typst_markup(std::string_view latex) {
    // Parsed as the MTEF writer parses it, with the code page of the stored
    // TeX source, so the preview shows what the equation object holds.
    static const math::CodePageEncoder encoder;
    DORVEL_TRY(tree, math::parse_equation(latex, encoder));
    return typst::Printer().print(tree);
}

}  // namespace dorvel::wmf
