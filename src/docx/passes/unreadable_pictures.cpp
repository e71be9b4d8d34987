// Pictures whose bytes are no picture. The engine embeds whatever file an
// image names: a text saved as "figure.png" (or an HTML error page saved
// by a browser) becomes a media part Word shows as a broken frame. Such a
// picture is replaced by its description, as the engine does for a
// picture it cannot find, and the media part goes with its relationship.
// The build has warned of it already, naming the manuscript's line.
#include <set>

#include "dorvel/core/input_checks.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kRelationshipsPart = "word/_rels/document.xml.rels";
constexpr std::string_view kImageRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// The image relationships of the main document whose media part is no
// picture, and their parts.
struct Unreadable {
    std::set<std::string> ids;
    std::set<std::string> parts;
};

Unreadable unreadable_images(const DocxPackage& package, const XmlNode& relationships) {
    Unreadable found;
    for (const XmlNode& r : relationships.children) {
        const std::string* id = r.is_element("Relationship") ? r.attr("Id") : nullptr;
        const std::string* type = id != nullptr ? r.attr("Type") : nullptr;
        const std::string* target = type != nullptr && *type == kImageRelType ? r.attr("Target") : nullptr;
        const std::string* mode = r.attr("TargetMode");
        if (target == nullptr || (mode != nullptr && *mode == "External")) continue;
        const std::string part = target->starts_with('/') ? target->substr(1) : "word/" + *target;
        const std::string* bytes = package.find(part);
        if (bytes == nullptr) continue;
        if (core::unreadable_picture_reason(part, *bytes)) {
            found.ids.insert(*id);
            found.parts.insert(part);
        }
    }
    return found;
}

// The relationship a drawing shows, from its blip.
const std::string* drawing_image_id(const XmlNode& drawing) {
    const XmlNode* blip = find_first_element(drawing, "a:blip");
    return blip != nullptr ? blip->attr("r:embed") : nullptr;
}

std::string drawing_description(const XmlNode& drawing) {
    const XmlNode* properties = find_first_element(drawing, "wp:docPr");
    const std::string* description = properties != nullptr ? properties->attr("descr") : nullptr;
    return description != nullptr ? *description : std::string();
}

// Each drawing of a run that shows one of `ids` becomes the text of its
// description (nothing when it has none).
void replace_drawings(XmlNode& node, const std::set<std::string>& ids) {
    for (XmlNode& child : node.children) {
        if (!child.is_element()) continue;
        if (!child.is_element("w:drawing")) {
            replace_drawings(child, ids);
            continue;
        }
        const std::string* id = drawing_image_id(child);
        if (id == nullptr || !ids.contains(*id)) continue;
        XmlNode text = new_element("w:t", {{"xml:space", "preserve"}});
        text.children.push_back(XmlNode::text_node(drawing_description(child)));
        child = std::move(text);
    }
}

// Whether a relationships part other than the main document's names the
// media file (a header or a note showing the same picture keeps it).
bool named_elsewhere(const DocxPackage& package, std::string_view part) {
    const std::string_view file = part.substr(part.rfind('/') + 1);
    for (const auto& [name, bytes] : package.parts()) {
        if (name != kRelationshipsPart && name.ends_with(".rels") && bytes.find(file) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

Status replace_unreadable_pictures(DocxPackage& package, XmlNode& document) {
    if (!package.contains(kRelationshipsPart)) return {};
    DORVEL_TRY(relationships, parse_docx_part(package, kRelationshipsPart));
    const Unreadable found = unreadable_images(package, relationships);
    if (found.ids.empty()) return {};
    replace_drawings(document, found.ids);
    std::erase_if(relationships.children, [&](const XmlNode& r) {
        const std::string* id = r.is_element("Relationship") ? r.attr("Id") : nullptr;
        return id != nullptr && found.ids.contains(*id);
    });
    replace_docx_part(package, kRelationshipsPart, relationships);
    for (const std::string& part : found.parts) {
        if (!named_elsewhere(package, part)) package.erase(part);
    }
    return {};
}

}  // namespace dorvel::docx
