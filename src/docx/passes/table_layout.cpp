// Every ordinary top-level table at the full text width, centred, with
// automatic column fitting (per-table settings of the manuscript come later
// and may override this).
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void normalize_table_layout(std::vector<XmlNode>& document) {
    XmlNode* body = find_body(document);
    if (body == nullptr) return;
    for (auto& table : body->children) {
        if (!table.is_element("w:tbl") || is_equation_layout_table(table)) continue;
        XmlNode& properties = ensure_child_ordered(table, "w:tblPr");
        set_attr(ensure_child_ordered(properties, "w:tblLayout"), "w:type", "autofit");
        XmlNode& width = ensure_child_ordered(properties, "w:tblW");
        set_attr(width, "w:type", "pct");
        set_attr(width, "w:w", "5000");
        set_attr(ensure_child_ordered(properties, "w:jc"), "w:val", "center");
    }
}

}  // namespace dorvel::docx
