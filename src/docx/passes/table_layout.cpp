// Ordinary tables at the full text width, centred, with automatic column fitting.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void normalize_table_layout(std::vector<XmlNode>& /*document*/) {}

}  // namespace dorvel::docx
