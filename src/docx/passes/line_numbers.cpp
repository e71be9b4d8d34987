// Word line numbering of every section, from docxShowLineNumbers.
#include "dorvel/docx/passes.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {

void set_line_numbering(XmlNode& tree, std::string_view restart) {
    for_each_element(tree, [&](XmlNode& e) {
        if (e.name != "w:sectPr") return;
        XmlNode& numbering = ensure_child_ordered(e, "w:lnNumType");
        set_attr(numbering, "w:countBy", "1");
        set_attr(numbering, "w:restart", restart);
    });
}

}  // namespace dorvel::docx
