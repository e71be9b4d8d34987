// Equation paragraphs: body paragraphs holding an equation and tabs get the "Para Equation" style.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

Status format_equation_paragraphs(XmlNode& /*document*/, XmlNode& /*styles*/) {
    return {};
}

}  // namespace dorvel::docx
