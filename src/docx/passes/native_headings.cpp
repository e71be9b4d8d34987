// Native heading numbering: headings marked by the cross-reference filter become a Word multilevel list.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

Status apply_native_heading_numbering(DocxPackage& /*package*/, XmlNode& /*document*/, std::vector<XmlNode>& /*styles*/) {
    return {};
}

}  // namespace dorvel::docx
