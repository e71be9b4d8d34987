// The HTML tree of dorvel: a forgiving parser and a serializer for the HTML
// that Pandoc writes. It is deliberately not an HTML5 tree builder: it never
// inserts or moves elements, and recovers from stray and unclosed markup by a
// handful of fixed rules, so a round trip keeps the document as written.
//
// Parsing is linear in the input: repeated attributes are found with a hash
// set, and a node is small (48 bytes; an element's attributes and children
// live in one block allocated only when it has any), so that a hostile page
// of millions of tiny elements stays within a few hundred megabytes.
#pragma once

#include <cstdint>
#include <memory>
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

class HtmlNode {
public:
    enum class Kind : std::uint8_t { Element, Text, Comment };
    using Attribute = std::pair<std::string, std::string>;
    using Attributes = std::vector<Attribute>;

    // An empty text node.
    HtmlNode() = default;
    HtmlNode(const HtmlNode& other);
    HtmlNode& operator=(const HtmlNode& other);
    HtmlNode(HtmlNode&&) noexcept = default;
    HtmlNode& operator=(HtmlNode&&) noexcept = default;
    ~HtmlNode();

    static HtmlNode make_text(std::string text);
    static HtmlNode make_comment(std::string text);
    static HtmlNode make_element(std::string name, Attributes attributes = {}, std::vector<HtmlNode> children = {});

    Kind kind() const { return kind_; }
    bool is_element() const { return kind_ == Kind::Element; }
    bool is_text() const { return kind_ == Kind::Text; }
    bool is_comment() const { return kind_ == Kind::Comment; }
    bool is_element(std::string_view element_name) const { return kind_ == Kind::Element && value_ == element_name; }

    // Element: its name, lower case as parsed.
    const std::string& name() const { return value_; }
    // Text: decoded characters (raw inside script and style); comment: the
    // whole "<!--...-->".
    const std::string& text() const { return value_; }
    std::string& text() { return value_; }

    // Element: attributes in source order with unique names, and children.
    // The mutable forms make room for them on first use.
    const Attributes& attributes() const;
    Attributes& attributes();
    const std::vector<HtmlNode>& children() const;
    std::vector<HtmlNode>& children();

    // The value of the first attribute of that name, if any.
    const std::string* attribute(std::string_view attribute_name) const;
    std::string* attribute(std::string_view attribute_name);

    friend bool operator==(const HtmlNode& a, const HtmlNode& b);

private:
    struct Extras;
    Extras& extras();

    Kind kind_ = Kind::Text;
    std::string value_;
    std::unique_ptr<Extras> extras_;
};

struct HtmlNode::Extras {
    Attributes attributes;
    std::vector<HtmlNode> children;
};

inline HtmlNode::~HtmlNode() = default;

struct HtmlParseOptions {
    // The post-processing keeps a document's top level only in part: the
    // first html element, else every node but blank text. With this set the
    // parser drops blank top-level text at once, and joins a text node to the
    // text before it when that text itself follows text, so that a page of
    // stray "<" characters is a handful of nodes. Both change the tree only
    // where the post-processing cannot tell: the first text after any other
    // node keeps its own node.
    bool for_postprocessing = false;
};

// Parses any text into its top-level nodes. Only a nesting deeper than
// kMaxHtmlDepth fails; every other input has a tree.
Result<std::vector<HtmlNode>> parse_html(std::string_view text, HtmlParseOptions options = {});

// Appends the node's HTML to `out`. `raw` is set only for the children of
// script and style; callers write a root with raw = false.
void serialize_html(const HtmlNode& node, bool raw, std::string& out);
std::string serialize_html(const HtmlNode& node);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;"; nothing else.
std::string escape_html(std::string_view text);

bool is_void_element(std::string_view name);

HtmlNode clone_html_node(const HtmlNode& node);

// An element with exactly one attribute and the given children.
HtmlNode new_html_element(std::string name, HtmlNode::Attribute attribute, std::vector<HtmlNode> children);

// The first element named body in pre-order (the node itself first), or null.
HtmlNode* find_body(HtmlNode& node);

// True when the element's first class attribute, split at runs of Unicode
// white space, has a piece equal to `class_name`.
bool has_class(const HtmlNode& node, std::string_view class_name);

// Decodes HTML5 named (with ";") and numeric character references; anything
// that is not a valid reference stays as written.
std::string decode_character_references(std::string_view text);

}  // namespace dorvel::html
