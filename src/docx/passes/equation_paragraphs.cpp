// Equations in ordinary body paragraphs (tab, equation, tab, number) take the
// "Para Equation" style, whose centre and right tab stops are computed from
// the first section's page geometry; tab stops the style would inherit from
// Body Text and its bases are cleared.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dorvel/core/number_text.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

// A null element, a missing attribute and text that does not parse as an integer all give nullopt,
// so callers can pass the result of first_child unchecked and choose their own default.
std::optional<std::int64_t> integer_attr(const XmlNode* element, std::string_view name) {
    const std::string* value = element != nullptr ? element->attr(name) : nullptr;
    if (value == nullptr) return std::nullopt;
    auto parsed = core::parse_decimal_i64(*value);
    return parsed.ok() ? std::optional(*parsed) : std::nullopt;
}

// The tab positions of a style and the styles it is based on.
std::set<std::int64_t> inherited_tab_positions(const XmlNode& styles, std::string id) {
    // Being a set, it merges a position that several styles share, so the rewritten style clears
    // each one once, in ascending order.
    std::set<std::int64_t> positions;
    std::set<std::string> visited;
    // The insert doubles as the cycle guard: if A is based on B and B on A, the second visit to A
    // fails to insert and the walk ends.
    while (visited.insert(id).second) {
        const XmlNode* style = nullptr;
        for (const auto& child : styles.children) {
            const std::string* child_id = child.is_element() ? child.attr("w:styleId") : nullptr;
            if (child_id != nullptr && *child_id == id) {
                style = &child;
                break;
            }
        }
        // An id that no style carries ends the chain; the positions gathered so far still count.
        if (style == nullptr) break;
        const XmlNode* properties = style->first_child("w:pPr");
        const XmlNode* tabs = properties != nullptr ? properties->first_child("w:tabs") : nullptr;
        if (tabs != nullptr) {
            for (const auto& tab : tabs->children) {
                if (!tab.is_element("w:tab")) continue;
                // The kind of tab is not looked at, so a position that a style itself clears is
                // collected too. A tab without a readable position is skipped.
                if (auto pos = integer_attr(&tab, "w:pos")) positions.insert(*pos);
            }
        }
        const XmlNode* based_on = style->first_child("w:basedOn");
        const std::string* next = based_on != nullptr ? based_on->attr("w:val") : nullptr;
        if (next == nullptr) break;
        id = *next;
    }
    return positions;
}

XmlNode new_tab(std::string_view kind, std::int64_t position) {
    XmlNode tab = new_element("w:tab", {{"w:val", kind}});
    set_attr_i64(tab, "w:pos", position);
    return tab;
}

// Rebuilds the tabs and overwrites the listed settings, leaving the style's other properties
// alone. It works the same on a freshly created style and on one the reference document already
// had.
void rewrite_equation_style(XmlNode& style, const std::string& base_id, const std::set<std::int64_t>& inherited,
                            std::int64_t center, std::int64_t right) {
    set_attr(ensure_child_ordered(style, "w:basedOn"), "w:val", base_id);
    XmlNode& properties = ensure_child_ordered(style, "w:pPr");
    // Old stops go first; otherwise they would stay beside the new ones and shift what each tab
    // character reaches.
    remove_children(properties, "w:tabs");
    XmlNode& tabs = ensure_child_ordered(properties, "w:tabs");
    for (std::int64_t position : inherited) {
        // A position that is also a new stop must not be cleared as well. With centre 4873, right
        // 9746 and inherited 4153, 8306 and 9746, only 4153 and 8306 get a clear entry.
        if (position != center && position != right) tabs.children.push_back(new_tab("clear", position));
    }
    tabs.children.push_back(new_tab("center", center));
    tabs.children.push_back(new_tab("right", right));
    set_attr(ensure_child_ordered(properties, "w:textAlignment"), "w:val", "center");
    XmlNode& spacing = ensure_child_ordered(properties, "w:spacing");
    // With the "auto" rule the line value counts 240ths of a line, so 240 is single spacing;
    // afterLines counts hundredths, so 50 is half a line.
    set_attr(spacing, "w:line", "240");
    set_attr(spacing, "w:lineRule", "auto");
    set_attr(spacing, "w:afterLines", "50");
    set_attr(spacing, "w:afterAutospacing", "0");
    spacing.remove_attr("w:after");
    remove_children(style, "w:semiHidden");
    // w:qFormat without a value means on, so removing w:val also undoes an explicit "0".
    ensure_child_ordered(style, "w:qFormat").remove_attr("w:val");
}

