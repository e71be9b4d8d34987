// The rule under a table's head when the head has more than one row. The
// table style draws that rule as the bottom border of its first row (its
// "firstRow" conditional formatting), which Word and LibreOffice apply to
// the first row only: under a head of two rows (a head cell spanning both,
// sub-headings below a spanning heading) the rule would fall between them.
// The rule moves under the last header row as direct cell borders.
#include <cstdlib>

#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

bool on_value(const std::string* value) {
    return value == nullptr || !(*value == "0" || *value == "false" || *value == "off");
}

bool is_header_row(const XmlNode& row) {
    const XmlNode* properties = row.first_child("w:trPr");
    const XmlNode* header = properties != nullptr ? properties->first_child("w:tblHeader") : nullptr;
    return header != nullptr && on_value(header->attr("w:val"));
}

// Whether the table asks for its style's first-row formatting.
bool uses_first_row_look(const XmlNode& properties) {
    const XmlNode* look = properties.first_child("w:tblLook");
    if (look == nullptr) return false;
    if (const std::string* first_row = look->attr("w:firstRow")) return *first_row == "1" || *first_row == "true";
    const std::string* bits = look->attr("w:val");
    return bits != nullptr && (std::strtoul(bits->c_str(), nullptr, 16) & 0x0020u) != 0;
}

const XmlNode* find_table_style(std::span<const XmlNode> styles, std::string_view id) {
    for (const XmlNode& style : styles) {
        const std::string* style_id = style.is_element("w:style") ? style.attr("w:styleId") : nullptr;
        if (style_id != nullptr && *style_id == id) return &style;
    }
    return nullptr;
}

// The bottom border the table's style (or a style it is based on) gives
// the cells of its first row, or null.
const XmlNode* first_row_rule(const XmlNode& properties, std::span<const XmlNode> styles) {
    const XmlNode* style_ref = properties.first_child("w:tblStyle");
    const std::string* id = style_ref != nullptr ? style_ref->attr("w:val") : nullptr;
    // A few levels of basedOn; a loop of styles ends there too.
    for (int depth = 0; id != nullptr && depth < 8; ++depth) {
        const XmlNode* style = find_table_style(styles, *id);
        if (style == nullptr) return nullptr;
        for (const XmlNode& conditional : style->children) {
            const std::string* type = conditional.is_element("w:tblStylePr") ? conditional.attr("w:type") : nullptr;
            if (type == nullptr || *type != "firstRow") continue;
            const XmlNode* cell = conditional.first_child("w:tcPr");
            const XmlNode* borders = cell != nullptr ? cell->first_child("w:tcBorders") : nullptr;
            if (const XmlNode* bottom = borders != nullptr ? borders->first_child("w:bottom") : nullptr) return bottom;
        }
        const XmlNode* based_on = style->first_child("w:basedOn");
        id = based_on != nullptr ? based_on->attr("w:val") : nullptr;
    }
    return nullptr;
}

void set_bottom_border(XmlNode& row, const XmlNode& border) {
    for (XmlNode& cell : row.children) {
        if (!cell.is_element("w:tc")) continue;
        XmlNode& borders = ensure_child_ordered(ensure_child_ordered(cell, "w:tcPr"), "w:tcBorders");
        ensure_child_ordered(borders, "w:bottom") = border;
    }
}

}  // namespace

void rule_below_header_rows(std::vector<XmlNode>& document, std::span<const XmlNode> styles) {
    XmlNode* body = find_body(document);
    if (body == nullptr) return;
    XmlNode nil_border = new_element("w:bottom", {{"w:val", "nil"}});
    for (XmlNode& table : body->children) {
        if (!table.is_element("w:tbl") || is_equation_layout_table(table)) continue;
        const XmlNode* properties = table.first_child("w:tblPr");
        if (properties == nullptr || !uses_first_row_look(*properties)) continue;
        std::vector<XmlNode*> head;
        for (XmlNode& row : table.children) {
            if (!row.is_element("w:tr")) continue;
            if (!is_header_row(row)) break;
            head.push_back(&row);
        }
        if (head.size() < 2) continue;
        const XmlNode* rule = first_row_rule(*properties, styles);
        if (rule == nullptr) continue;
        XmlNode bottom = *rule;
        for (std::size_t i = 0; i + 1 < head.size(); ++i) set_bottom_border(*head[i], nil_border);
        set_bottom_border(*head.back(), bottom);
    }
}

}  // namespace dorvel::docx
