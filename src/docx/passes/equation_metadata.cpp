// Revised equations: a hidden "VQD_EQUATION_METADATA:" paragraph that the
// marker filter put before an equation's paragraph colours that equation's
// math red. Every such marker paragraph is removed, wherever it stands.
#include <optional>
#include <string>

#include "dorvel/core/json.hpp"
#include "dorvel/docx/generated/marker_format.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kEquationMarker = "VQD_EQUATION_METADATA:";

bool marks_revision(const core::MetadataValue& record) {
    const core::MetadataValue* revision = record.get("revision");
    if (revision == nullptr) return false;
    if (const auto flag = revision->as_bool()) return *flag;
    const std::string* text = revision->as_string();
    return text != nullptr && *text == "true";
}

// Red text for every math run ("m:r") of the subtree.
void color_math_runs(XmlNode& element) {
    for_each_element(element, [](XmlNode& e) {
        if (e.name != "m:r") return;
        XmlNode* properties = e.first_child("w:rPr");
        if (properties == nullptr) {
            auto at = e.children.begin();
            for (auto it = e.children.begin(); it != e.children.end(); ++it) {
                if (it->is_element("m:rPr")) {
                    at = it + 1;
                    break;
                }
            }
            properties = &*e.children.insert(at, XmlNode::element("w:rPr"));
        }
        set_attr(ensure_child_ordered(*properties, "w:color"), "w:val", "FF0000");
    });
}

// Walks the element's children: a marker paragraph sets the pending record,
// the next paragraph spends it.
void consume_equation_markers(XmlNode& element, std::optional<core::MetadataValue>& pending) {
    // Marker paragraphs are dropped in one compaction after the walk: a long
    // manuscript may hold thousands of them.
    std::vector<bool> marker;  // sized at the first marker: most elements hold none
    for (std::size_t i = 0; i < element.children.size(); ++i) {
        XmlNode& child = element.children[i];
        if (!child.is_element()) continue;
        if (child.name == "w:p") {
            if (text_starts_with(child, kEquationMarker)) {
                std::string text;
                collect_text(child, text);
                auto record = core::read_json(std::string_view(text).substr(kEquationMarker.size()));
                pending = record.ok() ? std::optional(std::move(record).value()) : std::nullopt;
                marker.resize(element.children.size(), false);
                marker[i] = true;
                continue;
            }
            // Only a pending record asks whether the paragraph holds math:
            // without one nothing below depends on it, and the search would
            // walk every paragraph of the document.
            if (pending) {
                const bool math = contains_element(child, "m:oMath", "m:oMathPara");
                // With MathType conversion on, a display equation's hidden
                // marker stands in a paragraph of its own before the
                // equation's: the record belongs to the equation after it.
                if (!math && text_starts_with(child, kMarkerPrefix)) continue;
                std::optional<core::MetadataValue> record = std::exchange(pending, std::nullopt);
                if (marks_revision(*record) && math) color_math_runs(child);
            }
        }
        consume_equation_markers(child, pending);
    }
    if (marker.empty()) return;
    std::size_t index = 0;
    std::erase_if(element.children, [&](const XmlNode&) { return marker[index++]; });
}

}  // namespace

void apply_equation_metadata(XmlNode& document) {
    std::optional<core::MetadataValue> pending;
    consume_equation_markers(document, pending);
}

}  // namespace dorvel::docx
