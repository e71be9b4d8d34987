// The "Table Text" paragraph style that cell paragraphs take instead of
// Pandoc's "Compact": based on the document's normal style, created with
// tight spacing when the reference document lacks it.
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {

void ensure_table_text_style(XmlNode& styles) {
    auto base_index = find_style_index(styles.children, "Normal");
    if (!base_index) base_index = find_style_index(styles.children, "正文");
    const std::string* base_attr = base_index ? styles.children[*base_index].attr("w:styleId") : nullptr;
    const std::string base_id = base_attr != nullptr ? *base_attr : "Normal";

    if (auto existing = find_style_index(styles.children, "Table Text")) {
        set_attr(ensure_child_ordered(styles.children[*existing], "w:basedOn"), "w:val", base_id);
        return;
    }
    XmlNode style =
        new_element("w:style", {{"w:type", "paragraph"}, {"w:customStyle", "1"}, {"w:styleId", "TableText"}});
    set_attr(ensure_child_ordered(style, "w:name"), "w:val", "Table Text");
    set_attr(ensure_child_ordered(style, "w:basedOn"), "w:val", base_id);
    set_attr(ensure_child_ordered(style, "w:uiPriority"), "w:val", "1");
    ensure_child_ordered(style, "w:qFormat");
    // 2.85 pt before and after, single line spacing.
    ensure_child_ordered(style, "w:pPr")
        .children.push_back(new_element(
            "w:spacing", {{"w:before", "57"}, {"w:after", "57"}, {"w:line", "240"}, {"w:lineRule", "auto"}}));
    styles.children.push_back(std::move(style));
}

}  // namespace dorvel::docx