// The raw OpenXML of an equation template opens the paragraph with a w:pPr of
// its own after the one Pandoc writes; Word reads a paragraph with two as
// damaged, so the later ones are folded into the first, whose settings win.
void fold_paragraph_properties(XmlNode& paragraph) {
    std::vector<XmlNode> extra;
    bool seen = false;
    std::erase_if(paragraph.children, [&](XmlNode& child) {
        if (!child.is_element("w:pPr")) return false;
        // The assignment yields true, so its negation returns false and keeps the first w:pPr;
        // each later one is moved out and erased.
        if (!seen) return !(seen = true);
        extra.push_back(std::move(child));
        return true;
    });
    if (extra.empty()) return;
    // Looked up only after the erase, which shifts the children. It cannot be null: something in
    // extra means that a first w:pPr was kept.
    XmlNode& properties = *paragraph.first_child("w:pPr");
    for (XmlNode& more : extra) {
        for (XmlNode& setting : more.children) {
            // Settings are compared by element name and taken whole: a w:spacing in the first
            // w:pPr shuts out a later one even if their attributes differ. Among the later ones
            // the earliest wins.
            if (setting.is_element() && properties.first_child(setting.name) == nullptr) {
                ensure_child_ordered(properties, setting.name) = std::move(setting);
            }
        }
    }
}

void restyle_paragraph(XmlNode& paragraph, const std::string& style_id) {
    // Folding comes first, so that the removals below also reach settings that stood in a second
    // w:pPr.
    fold_paragraph_properties(paragraph);
    XmlNode& properties = ensure_child_ordered(paragraph, "w:pPr");
    set_attr(ensure_child_ordered(properties, "w:pStyle"), "w:val", style_id);
    // Direct formatting overrides the style in Word, so alignment, tabs and the spacing attributes
    // that the style sets must leave the paragraph. Other spacing, such as w:before, stays.
    remove_children(properties, "w:textAlignment");
    remove_children(properties, "w:tabs");
    XmlNode* spacing = properties.first_child("w:spacing");
    if (spacing == nullptr) return;
    for (std::string_view name : {"w:after", "w:afterLines", "w:afterAutospacing", "w:line", "w:lineRule"}) {
        spacing->remove_attr(name);
    }
    if (spacing->attributes.empty() && spacing->children.empty()) remove_children(properties, "w:spacing");
}

// An "o:OLEObject" whose ProgID begins "Equation." or names MathType.
bool contains_mathtype_object(const XmlNode& subtree) {
    bool found = false;
    for_each_element(subtree, [&](const XmlNode& e) {
        // Once an object is found, later elements return at once and cannot reset the result.
        if (found || e.name != "o:OLEObject") return;
        const std::string* prog_id = e.attr("ProgID");
        found =
            prog_id != nullptr && (prog_id->starts_with("Equation.") || prog_id->find("MathType") != std::string::npos);
    });
    return found;
}

}  // namespace

