// The "Table Text" paragraph style that table cells use.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void ensure_table_text_style(XmlNode& /*styles*/) {}

}  // namespace dorvel::docx
