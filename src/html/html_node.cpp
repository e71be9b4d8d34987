/*
 * Turns HTML text into a tree of nodes and the tree back into text. One forward pass over the
 * input keeps a stack of open elements; a finished element moves into the children of the one
 * below it, or into the top-level list when the stack is empty. Text and attribute values are
 * decoded as they enter the tree and escaped again on the way out, while script and style content
 * passes through unchanged in both directions. An element's attributes and children sit in a
 * separately allocated block, and the read-only accessors stand in an empty list when there is
 * none. The tree helpers at the end rely on those accessors to look at nodes without allocating.
 */
#include "dorvel/html/html_node.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::html {

namespace {

// One row pairs a reference name, without "&" and ";", with the text it stands for.
struct EntityRow {
    const char* name;
    const char* value;
};

// lookup_entity searches this table by halving, so the rows must stay sorted by name in byte
// order; a row out of place can hide itself or others.
constexpr EntityRow kEntities[] = {
#include "generated/html_entities.inc"
};

// These elements take no content: the parser appends them without opening them, and the serializer
// writes no end tag for them.
constexpr std::array<std::string_view, 14> kVoidElements = {
    "br", "hr", "col", "img", "wbr", "area", "base", "link", "meta", "embed", "input", "param", "track", "source"};

// The serializer writes these as a bare name and drops whatever value the tree holds.
constexpr std::array<std::string_view, 13> kBooleanAttributes = {
    "defer",   "ismap",    "nohref",   "nowrap",   "checked",  "compact", "declare",
    "noshade", "disabled", "multiple", "noresize", "readonly", "selected"};

// With two or more children, these get a line break after the start tag and before the end tag, on
// each side where the outermost child is an element.
constexpr std::array<std::string_view, 20> kLineBreakContainers = {
    "tr",   "td",   "th",   "ul",   "ol",    "dl",    "li",    "dt",    "dd",       "div",
    "html", "head", "body", "form", "table", "thead", "tbody", "tfoot", "fieldset", "blockquote"};

// A line break follows one of these when another element comes directly after it. td and th are
// absent, so the cells of a row stay on one line, while p and the headings are here but not among
// the containers, so nothing is added inside them.
constexpr std::array<std::string_view, 25> kBlockElements = {
    "p",  "h1",  "h2",   "h3",   "h4",   "h5",   "h6",    "tr",    "ul",    "ol",    "dl",       "li",        "dt",
    "dd", "div", "html", "head", "body", "form", "table", "thead", "tbody", "tfoot", "fieldset", "blockquote"};

// The array sizes above are spelled out, so a new name needs a larger count. A count that is too
// large compiles, but leaves empty entries that would match an empty name.
template <std::size_t N>
bool in_set(const std::array<std::string_view, N>& set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

bool is_parser_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// The parser skips decoding and the serializer skips escaping by this same test; if the two sides
// differed, script text such as "a && b" would change on a round trip.
bool is_raw_text_element(std::string_view name) { return name == "script" || name == "style"; }

// Compares only the innermost open element with the incoming one. In "<li>a<li>b" the second li
// ends the first, but an li inside a nested ul finds ul on top and leaves the outer li open.
bool closes_itself(std::string_view open, std::string_view incoming) {
    if ((open == "td" || open == "th") && (incoming == "td" || incoming == "th")) return true;
    return open == incoming && (open == "li" || open == "tr" || open == "td" || open == "th" || open == "p");
}

// Index just past the first ">" at or after `from` that is not inside a quoted
// run, or npos when the tag runs to the end of the text.
std::size_t tag_scan(std::string_view text, std::size_t from) {
    // Holds the quote character that opened the current run, or 0 outside one. Only the same
    // character ends the run, so the apostrophe in "it's" does not close a double-quoted value,
    // and the ">" in title="a>b" does not end the tag.
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            // The index is that of the ">" itself; callers add one to step over it.
            return i;
        }
    }
    return std::string_view::npos;
}