// Looks only at direct children of the body, so paragraphs inside tables are not listed. The
// indices ascend and hold only until a body child is added or removed.
std::vector<std::size_t> equation_paragraph_indices(const std::vector<XmlNode>& body) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const XmlNode& paragraph = body[i];
        if (!paragraph.is_element("w:p")) continue;
        const auto style = paragraph_style_id(paragraph.children);
        // In WordprocessingML "w:tab" names both a tab character in a run and a tab stop, so
        // either counts. The style test also admits a paragraph whose stops come from the style
        // alone.
        const bool tabbed = contains_element(paragraph, "w:tab") || contains_element(paragraph, "w:tabs") ||
                            (style && *style == "ParaEquation");
        if (!tabbed) continue;
        if (contains_element(paragraph, "m:oMath") || contains_element(paragraph, "m:oMathPara") ||
            contains_mathtype_object(paragraph)) {
            indices.push_back(i);
        }
    }
    return indices;
}

std::optional<SectionDimensions> section_dimensions(const XmlNode& document) {
    const XmlNode* section = find_first_element(document, "w:sectPr");
    if (section == nullptr) return std::nullopt;
    const XmlNode* size = section->first_child("w:pgSz");
    const XmlNode* margins = section->first_child("w:pgMar");
    // Each value falls back on its own when its element or attribute is missing or unreadable.
    // With all three defaults the text width is 11906 - 1080 - 1080 = 9746.
    return SectionDimensions{integer_attr(size, "w:w").value_or(11906), integer_attr(margins, "w:left").value_or(1080),
                             integer_attr(margins, "w:right").value_or(1080)};
}

// Both checks for "nothing to do" and all the errors come before the first change, so a failed
// call leaves the document and the styles as they were.
Status format_equation_paragraphs(XmlNode& document, XmlNode& styles) {
    XmlNode* body = document.first_child("w:body");
    if (body == nullptr) return {};
    const std::vector<std::size_t> paragraphs = equation_paragraph_indices(body->children);
    if (paragraphs.empty()) return {};

    auto base = find_style_index(styles.children, "Body Text");
    if (!base) base = find_style_index(styles.children, "正文文本");
    if (!base) return Error("Neither 'Body Text' nor '正文文本' style was found");
    const std::string* base_attr = styles.children[*base].attr("w:styleId");
    // Copied rather than pointed to, because adding the new style below may reallocate the vector
    // that holds the attribute.
    const std::string base_id = base_attr != nullptr ? *base_attr : "BodyText";
    const std::set<std::int64_t> inherited = inherited_tab_positions(styles, base_id);

    const auto dimensions = section_dimensions(document);
    if (!dimensions) return Error("DOCX section dimensions are required for equation tabs");
    std::int64_t margins = 0;
    std::int64_t width = 0;
    // The numbers come from the file, and signed overflow is undefined in C++, so both steps are
    // checked before the width is used.
    if (__builtin_add_overflow(dimensions->margin_left, dimensions->margin_right, &margins) ||
        __builtin_sub_overflow(dimensions->page_width, margins, &width) || width <= 0) {
        return Error("DOCX margins leave no equation width");
    }
    // An exact half goes to the even neighbour: a width of 9745 gives 4872, and 9747 gives 4874.
    const std::int64_t center = round_half_even_saturating(static_cast<double>(width) * 0.5);

    auto index = find_style_index(styles.children, "Para Equation");
    if (!index) {
        XmlNode style =
            new_element("w:style", {{"w:type", "paragraph"}, {"w:customStyle", "1"}, {"w:styleId", "ParaEquation"}});
        style.children.push_back(new_element("w:name", {{"w:val", "Para Equation"}}));
        styles.children.push_back(std::move(style));
        index = styles.children.size() - 1;
    }
    // The reference is taken after the push_back above, which could have invalidated an earlier
    // one.
    XmlNode& style = styles.children[*index];
    const std::string* style_attr = style.attr("w:styleId");
    const std::string style_id = style_attr != nullptr ? *style_attr : "ParaEquation";
    // Tab positions count from the left text margin, so the full text width is itself the right
    // stop.
    rewrite_equation_style(style, base_id, inherited, center, width);

    // The indices still fit: only styles has changed since they were collected, and restyling a
    // paragraph alters its own children, not the body's.
    for (std::size_t position : paragraphs) restyle_paragraph(body->children[position], style_id);
    return {};
}

}  // namespace dorvel::docx
