// Cell paragraphs of ordinary top-level tables move from Pandoc's "Compact"
// style to "Table Text". Equation layout tables and nested tables keep theirs.
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void replace_compact_style(std::vector<XmlNode>& document, std::vector<XmlNode>& styles) {
    const std::string compact = style_id_for_name(styles, "Compact", "Compact");
    const std::string table_text = style_id_for_name(styles, "Table Text", "TableText");
    XmlNode* body = find_body(document);
    if (body == nullptr) return;
    for (auto& table : body->children) {
        if (!table.is_element("w:tbl") || is_equation_layout_table(table)) continue;
        for (auto& row : table.children) {
            if (!row.is_element("w:tr")) continue;
            for (auto& cell : row.children) {
                if (!cell.is_element("w:tc")) continue;
                for (auto& paragraph : cell.children) {
                    if (!paragraph.is_element("w:p")) continue;
                    const auto style = paragraph_style_id(paragraph.children);
                    if (!style || *style != compact) continue;
                    XmlNode& properties = ensure_child_ordered(paragraph, "w:pPr");
                    set_attr(ensure_child_ordered(properties, "w:pStyle"), "w:val", table_text);
                }
            }
        }
    }
}

}  // namespace dorvel::docx