// Names match exactly, case included. Gives null for an unknown name.
const char* lookup_entity(std::string_view name) {
    auto it =
        std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                         [](const EntityRow& row, std::string_view key) { return std::string_view(row.name) < key; });
    if (it != std::end(kEntities) && std::string_view(it->name) == name) return it->value;
    return nullptr;
}

// Tries to decode one reference at text[pos] == '&'. On success appends the
// characters and returns the index after the ";"; otherwise returns npos.
std::size_t decode_one(std::string_view text, std::size_t pos, std::string& out) {
    std::size_t i = pos + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        bool hex = false;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            hex = true;
            ++i;
        }
        std::size_t digits_start = i;
        std::uint64_t value = 0;
        bool too_big = false;
        while (i < text.size()) {
            char c = text[i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            // Digits go on being consumed after the value passes the last code point, but are no
            // longer added up, so a long run cannot wrap around to a valid number. For
            // "&#99999999;" the flag is set at 9999999, the seventh digit.
            if (!too_big) {
                value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
                if (value > 0x10FFFF) too_big = true;
            }
            ++i;
        }
        // Nothing has been appended to `out` at this point, nor at the other failing returns, so
        // the caller can write the "&" itself and carry on.
        if (i == digits_start || i >= text.size() || text[i] != ';' || too_big) return std::string_view::npos;
        // Control characters other than tab, line feed, form feed and carriage return are refused,
        // as are surrogates, which have no UTF-8 form. "&#0;" and "&#xD800;" therefore stay as
        // written.
        bool allowed = (value >= 0x20 || value == 0x09 || value == 0x0A || value == 0x0C || value == 0x0D) &&
                       !(value >= 0xD800 && value <= 0xDFFF);
        if (!allowed) return std::string_view::npos;
        platform::append_utf8(out, static_cast<char32_t>(value));
        return i + 1;
    }
    std::size_t name_start = i;
    while (i < text.size() && is_ascii_alnum(text[i])) ++i;
    // The semicolon is required: "&amp" followed by a space is plain text.
    if (i == name_start || i >= text.size() || text[i] != ';') return std::string_view::npos;
    const char* value = lookup_entity(text.substr(name_start, i - name_start));
    if (!value) return std::string_view::npos;
    out += value;
    return i + 1;
}

// One open element while parsing: the element being filled.
struct OpenElement {
    // Owned here until close_top moves it into its parent, so a parent's child list holds finished
    // elements only.
    HtmlNode node;
};

// Tags with more attributes than this find repeated names through a hash
// set; a short tag is scanned, which is faster for the usual handful.
constexpr std::size_t kAttributeScanLimit = 16;

bool is_blank(std::string_view text) { return core::trim_unicode(text).empty(); }

// Each step of run looks at the text from pos_ on and must move pos_ forward, or the loop would
// not end. An instance serves one run, since the result is moved out of it.
class Parser {
public:
    Parser(std::string_view text, HtmlParseOptions options) : text_(text), options_(options) {}

    Result<std::vector<HtmlNode>> run() {
        while (pos_ < text_.size()) {
            // Must come before the markup tests: inside script or style, "<b" or "<!--" is
            // content, and only the matching end tag counts.
            if (!stack_.empty() && is_raw_text_element(stack_.back().node.name())) {
                read_raw_text();
                continue;
            }
            std::string_view rest = text_.substr(pos_);
            // Tested before the general "<!" case, which would otherwise drop comments along with
            // doctypes and processing instructions.
            if (rest.starts_with("<!--")) {
                read_comment();
            } else if (rest.starts_with("</")) {
                read_end_tag();
            } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
                std::size_t end = tag_scan(text_, pos_ + 2);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (rest.size() >= 2 && rest[0] == '<' && is_ascii_alpha(rest[1])) {
                DORVEL_TRY_STATUS(read_start_tag());
            } else if (rest[0] == '<') {
                // A "<" that starts no markup, as in "1 < 2", becomes text by itself. The scan for
                // plain text below stops at "<", so this branch is what moves past it.
                append_text("<");
                ++pos_;
            } else {
                std::size_t end = text_.find('<', pos_);
                if (end == std::string_view::npos) end = text_.size();
                // Decoding happens after the text is cut at "<", so a "<" that comes from "&lt;"
                // is never taken for markup.
                append_text(decode_character_references(text_.substr(pos_, end - pos_)));
                pos_ = end;
            }
        }
        while (!stack_.empty()) close_top();
        return std::move(top_);
    }

private:
    // The list that receives the next finished node. Calling it on an open element allocates that
    // element's block, so it is called only when there is something to append.
    std::vector<HtmlNode>& siblings() { return stack_.empty() ? top_ : stack_.back().node.children(); }

