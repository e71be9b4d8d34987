// Equation layout tables: the one-row tables that hold a display equation and its number.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void format_equation_layout_tables(std::vector<XmlNode>& /*document*/) {}

}  // namespace dorvel::docx
