// Cell paragraphs of ordinary tables get "Table Text" in place of "Compact".
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void replace_compact_style(std::vector<XmlNode>& /*document*/, std::vector<XmlNode>& /*styles*/) {}

}  // namespace dorvel::docx
