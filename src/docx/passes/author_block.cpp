// The author block: author line, affiliations and the correspondence footnote after the title.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

Status insert_author_block(DocxPackage& /*package*/, std::vector<XmlNode>& /*document*/, XmlNode& /*styles*/,
                           const core::MetadataValue& /*metadata*/) {
    return {};
}

}  // namespace dorvel::docx
