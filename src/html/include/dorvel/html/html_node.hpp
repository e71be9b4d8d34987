// The HTML tree of dorvel: a forgiving parser and a serializer for the HTML
// that Pandoc writes. It is deliberately not an HTML5 tree builder: it never
// inserts or moves elements, and recovers from stray and unclosed markup by a
// handful of fixed rules, so a round trip keeps the document as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::html {

// Elements may nest this deep. The tree is destroyed, copied and written
// recursively, so an unbounded depth would let a hostile page overflow the
// stack of a service thread; no real document comes near the limit.
inline constexpr std::size_t kMaxHtmlDepth = 1024;

struct HtmlNode {
    enum class Kind { Element, Text, Comment };

    Kind kind = Kind::Text;
    std::string name;  // element: lower case as parsed
    std::vector<std::pair<std::string, std::string>> attributes;  // element: in source order, unique names
    std::vector<HtmlNode> children;  // element
    std::string text;  // text: decoded characters (raw inside script/style); comment: "<!--...-->" whole

    static HtmlNode make_text(std::string text);
    static HtmlNode make_comment(std::string text);
    static HtmlNode make_element(std::string name,
                                 std::vector<std::pair<std::string, std::string>> attributes = {},
                                 std::vector<HtmlNode> children = {});

    bool is_element() const { return kind == Kind::Element; }
    bool is_text() const { return kind == Kind::Text; }
    bool is_comment() const { return kind == Kind::Comment; }
    bool is_element(std::string_view element_name) const {
        return kind == Kind::Element && name == element_name;
    }

    // The value of the first attribute of that name, if any.
    const std::string* attribute(std::string_view attribute_name) const;
    std::string* attribute(std::string_view attribute_name);

    friend bool operator==(const HtmlNode&, const HtmlNode&) = default;
};

// Parses any text into its top-level nodes. Only a nesting deeper than
// kMaxHtmlDepth fails; every other input has a tree.
Result<std::vector<HtmlNode>> parse_html(std::string_view text);

// Appends the node's HTML to `out`. `raw` is set only for the children of
// script and style; callers write a root with raw = false.
void serialize_html(const HtmlNode& node, bool raw, std::string& out);
std::string serialize_html(const HtmlNode& node);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;"; nothing else.
std::string escape_html(std::string_view text);

bool is_void_element(std::string_view name);

HtmlNode clone_html_node(const HtmlNode& node);

// An element with exactly one attribute and the given children.
HtmlNode new_html_element(std::string name, std::pair<std::string, std::string> attribute,
                          std::vector<HtmlNode> children);

// The first element named body in pre-order (the node itself first), or null.
HtmlNode* find_body(HtmlNode& node);

// True when the element's first class attribute, split at runs of Unicode
// white space, has a piece equal to `class_name`.
bool has_class(const HtmlNode& node, std::string_view class_name);

// Decodes HTML5 named (with ";") and numeric character references; anything
// that is not a valid reference stays as written.
std::string decode_character_references(std::string_view text);

}  // namespace dorvel::html
