// The XML tree of one DOCX part. Names are qualified texts such as "w:p" and
// are compared as plain text; there is no namespace model beyond the
// "xmlns:" attributes an element carries. Parts are parsed into this tree,
// edited in place by the finishing passes and written back compactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::docx {

// Elements may nest this deep. Conversion, stripping, writing, copying and
// destruction walk the tree recursively, so a hostile part must not be able to
// exhaust the stack; real DOCX parts stay below a hundred levels.
inline constexpr std::size_t kMaxXmlDepth = 1024;

// Attributes of an element: unique names, always iterated in ascending byte
// order of the names (the order they are written in). A sorted flat vector:
// elements carry few attributes, and a document holds hundreds of thousands.
class XmlAttributes {
public:
    using Item = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Item>::const_iterator;

    const std::string* find(std::string_view name) const;
    std::string* find(std::string_view name);
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Sets the value of `name`, replacing any value it had.
    void set(std::string_view name, std::string value);
    // Removes `name`; true when it was present.
    bool erase(std::string_view name);
    // Room for `count` attributes, so that a reader that knows how many
    // follow allocates once.
    void reserve(std::size_t count) { items_.reserve(count); }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    friend bool operator==(const XmlAttributes&, const XmlAttributes&) = default;

private:
    std::vector<Item> items_;
};

// `markup`: serialized XML written out as it is (the text), for content a
// pass makes by the thousand and never looks into again; the reader never
// makes one, and a tree that holds one is not stable (writes_stable_xml).
enum class XmlKind : std::uint8_t { element, text, comment, processing_instruction, markup };

struct XmlNode {
    XmlKind kind = XmlKind::element;
    std::string name;  // element: qualified name
    // text: character data; comment: its content; processing instruction:
    // the target, then one space and the data when there is data.
    std::string text;
    XmlAttributes attributes;       // element only
    std::vector<XmlNode> children;  // element only

    static XmlNode element(std::string name);
    static XmlNode text_node(std::string text);
    static XmlNode comment(std::string text);
    static XmlNode processing_instruction(std::string text);
    // Serialized XML, written as it is; the caller answers for it being
    // well-formed.
    static XmlNode markup(std::string xml);

    bool is_element() const { return kind == XmlKind::element; }
    bool is_element(std::string_view element_name) const { return kind == XmlKind::element && name == element_name; }
    bool is_text() const { return kind == XmlKind::text; }

    const std::string* attr(std::string_view attribute_name) const { return attributes.find(attribute_name); }
    bool remove_attr(std::string_view attribute_name) { return attributes.erase(attribute_name); }

    // The first element child with that name, or null.
    XmlNode* first_child(std::string_view child_name);
    const XmlNode* first_child(std::string_view child_name) const;

    friend bool operator==(const XmlNode&, const XmlNode&) = default;
};

// ---- parsing and writing ----

// Parses one part: strict UTF-8, no document type declaration, namespaces
// resolved into qualified names, insignificant white space stripped under the
// WordprocessingML roots. Errors: "DOCX XML part is not UTF-8" or "DOCX
// contains malformed XML", each with a description as its cause.
Result<XmlNode> parse_xml_part(std::string_view bytes);

// Whether the part write_xml_node writes for `root` reads back through
// parse_xml_part into a tree that writes the very same bytes, so that such a
// part needs no second pass through the reader before it is stored. Anything
// the reader would change or refuse answers false: texts it would join, drop
// or strip, characters the writer drops or replaces, comments and processing
// instructions, namespace declarations it would drop or cannot take, names it
// would resolve differently or not at all, nesting past its depth limit.
bool writes_stable_xml(const XmlNode& root);

// Removes the whitespace-only text children of `element` and its descendants,
// except under "w:t", "m:t", "w:instrText" and xml:space="preserve".
void strip_insignificant_whitespace(XmlNode& element);

// Whether write_xml_node writes every character of `text` (as a text or an
// attribute value, escaping aside): none it drops or replaces.
bool writes_every_character(std::string_view text);

// Appends the compact serialization of `node` (no declaration).
void write_xml_node(const XmlNode& node, std::string& out);
std::string write_xml_node(const XmlNode& node);

enum class EscapeMode { attribute, text };
// Appends `text` escaped for the mode. Characters XML 1.0 does not allow
// (control characters, U+FFFE, U+FFFF) are dropped and bytes that are not
// UTF-8 become U+FFFD, so no edit can make a part unreadable.
void escape_xml_text(std::string_view text, EscapeMode mode, std::string& out);

// ---- building and editing ----

XmlNode new_element(std::string_view name,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> attributes = {});
XmlNode new_element(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes);

// The first element child named `name`, else a new empty one appended last.
// The reference stays valid until the parent's children change.
XmlNode& ensure_child(XmlNode& parent, std::string_view name);
// As ensure_child, but a new child goes to its schema position under the
// parent (in front of the first element child with a larger or no position).
XmlNode& ensure_child_ordered(XmlNode& parent, std::string_view name);
// The 0-based position of `child` in the schema order of `parent`, or none.
std::optional<std::size_t> schema_child_index(std::string_view parent, std::string_view child);
// Removes every direct element child named `name`.
void remove_children(XmlNode& parent, std::string_view name);

void set_attr(XmlNode& element, std::string_view name, std::string_view value);
void set_attr_string(XmlNode& element, std::string_view name, std::string value);
void set_attr_u64(XmlNode& element, std::string_view name, std::uint64_t value);
void set_attr_i64(XmlNode& element, std::string_view name, std::int64_t value);
XmlNode clone_xml_node(const XmlNode& node);

// ---- reading ----

// True when the node is named `name` or has a descendant element so named.
bool contains_element(const XmlNode& node, std::string_view name);
// The same for an element named either `name` or `other`, in one walk.
bool contains_element(const XmlNode& node, std::string_view name, std::string_view other);
// Appends the text of every "w:t" of the subtree, in document order, and a
// hyphen for every "w:noBreakHyphen" (the hyphen Word shows for it).
void collect_text(const XmlNode& node, std::string& out);
// Whether the text collect_text gives begins with `prefix`; stops at the
// first text that decides, so most paragraphs cost a few comparisons.
bool text_starts_with(const XmlNode& node, std::string_view prefix);
// Appends the visible text of every "w:p" of the subtree (nested ones too).
void collect_paragraph_texts(const XmlNode& node, std::vector<std::string>& out);
// Whether a run whose text is `text` is a formula marker: hidden, and its
// text starting with the marker prefix.
bool is_formula_marker_run(const XmlNode& run, std::string_view text);
// The text a reader sees: "w:t" contents and non-breaking hyphens as "-",
// without hidden formula marker runs.
std::string paragraph_visible_text(const XmlNode& element);
// Appends that text to `out`.
void append_visible_text(const XmlNode& element, std::string& out);

// Calls `visit` on every element of the subtree in document order (the node
// itself first). Walks with an explicit stack, so depth costs no stack.
template <class Node, class F>
void for_each_element(Node& root, F&& visit) {
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) continue;
        visit(*node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
    }
}

// The first element named `name` of the subtree in document order (the node
// itself first), or null; the walk stops there.
XmlNode* find_first_element(XmlNode& root, std::string_view name);
const XmlNode* find_first_element(const XmlNode& root, std::string_view name);

}  // namespace dorvel::docx
