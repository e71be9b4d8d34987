// Reply marking: captions and tables of a reply letter in blue italics.
// Not built yet: the pass leaves the document as it is.
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void mark_reply_captions_and_tables(XmlNode& /*document*/, XmlNode& /*styles*/) {}

}  // namespace dorvel::docx