    void append(HtmlNode node) { siblings().push_back(std::move(node)); }

    void append_text(std::string text) {
        std::vector<HtmlNode>& nodes = siblings();
        if (options_.for_postprocessing) {
            if (stack_.empty() && is_blank(text)) return;
            const std::size_t n = nodes.size();
            // The third and later texts in a row are added to the second. "a<<< 1" gives the two
            // nodes "a" and "<<< 1" here, and five nodes without the option.
            if (n >= 2 && nodes[n - 1].is_text() && nodes[n - 2].is_text()) {
                nodes[n - 1].text() += text;
                return;
            }
        }
        nodes.push_back(HtmlNode::make_text(std::move(text)));
    }

    // The element must leave the stack before append runs, because append picks its target from
    // the new top; otherwise the node would land in its own child list.
    void close_top() {
        HtmlNode node = std::move(stack_.back().node);
        stack_.pop_back();
        append(std::move(node));
    }

    void read_raw_text() {
        // A reference into the element on the stack, valid until that element is closed and moved
        // away.
        const std::string& open = stack_.back().node.name();
        std::size_t match = std::string_view::npos;
        for (std::size_t i = text_.find("</", pos_); i != std::string_view::npos; i = text_.find("</", i + 1)) {
            // Near the end of the text the slice is shorter than the name and so compares unequal.
            std::string_view candidate = text_.substr(i + 2, open.size());
            if (platform::equal_ignoring_ascii_case(candidate, open)) {
                match = i;
                break;
            }
        }
        std::size_t end = match == std::string_view::npos ? text_.size() : match;
        // Added without decoding: "&lt;" in a script stays those four characters.
        if (end > pos_) append_text(std::string(text_.substr(pos_, end - pos_)));
        pos_ = end;
        if (match == std::string_view::npos) {
            // The raw text ran to the end: the element closes with the text.
            close_top();
        } else {
            // pos_ now stands on the "</", where read_end_tag expects it.
            read_end_tag();
        }
    }

    void read_comment() {
        // The search starts at the "<!--" itself, so "<!-->" is already a complete comment.
        // Without a closing mark the comment takes the rest of the text.
        std::size_t close = text_.find("-->", pos_);
        std::size_t end = close == std::string_view::npos ? text_.size() : close + 3;
        append(HtmlNode::make_comment(std::string(text_.substr(pos_, end - pos_))));
        pos_ = end;
    }

