// PNG fallbacks for SVG pictures. Word 2016 and later draw the SVG of a
// picture from its "asvg:svgBlip" extension; Word 2013 and earlier,
// LibreOffice 7.4 and most converters draw only the picture of the blip's
// own r:embed, which Pandoc fills with a PNG it renders through a program.
// The engine cannot start programs, so that PNG is missing and those
// readers show a blank area. This pass has each such SVG rendered (through
// the caller's rasteriser) at its displayed size and puts the PNG in as
// the fallback: a media part, its relationship and the blip's r:embed.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "dorvel/docx/passes.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kImageRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr std::string_view kSvgBlipUri = "{96DAC541-7B7A-43D3-8B79-37D633B846F1}";
constexpr std::string_view kSvgNamespace = "http://schemas.microsoft.com/office/drawing/2016/SVG/main";
constexpr double kEmuPerInch = 914400.0;

std::string relationships_part_of(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

// A relationship target as a part name: relative to the part's folder, or
// from the package root when it begins with "/".
std::string target_part(std::string_view part, std::string_view target) {
    if (target.starts_with('/')) return std::string(target.substr(1));
    const auto slash = part.rfind('/');
    std::string base = slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
    std::string_view rest = target;
    while (rest.starts_with("../")) {
        rest.remove_prefix(3);
        if (!base.empty()) base.pop_back();
        const auto up = base.rfind('/');
        base = up == std::string::npos ? std::string() : base.substr(0, up + 1);
    }
    if (rest.starts_with("./")) rest.remove_prefix(2);
    return base + std::string(rest);
}

bool ends_with_svg(std::string_view name) {
    return name.size() >= 4 && platform::equal_ignoring_ascii_case(name.substr(name.size() - 4), ".svg");
}

// One part's pictures and relationships while the pass works on it.
struct PartPictures {
    DocxPackage& package;
    std::string part;
    XmlNode relationships;
    bool relationships_changed = false;
    const SvgRasteriser& rasterise;
    const core::WarningSink& warn;
    std::uint64_t dpi;
    // SVG relationship id and pixel width -> the PNG's relationship id.
    std::map<std::pair<std::string, std::uint64_t>, std::string> done;

    const XmlNode* relationship(std::string_view id) const {
        for (const XmlNode& r : relationships.children) {
            const std::string* rid = r.is_element("Relationship") ? r.attr("Id") : nullptr;
            if (rid != nullptr && *rid == id) return &r;
        }
        return nullptr;
    }

    // The target part of an image relationship inside the package, or none.
    std::optional<std::string> image_part(std::string_view id) const {
        const XmlNode* r = relationship(id);
        if (r == nullptr) return std::nullopt;
        const std::string* target = r->attr("Target");
        const std::string* mode = r->attr("TargetMode");
        if (target == nullptr || (mode != nullptr && *mode == "External")) return std::nullopt;
        return target_part(part, *target);
    }

    // A new media part beside the SVG's, named after it.
    std::string png_part_for(const std::string& svg_part) const {
        const std::string stem = svg_part.substr(0, svg_part.size() - 4);
        std::string name = stem + ".png";
        for (int n = 2; package.contains(name); ++n) name = stem + "-" + std::to_string(n) + ".png";
        return name;
    }

    std::string relative_target(const std::string& png) const {
        const auto slash = part.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
        return png.starts_with(dir) ? png.substr(dir.size()) : "/" + png;
    }

    // The PNG relationship id for the SVG of `svg_id` shown `width` pixels
    // wide, rendering it on first use; none (after a warning) on failure.
    std::optional<std::string> fallback_for(const std::string& svg_id, std::uint64_t width,
                                            std::string_view description) {
        if (auto it = done.find({svg_id, width}); it != done.end()) return it->second;
        auto svg_part = image_part(svg_id);
        const std::string* svg = svg_part ? package.find(*svg_part) : nullptr;
        if (svg == nullptr) return std::nullopt;
        const std::string shown = description.empty() ? *svg_part : std::string(description);
        auto png = rasterise(SvgRendering{*svg, std::string(description), width, dpi});
        if (!png.ok()) {
            warn("[DOCX] SVG figure " + shown + " has no PNG fallback: " + png.error().display());
            return std::nullopt;
        }
        const std::string png_part = png_part_for(*svg_part);
        package.insert(png_part, std::move(png).value());
        const std::string id = first_free_relationship_id(relationships);
        relationships.children.push_back(
            new_element("Relationship", {{"Id", id}, {"Type", kImageRelType}, {"Target", relative_target(png_part)}}));
        relationships_changed = true;
        done.emplace(std::make_pair(svg_id, width), id);
        return id;
    }
};

XmlNode* svg_blip_of(XmlNode& blip) {
    XmlNode* list = blip.first_child("a:extLst");
    if (list == nullptr) return nullptr;
    for (XmlNode& ext : list->children) {
        if (!ext.is_element("a:ext")) continue;
        for (XmlNode& child : ext.children) {
            if (child.is_element() && child.name.ends_with(":svgBlip")) return &child;
        }
    }
    return nullptr;
}

// The displayed width of a picture in pixels at `dpi`, from its shape
// extent; 0 when it has none.
std::uint64_t displayed_pixels(const XmlNode& picture, std::uint64_t dpi) {
    const XmlNode* shape = picture.first_child("pic:spPr");
    const XmlNode* transform = shape != nullptr ? shape->first_child("a:xfrm") : nullptr;
    const XmlNode* extent = transform != nullptr ? transform->first_child("a:ext") : nullptr;
    const std::string* cx = extent != nullptr ? extent->attr("cx") : nullptr;
    if (cx == nullptr) return 0;
    char* end = nullptr;
    const double emu = std::strtod(cx->c_str(), &end);
    if (end == cx->c_str() || !std::isfinite(emu) || emu <= 0) return 0;
    const double pixels = std::round(emu / kEmuPerInch * static_cast<double>(dpi));
    return static_cast<std::uint64_t>(std::clamp(pixels, 1.0, static_cast<double>(kMaxSvgFallbackPixels)));
}

std::string picture_description(const XmlNode& picture) {
    const XmlNode* names = picture.first_child("pic:nvPicPr");
    const XmlNode* properties = names != nullptr ? names->first_child("pic:cNvPr") : nullptr;
    const std::string* description = properties != nullptr ? properties->attr("descr") : nullptr;
    return description != nullptr ? *description : std::string();
}

void add_fallback(XmlNode& picture, PartPictures& pictures) {
    XmlNode* fill = picture.first_child("pic:blipFill");
    XmlNode* blip = fill != nullptr ? fill->first_child("a:blip") : nullptr;
    if (blip == nullptr) return;
    const std::string* embed = blip->attr("r:embed");
    XmlNode* svg_blip = svg_blip_of(*blip);
    std::string svg_id;
    if (svg_blip != nullptr) {
        const std::string* id = svg_blip->attr("r:embed");
        if (id == nullptr) return;
        // A fallback that is there already, and is no SVG itself, stays.
        if (embed != nullptr && *embed != *id) {
            auto part = pictures.image_part(*embed);
            if (part && !ends_with_svg(*part)) return;
        }
        svg_id = *id;
    } else {
        // The SVG as the blip itself: it moves into the extension.
        if (embed == nullptr) return;
        auto part = pictures.image_part(*embed);
        if (!part || !ends_with_svg(*part)) return;
        svg_id = *embed;
    }
    const std::uint64_t width = displayed_pixels(picture, pictures.dpi);
    auto png = pictures.fallback_for(svg_id, width, picture_description(picture));
    if (!png) return;
    if (svg_blip == nullptr) {
        XmlNode& list = ensure_child(*blip, "a:extLst");
        XmlNode ext = new_element("a:ext", {{"uri", kSvgBlipUri}});
        ext.children.push_back(new_element("asvg:svgBlip", {{"r:embed", svg_id}, {"xmlns:asvg", kSvgNamespace}}));
        list.children.push_back(std::move(ext));
    }
    set_attr(*blip, "r:embed", *png);
}

Status add_part_fallbacks(DocxPackage& package, const std::string& part, XmlNode& tree, const SvgRasteriser& rasterise,
                          const core::WarningSink& warn, std::uint64_t dpi) {
    const std::string rels_name = relationships_part_of(part);
    if (!package.contains(rels_name)) return {};
    DORVEL_TRY(relationships, parse_docx_part(package, rels_name));
    PartPictures pictures{package, part, std::move(relationships), false, rasterise, warn, dpi, {}};
    for_each_element(tree, [&](XmlNode& element) {
        if (element.is_element("pic:pic")) add_fallback(element, pictures);
    });
    if (pictures.relationships_changed) replace_docx_part(package, rels_name, pictures.relationships);
    return {};
}

bool may_hold_pictures(std::string_view name) {
    if (!name.starts_with("word/") || !name.ends_with(".xml") || name.find('/', 5) != std::string_view::npos) {
        return false;
    }
    return name != "word/styles.xml" && name != "word/numbering.xml" && name != "word/settings.xml" &&
           name != "word/fontTable.xml" && name != "word/webSettings.xml";
}

}  // namespace

Status add_svg_png_fallbacks(DocxPackage& package, XmlNode& document, const SvgRasteriser& rasterise, std::uint64_t dpi,
                             const core::WarningSink& warn) {
    if (!rasterise) return {};
    DORVEL_TRY_STATUS(add_part_fallbacks(package, "word/document.xml", document, rasterise, warn, dpi));
    std::vector<std::string> parts;
    for (const auto& [name, bytes] : package.parts()) {
        // Only parts that show a picture are parsed.
        if (name != "word/document.xml" && may_hold_pictures(name) && bytes.find("pic:pic") != std::string::npos) {
            parts.push_back(name);
        }
    }
    for (const std::string& name : parts) {
        DORVEL_TRY(tree, parse_docx_part(package, name));
        DORVEL_TRY_STATUS(add_part_fallbacks(package, name, tree, rasterise, warn, dpi));
        replace_docx_part(package, name, tree);
    }
    return {};
}

}  // namespace dorvel::docx
