// Subfigure grids: the layout tables of figures with subfigures become plain.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void format_subfigure_grids(std::vector<XmlNode>& /*document*/, std::vector<XmlNode>& /*styles*/) {}

}  // namespace dorvel::docx
