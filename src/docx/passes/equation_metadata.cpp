// Equation markers: revised equations in red, marker paragraphs removed.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void apply_equation_metadata(XmlNode& /*document*/) {}

}  // namespace dorvel::docx