    // An end tag closes every open element up to and including the nearest of
    // its name; one that matches none closes them all and is dropped.
    void read_end_tag() {
        std::size_t close = tag_scan(text_, pos_ + 2);
        std::size_t name_end = close == std::string_view::npos ? text_.size() : close;
        // Everything up to the ">" is the name, trimmed and lower-cased, so "</P >" closes p.
        std::string name = core::to_lower_unicode(core::trim_unicode(text_.substr(pos_ + 2, name_end - pos_ - 2)));
        pos_ = close == std::string_view::npos ? text_.size() : close + 1;
        if (!name.empty()) {
            // Runs from the innermost element outward. The test reads i before lowering it, so the
            // unsigned index stops at 0 without wrapping.
            for (std::size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].node.name() == name) {
                    while (stack_.size() > i) close_top();
                    return;
                }
            }
        }
        while (!stack_.empty()) close_top();
    }

    // Expects pos_ at a "<" followed by a letter, which run has checked, so the name is never
    // empty. A tag without ">" takes the rest of the text.
    Status read_start_tag() {
        std::size_t close = tag_scan(text_, pos_ + 1);
        std::size_t content_end = close == std::string_view::npos ? text_.size() : close;
        std::string_view content = text_.substr(pos_ + 1, content_end - pos_ - 1);
        std::size_t after_tag = close == std::string_view::npos ? text_.size() : close + 1;

        // The name ends at "/" too, and read_attributes skips slashes between attributes. "<br/>"
        // is thus br, and "<div/>" opens a div like "<div>" does.
        std::size_t name_len = 0;
        while (name_len < content.size() && !is_parser_space(content[name_len]) && content[name_len] != '/') ++name_len;
        std::string name = core::to_lower_unicode(content.substr(0, name_len));

        // An element that closes itself ends the open one first; the start tag
        // is then read again one level up.
        while (!stack_.empty() && closes_itself(stack_.back().node.name(), name)) close_top();

        HtmlNode element = HtmlNode::make_element(std::move(name), read_attributes(content.substr(name_len)));
        pos_ = after_tag;
        // Void elements never reach the stack, so they do not count towards the depth limit and
        // are accepted even at its edge.
        if (is_void_element(element.name())) {
            append(std::move(element));
            return {};
        }
        // Checked before the push, so at most kMaxHtmlDepth elements are open at a time; the next
        // one fails the whole parse.
        if (stack_.size() >= kMaxHtmlDepth) {
            return Error("HTML elements nest deeper than " + std::to_string(kMaxHtmlDepth) + " levels");
        }
        stack_.push_back(OpenElement{std::move(element)});
        return {};
    }

    // The first of two attributes with one name wins.
    static HtmlNode::Attributes read_attributes(std::string_view s) {
        HtmlNode::Attributes attributes;
        std::unordered_set<std::string> seen_names;
        std::size_t i = 0;
        while (true) {
            while (i < s.size() && (is_parser_space(s[i]) || s[i] == '/')) ++i;
            if (i >= s.size()) break;
            std::size_t name_start = i;
            while (i < s.size() && !is_parser_space(s[i]) && s[i] != '/' && s[i] != '=') ++i;
            if (i == name_start) break;  // "=" where a name should start
            std::string name = core::to_lower_unicode(s.substr(name_start, i - name_start));
            while (i < s.size() && is_parser_space(s[i])) ++i;
            // Stays empty for an attribute written without "=".
            std::string value;
            if (i < s.size() && s[i] == '=') {
                ++i;
                while (i < s.size() && is_parser_space(s[i])) ++i;
                if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                    char quote = s[i++];
                    std::size_t end = s.find(quote, i);
                    // A missing closing quote makes the value run to the end of the tag's content.
                    if (end == std::string_view::npos) end = s.size();
                    value = decode_character_references(s.substr(i, end - i));
                    i = end == s.size() ? end : end + 1;
                } else {
                    // An unquoted value ends only at white space, so the slashes of href=a/b
                    // belong to it.
                    std::size_t start = i;
                    while (i < s.size() && !is_parser_space(s[i])) ++i;
                    value = decode_character_references(s.substr(start, i - start));
                }
            }
            bool seen;
            if (attributes.size() < kAttributeScanLimit) {
                seen =
                    std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
            } else {
                // Filled once, when the list has reached the limit. From then on the list cannot
                // shrink, so each later name goes through the set and the set holds every name in
                // the list.
                if (seen_names.empty()) {
                    for (const auto& a : attributes) seen_names.insert(a.first);
                }
                seen = !seen_names.insert(name).second;
            }
            // A repeated attribute has still been read in full, which keeps `i` in the right place
            // for the next one.
            if (!seen) attributes.emplace_back(std::move(name), std::move(value));
        }
        return attributes;
    }

    // A view of the caller's text, which must outlive the parser; the nodes hold their own
    // strings.
    std::string_view text_;
    HtmlParseOptions options_;
    // Byte offset of the first character not yet consumed.
    std::size_t pos_ = 0;
    // Finished nodes that lie outside any element, in source order.
    std::vector<HtmlNode> top_;
    // Outermost element first, innermost last.
    std::vector<OpenElement> stack_;
};

