// Table helpers shared by the table passes, the marker pass, the equation
// layout pass and reply marking.
#include <algorithm>
#include <string>

#include "dorvel/core/regex.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/generated/marker_format.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

// The text of the table's "w:t" elements without the lines of the hidden
// LaTeX markers that MathType conversion puts before equations.
std::string equation_label_text(const XmlNode& table) {
    std::string all;
    collect_text(table, all);
    std::string label;
    std::string_view rest = all;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        if (!line.starts_with(kMarkerPrefix)) label += line;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return label;
}

}  // namespace

bool is_equation_layout_table(const XmlNode& table) {
    // The shape first: it looks at a few children, where the search for
    // math walks every cell of a data table.
    const auto rows = std::count_if(table.children.begin(), table.children.end(),
                                    [](const XmlNode& c) { return c.is_element("w:tr"); });
    if (rows != 1) return false;
    const XmlNode* grid = table.first_child("w:tblGrid");
    if (grid == nullptr) return false;
    const auto columns = std::count_if(grid->children.begin(), grid->children.end(),
                                       [](const XmlNode& c) { return c.is_element("w:gridCol"); });
    if (columns < 3) return false;
    if (!contains_element(table, "m:oMath", "m:oMathPara")) return false;
    // Numbers such as "(2)", "(2.1)", "（3）", "(IV)" or "【5】"; "(3a)" is prose.
    static const core::Regex kLabel =
        core::Regex::must_compile(R"(^[\s\t\r\n()（）\[\]【】0-9ivxlcdmIVXLCDM.\-–—]*$)", "equation number label");
    return kLabel.full_match(equation_label_text(table));
}

void set_table_cell_margins(XmlNode& table, std::span<const CellMargin> margins) {
    XmlNode& properties = ensure_child_ordered(table, "w:tblPr");
    XmlNode& cell_margins = ensure_child_ordered(properties, "w:tblCellMar");
    for (const CellMargin& margin : margins) {
        const std::string name = "w:" + std::string(margin.side);
        // A fresh element, so no attribute of an older one survives.
        remove_children(cell_margins, name);
        XmlNode& side = ensure_child_ordered(cell_margins, name);
        set_attr_i64(side, "w:w", margin.twips);
        set_attr(side, "w:type", "dxa");
    }
}

std::string style_id_for_name(std::span<const XmlNode> styles, std::string_view name, std::string_view fallback) {
    const auto index = find_style_index(styles, name);
    if (!index) return std::string(fallback);
    const std::string* id = styles[*index].attr("w:styleId");
    return id != nullptr ? *id : std::string(fallback);
}

XmlNode* find_body(std::vector<XmlNode>& document) {
    for (auto& child : document) {
        if (child.is_element("w:body")) return &child;
    }
    return nullptr;
}

}  // namespace dorvel::docx
