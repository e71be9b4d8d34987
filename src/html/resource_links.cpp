#include "dorvel/html/resource_links.hpp"

#include <utility>

#include "dorvel/html/html_node.hpp"

namespace dorvel::html {

namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The attribute of `element` that names a resource it loads, or null.
bool names_resource(const HtmlNode& element, std::string_view attribute) {
    if (attribute == "src" || attribute == "poster") return true;
    if (attribute == "data") return element.name() == "object";
    if (attribute == "href") return element.name() == "link";
    return false;
}

bool relocate_in(HtmlNode& node, const LinkRelocation& relocate) {
    if (!node.is_element()) return false;
    bool changed = false;
    if (!std::as_const(node).attributes().empty()) {
        for (auto& [name, value] : node.attributes()) {
            if (!names_resource(node, name) || !is_page_relative_url(value)) continue;
            if (auto moved = relocate(value)) {
                value = std::move(*moved);
                changed = true;
            }
        }
    }
    if (std::as_const(node).children().empty()) return changed;
    for (HtmlNode& child : node.children()) changed = relocate_in(child, relocate) || changed;
    return changed;
}

}  // namespace

bool is_page_relative_url(std::string_view url) {
    if (url.empty() || url.front() == '/' || url.front() == '#' || url.front() == '?' || url.front() == '\\') {
        return false;
    }
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        // A scheme ("https:", "data:", a drive letter) starts with a letter.
        if (c == ':') return i == 0 || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'));
        if (!is_scheme_char(c)) return true;
    }
    return true;
}

Result<std::string> relocate_resource_links(std::string_view page, const LinkRelocation& relocate) {
    DORVEL_TRY(top, parse_html(page));
    bool changed = false;
    for (HtmlNode& node : top) changed = relocate_in(node, relocate) || changed;
    if (!changed) return std::string(page);
    // A post-processed page is its doctype line, one html element and a line
    // feed; the doctype is a declaration the parser passes over.
    std::string out = "<!DOCTYPE html>\n";
    for (const HtmlNode& node : top) {
        if (node.is_element()) serialize_html(node, false, out);
    }
    out += '\n';
    return out;
}

}  // namespace dorvel::html
