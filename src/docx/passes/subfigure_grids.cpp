// Subfigure grids: the table that lays out a figure's subfigures (the body
// element right before an "Image Caption" paragraph) becomes invisible
// layout: the default table style, no band look, no inner cell margins, and
// its nested row tables at full width.
#include <array>
#include <string>

#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

// The table style marked default, else the one named "Normal Table".
std::string default_table_style_id(const std::vector<XmlNode>& styles) {
    auto is_table_style = [](const XmlNode& s) {
        const std::string* type = s.attr("w:type");
        return s.is_element("w:style") && type != nullptr && *type == "table";
    };
    const XmlNode* found = nullptr;
    for (const auto& style : styles) {
        const std::string* is_default = style.attr("w:default");
        if (is_table_style(style) && is_default != nullptr && *is_default == "1") {
            found = &style;
            break;
        }
    }
    if (found == nullptr) {
        for (const auto& style : styles) {
            if (!is_table_style(style)) continue;
            const XmlNode* name = style.first_child("w:name");
            const std::string* value = name != nullptr ? name->attr("w:val") : nullptr;
            if (value != nullptr && *value == "Normal Table") {
                found = &style;
                break;
            }
        }
    }
    const std::string* id = found != nullptr ? found->attr("w:styleId") : nullptr;
    return id != nullptr ? *id : "TableNormal";
}

constexpr std::array<CellMargin, 4> kNoCellMargins = {{{"top", 0}, {"left", 0}, {"bottom", 0}, {"right", 0}}};

void format_subfigure_grid(XmlNode& table, std::string_view table_style_id) {
    XmlNode& properties = ensure_child_ordered(table, "w:tblPr");
    remove_children(properties, "w:tblStyle");
    properties.children.insert(properties.children.begin(), new_element("w:tblStyle", {{"w:val", table_style_id}}));
    remove_children(properties, "w:tblLook");
    set_table_cell_margins(table, kNoCellMargins);
    for (auto& row : table.children) {
        if (!row.is_element("w:tr")) continue;
        for (auto& cell : row.children) {
            if (!cell.is_element("w:tc")) continue;
            for (auto& nested : cell.children) {
                if (!nested.is_element("w:tbl")) continue;
                format_subfigure_grid(nested, table_style_id);
                XmlNode& nested_properties = ensure_child_ordered(nested, "w:tblPr");
                set_attr(ensure_child_ordered(nested_properties, "w:tblLayout"), "w:type", "autofit");
                XmlNode& width = ensure_child_ordered(nested_properties, "w:tblW");
                set_attr(width, "w:type", "pct");
                set_attr(width, "w:w", "5000");
            }
        }
    }
}

}  // namespace

void format_subfigure_grids(std::vector<XmlNode>& document, std::vector<XmlNode>& styles) {
    const std::string table_style = default_table_style_id(styles);
    const std::string caption_style = style_id_for_name(styles, "Image Caption", "ImageCaption");
    XmlNode* body = find_body(document);
    if (body == nullptr || body->children.size() < 2) return;
    std::vector<std::size_t> grids;
    for (std::size_t i = 1; i < body->children.size(); ++i) {
        const XmlNode& child = body->children[i];
        if (!child.is_element("w:p")) continue;
        const auto style = paragraph_style_id(child.children);
        if (style && *style == caption_style) grids.push_back(i - 1);
    }
    for (std::size_t position : grids) {
        XmlNode& candidate = body->children[position];
        if (candidate.is_element("w:tbl")) format_subfigure_grid(candidate, table_style);
    }
}

}  // namespace dorvel::docx
