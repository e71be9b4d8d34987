// The final check: Pandoc syntax that reached the document unrendered fails the build.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

Status check_unrendered_pandoc_syntax(const DocxPackage& /*package*/, const XmlNode& /*document*/) {
    return {};
}

}  // namespace dorvel::docx