// Appends the text with "&", "<" and ">" escaped, and `quote` (when not 0)
// written as `quote_ref`; runs without those characters are copied whole.
void append_escaped(std::string& out, std::string_view text, char quote = 0, const char* quote_ref = "") {
    // Start of the run not yet copied. For "a<b" the loop copies "a", writes "&lt;" and moves
    // `start` to 2; the copy after the loop adds "b".
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* ref = nullptr;
        switch (c) {
            case '&': ref = "&amp;"; break;
            case '<': ref = "&lt;"; break;
            case '>': ref = "&gt;"; break;
            default:
                if (quote != 0 && c == quote) ref = quote_ref;
        }
        if (ref == nullptr) continue;
        out.append(text.substr(start, i - start));
        out += ref;
        start = i + 1;
    }
    out.append(text.substr(start));
}

void write_attribute_value(const std::string& value, std::string& out) {
    bool has_double = value.find('"') != std::string::npos;
    bool has_single = value.find('\'') != std::string::npos;
    // Single quotes are chosen only when the value has double quotes and no single ones, so a"b is
    // written 'a"b' with nothing to replace. With both kinds, double quotes are used and the inner
    // ones become "&quot;". The "&#39;" form is therefore never needed.
    char q = (has_double && !has_single) ? '\'' : '"';
    out += q;
    append_escaped(out, value, q, q == '"' ? "&quot;" : "&#39;");
    out += q;
}

}  // namespace

// A deep copy: copying the block copies the child list, which calls this constructor again for
// each child. The recursion goes as deep as the tree.
HtmlNode::HtmlNode(const HtmlNode& other) : kind_(other.kind_), value_(other.value_) {
    if (other.extras_) extras_ = std::make_unique<Extras>(*other.extras_);
}

HtmlNode& HtmlNode::operator=(const HtmlNode& other) {
    // The copy is complete before the old content is released, so a node can be assigned one of
    // its own descendants.
    if (this != &other) *this = HtmlNode(other);
    return *this;
}

HtmlNode HtmlNode::make_text(std::string text) {
    HtmlNode n;
    n.kind_ = Kind::Text;
    n.value_ = std::move(text);
    return n;
}

HtmlNode HtmlNode::make_comment(std::string text) {
    HtmlNode n;
    n.kind_ = Kind::Comment;
    n.value_ = std::move(text);
    return n;
}

HtmlNode HtmlNode::make_element(std::string name, Attributes attributes, std::vector<HtmlNode> children) {
    HtmlNode n;
    n.kind_ = Kind::Element;
    n.value_ = std::move(name);
    // An element with neither attributes nor children gets no block, which keeps bare elements
    // small.
    if (!attributes.empty() || !children.empty()) {
        n.extras_ = std::make_unique<Extras>(Extras{std::move(attributes), std::move(children)});
    }
    return n;
}

// Allocates the block if it is missing, so references it gives stay valid only while the node
// keeps that block.
HtmlNode::Extras& HtmlNode::extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

const HtmlNode::Attributes& HtmlNode::attributes() const {
    // One shared empty list for all nodes without a block; it is const, so no caller can fill it.
    static const Attributes kNone;
    return extras_ ? extras_->attributes : kNone;
}

HtmlNode::Attributes& HtmlNode::attributes() { return extras().attributes; }

const std::vector<HtmlNode>& HtmlNode::children() const {
    static const std::vector<HtmlNode> kNone;
    return extras_ ? extras_->children : kNone;
}

// Allocates even when the caller only wants to look. Code that may meet childless nodes should
// test the const form first, as find_body does.
std::vector<HtmlNode>& HtmlNode::children() { return extras().children; }

const std::string* HtmlNode::attribute(std::string_view attribute_name) const {
    for (const auto& [k, v] : attributes())
        if (k == attribute_name) return &v;
    return nullptr;
}

