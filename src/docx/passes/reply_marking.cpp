// Reply letters: captions and ordinary tables in blue italics, equation
// explanations ("Para Where") in blue. The styles carry the marking, and the
// caption paragraphs' runs and every run of an ordinary table carry it
// directly as well.
#include <algorithm>
#include <string>

#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kReplyColor = "0000FF";

std::string style_name(const XmlNode& style) {
    const XmlNode* name = style.first_child("w:name");
    const std::string* value = name != nullptr ? name->attr("w:val") : nullptr;
    return value != nullptr ? *value : std::string();
}

bool is_caption_style_name(std::string_view name) {
    return name == "caption" || name.find("Caption") != std::string_view::npos ||
           name.find("题注") != std::string_view::npos;
}

// Blue italics in the element's run properties (a style's or a run's).
void mark_blue_italic(XmlNode& element) {
    XmlNode& properties = ensure_child_ordered(element, "w:rPr");
    set_attr(ensure_child_ordered(properties, "w:color"), "w:val", kReplyColor);
    ensure_child_ordered(properties, "w:i").remove_attr("w:val");
}

void mark_runs_blue_italic(XmlNode& subtree) {
    for_each_element(subtree, [](XmlNode& e) {
        if (e.name == "w:r") mark_blue_italic(e);
    });
}

void mark_caption_paragraphs(XmlNode& document, const std::vector<std::string>& caption_style_ids) {
    for_each_element(document, [&](XmlNode& e) {
        if (e.name != "w:p") return;
        const auto style = paragraph_style_id(e.children);
        if (!style ||
            std::find(caption_style_ids.begin(), caption_style_ids.end(), *style) == caption_style_ids.end()) {
            return;
        }
        for (auto& run : e.children) {
            if (run.is_element("w:r")) mark_blue_italic(run);
        }
    });
}

void mark_reply_tables(XmlNode& document) {
    // Marking only adds run properties, never tables or rows, so the walk
    // may mark a table's runs while it visits the table itself.
    for_each_element(document, [](XmlNode& e) {
        if (e.name == "w:tbl" && !is_equation_layout_table(e)) mark_runs_blue_italic(e);
    });
}

}  // namespace

void mark_reply_captions_and_tables(XmlNode& document, XmlNode& styles) {
    std::vector<std::string> caption_ids;
    for (auto& style : styles.children) {
        if (!style.is_element()) continue;
        const std::string name = style_name(style);
        if (is_caption_style_name(name)) {
            const std::string* id = style.attr("w:styleId");
            caption_ids.push_back(id != nullptr ? *id : std::string());
            mark_blue_italic(style);
        }
        if (name == "Para Where") {
            set_attr(ensure_child_ordered(ensure_child_ordered(style, "w:rPr"), "w:color"), "w:val", kReplyColor);
        }
    }
    mark_caption_paragraphs(document, caption_ids);
    mark_reply_tables(document);
}

}  // namespace dorvel::docx
