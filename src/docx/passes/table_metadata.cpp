// Table markers: each table's settings and revision colours, marker paragraphs removed.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void apply_table_metadata(std::vector<XmlNode>& /*document*/, const core::WarningSink& /*warn*/) {}

}  // namespace dorvel::docx
