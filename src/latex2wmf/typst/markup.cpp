#include "dorvel/latex2wmf/typeset.hpp"
#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/parser/parser.hpp"
#include "typst/printer.hpp"

namespace dorvel::wmf {

Result<std::string> latex_to_typst_markup(std::string_view latex, const math::SourceCodePage& code_page) {
    // Parsed as the MTEF writer parses it, with the code page of the stored
    // TeX source, so the preview shows what the equation object holds.
    const math::CodePageEncoder encoder(code_page);
    DORVEL_TRY(tree, math::parse_equation(latex, encoder));
    return typst::Printer(code_page.encoding()).print(tree);
}

}  // namespace dorvel::wmf