std::string* HtmlNode::attribute(std::string_view attribute_name) {
    // Returning early avoids the allocation that the mutable attributes() would make just to find
    // nothing.
    if (!extras_) return nullptr;
    for (auto& [k, v] : extras_->attributes)
        if (k == attribute_name) return &v;
    return nullptr;
}

// Compares through the const accessors, so an element without a block equals one whose block is
// empty. Attribute order counts, and children are compared recursively.
bool operator==(const HtmlNode& a, const HtmlNode& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_ && a.attributes() == b.attributes() &&
           a.children() == b.children();
}

Result<std::vector<HtmlNode>> parse_html(std::string_view text, HtmlParseOptions options) {
    return Parser(text, options).run();
}

std::string decode_character_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        std::size_t next = decode_one(text, amp, out);
        if (next == std::string_view::npos) {
            // Only the "&" is written and the scan resumes right after it, so "&&amp;" gives "&&".
            // Decoded output is not scanned again: "&amp;lt;" gives "&lt;".
            out += '&';
            i = amp + 1;
        } else {
            i = next;
        }
    }
    return out;
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

bool is_void_element(std::string_view name) { return in_set(kVoidElements, name); }

// `raw` concerns the node itself when it is text; the value for its children is worked out anew
// from the element's name.
void serialize_html(const HtmlNode& node, bool raw, std::string& out) {
    switch (node.kind()) {
        // Comment text already includes its delimiters.
        case HtmlNode::Kind::Comment: out += node.text(); return;
        case HtmlNode::Kind::Text:
            if (raw) out += node.text();
            else append_escaped(out, node.text());
            return;
        case HtmlNode::Kind::Element: break;
    }
    out += '<';
    out += node.name();
    for (const auto& [name, value] : node.attributes()) {
        out += ' ';
        out += name;
        if (!in_set(kBooleanAttributes, name)) {
            out += '=';
            write_attribute_value(value, out);
        }
    }
    out += '>';
    const auto& kids = node.children();
    bool child_raw = is_raw_text_element(node.name());
    // Breaks are added only next to elements, never next to text. "<ul><li>a</li><li>b</li></ul>"
    // gets one after <ul>, one between the items and one before </ul>. Parsed again, those breaks
    // are text nodes, so writing the page a second time adds no more.
    bool breaks = in_set(kLineBreakContainers, node.name()) && kids.size() >= 2;
    if (breaks && kids.front().is_element()) out += '\n';
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i > 0 && kids[i - 1].is_element() && kids[i].is_element() && in_set(kBlockElements, kids[i - 1].name()))
            out += '\n';
        serialize_html(kids[i], child_raw, out);
    }
    if (breaks && kids.back().is_element()) out += '\n';
    if (!is_void_element(node.name())) {
        out += "</";
        out += node.name();
        out += '>';
    }
}

std::string serialize_html(const HtmlNode& node) {
    std::string out;
    serialize_html(node, false, out);
    return out;
}

HtmlNode clone_html_node(const HtmlNode& node) { return node; }

HtmlNode new_html_element(std::string name, HtmlNode::Attribute attribute, std::vector<HtmlNode> children) {
    HtmlNode::Attributes attributes;
    // Moved in one step at a time, because an initializer list would copy the attribute's strings.
    attributes.push_back(std::move(attribute));
    return HtmlNode::make_element(std::move(name), std::move(attributes), std::move(children));
}

HtmlNode* find_body(HtmlNode& node) {
    if (!node.is_element()) return nullptr;
    if (node.name() == "body") return &node;
    // The const view keeps the search from allocating a block in every childless element it
    // passes.
    if (std::as_const(node).children().empty()) return nullptr;
    for (auto& child : node.children())
        if (HtmlNode* found = find_body(child)) return found;
    return nullptr;
}

bool has_class(const HtmlNode& node, std::string_view class_name) {
    if (!node.is_element()) return false;
    const std::string* value = node.attribute("class");
    if (!value) return false;
    // Whole pieces are compared, case included: "math inline" has the class math, "mathjax" does
    // not.
    for (std::string_view piece : core::split_unicode_space(*value))
        if (piece == class_name) return true;
    return false;
}

}  // namespace dorvel::html
