// Reading a part into an XmlNode tree with expat. Namespaces are resolved
// here rather than by expat's namespace mode, which spells out the full
// namespace name of every element and attribute (sixty bytes of
// "http://schemas.openxmlformats.org/..." each) only for the reader to
// take it apart again: that made a third of the reading of a long
// document. The bindings in scope are kept here, each element gets its
// declarations back as "xmlns" attributes and its qualified name from the
// bindings, as the tree model asks, and what expat's namespace mode refuses
// is refused with its messages.
#include <expat.h>

#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "dorvel/docx/xml_node.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

struct Binding {
    std::string prefix;  // empty: the default namespace
    std::string uri;     // empty: undeclared (xmlns="")
};

// What expat's namespace mode says of a name with a colon: a qualified name
// has one colon, not first, with a name starting after it. Whether a
// character beyond ASCII may start a name is left to expat itself (see
// recheck_).
enum class NameForm { qualified, not_qualified, ask_expat };

NameForm name_form(std::string_view name, std::size_t colon) {
    if (colon == 0 || colon + 1 >= name.size() || name.find(':', colon + 1) != std::string_view::npos) {
        return NameForm::not_qualified;
    }
    const auto next = static_cast<unsigned char>(name[colon + 1]);
    if (next >= 0x80) return NameForm::ask_expat;
    return (next >= '0' && next <= '9') || next == '-' || next == '.' ? NameForm::not_qualified : NameForm::qualified;
}

bool is_stripped_root(std::string_view name);
bool is_protected(const XmlNode& element);

// Builds the tree from expat's callbacks. Every node, the open elements
// included, is made in place on one shared stack, `nodes_`: an open
// element's children sit after it, in order, and move into it in one exactly
// sized step when it ends, where it then stays as a child of its own parent.
// This avoids the repeated regrowth of child lists that dominates naive tree
// building, and moves each node once on its way into the tree.
class TreeBuilder {
public:
    explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
        static_cast<TreeBuilder*>(self)->start(name, atts);
    }
    static void XMLCALL on_end(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->end(); }
    static void XMLCALL on_chars(void* self, const XML_Char* s, int len) {
        static_cast<TreeBuilder*>(self)->chars(std::string_view(s, static_cast<std::size_t>(len)));
    }
    static void XMLCALL on_comment(void* self, const XML_Char* data) {
        static_cast<TreeBuilder*>(self)->leaf(XmlNode::comment(data));
    }
    static void XMLCALL on_pi(void* self, const XML_Char* target, const XML_Char* data) {
        // Expat's namespace mode reads instruction targets as names too.
        if (std::strchr(target, ':') != nullptr) static_cast<TreeBuilder*>(self)->recheck_ = true;
        std::string text = target;
        if (data != nullptr && *data != '\0') {
            text += ' ';
            text += data;
        }
        static_cast<TreeBuilder*>(self)->leaf(XmlNode::processing_instruction(std::move(text)));
    }
    static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<TreeBuilder*>(self)->abort("document type declarations are not allowed");
    }

    bool has_root() const { return root_.has_value(); }
    bool needs_recheck() const { return recheck_; }
    XmlNode take_root() { return std::move(*root_); }
    const std::string& abort_reason() const { return abort_reason_; }

private:
    struct Frame {
        std::size_t node;        // index of the open element on nodes_; its children follow it
        std::size_t scope_end;   // bindings_ size before its declarations
        std::size_t default_ns;  // index in bindings_ of the default namespace, or npos
        bool keep_whitespace;    // inside w:t, m:t, w:instrText or xml:space="preserve"
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void abort(std::string reason) {
        if (abort_reason_.empty()) abort_reason_ = std::move(reason);
        XML_StopParser(parser_, XML_FALSE);
    }

    // The namespace bound to `prefix` among the first `scope_end` bindings, or null.
    const std::string* lookup(std::string_view prefix, std::size_t scope_end) const {
        for (std::size_t i = scope_end; i-- > 0;) {
            if (bindings_[i].prefix == prefix) return bindings_[i].uri.empty() ? nullptr : &bindings_[i].uri;
        }
        return nullptr;
    }

    // A namespace fault: the part is refused, and expat's namespace mode is
    // asked for its own words and place for it (see parse_xml_part).
    void fail(XML_Error code) {
        recheck_ = true;
        abort(XML_ErrorString(code));
    }

    bool qualified(std::string_view name, std::size_t colon) {
        switch (name_form(name, colon)) {
            case NameForm::qualified: return true;
            case NameForm::ask_expat: recheck_ = true; return true;
            case NameForm::not_qualified: break;
        }
        fail(XML_ERROR_INVALID_TOKEN);
        return false;
    }

    // A namespace declaration of the element being started, checked as
    // expat's namespace mode checks it. False when the part is refused.
    bool declare(std::string_view prefix, std::string_view uri, std::size_t parent_scope, XmlNode& element,
                 std::size_t& default_ns) {
        if (!prefix.empty() && uri.empty()) {
            fail(XML_ERROR_UNDECLARING_PREFIX);
            return false;
        }
        if (prefix == "xmlns") {
            fail(XML_ERROR_RESERVED_PREFIX_XMLNS);
            return false;
        }
        const bool must_be_xml = prefix == "xml";
        if (must_be_xml != (uri == kXmlNamespace)) {
            fail(must_be_xml ? XML_ERROR_RESERVED_PREFIX_XML : XML_ERROR_RESERVED_NAMESPACE_URI);
            return false;
        }
        if (uri == kXmlnsNamespace) {
            fail(XML_ERROR_RESERVED_NAMESPACE_URI);
            return false;
        }
        // The xml prefix is bound from the start: declaring it adds nothing.
        if (must_be_xml) return true;
        const std::string* outer = lookup(prefix, parent_scope);
        const bool same = uri.empty() ? outer == nullptr : (outer != nullptr && *outer == uri);
        if (!same) {
            element.attributes.set(prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix),
                                   std::string(uri));
        }
        if (prefix.empty()) default_ns = uri.empty() ? npos : bindings_.size();
        bindings_.push_back(Binding{std::string(prefix), std::string(uri)});
        return true;
    }

    void start(const XML_Char* raw_name, const XML_Char** atts) {
        if (!abort_reason_.empty()) return;
        if (frames_.size() >= kMaxXmlDepth) {
            abort("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
            return;
        }
        flush_text();
        const std::size_t parent_scope = bindings_.size();
        std::size_t default_ns = frames_.empty() ? npos : frames_.back().default_ns;
        const std::size_t index = nodes_.size();
        XmlNode& element = nodes_.emplace_back();

        // Declarations first: they are in scope for the element's own name
        // and attributes.
        std::size_t attribute_count = 0;
        for (const XML_Char** a = atts; *a != nullptr; a += 2) {
            const std::string_view name(a[0]);
            if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) {
                if (name.size() > 5 && !qualified(name, 5)) return;
                const std::string_view prefix = name.size() == 5 ? std::string_view() : name.substr(6);
                if (!declare(prefix, a[1], parent_scope, element, default_ns)) return;
            } else {
                ++attribute_count;
            }
        }

        // The element's name: a prefix must be bound; one bound to the
        // default namespace is dropped, as the tree names such an element.
        const std::string_view raw(raw_name);
        if (const std::size_t colon = raw.find(':'); colon != std::string_view::npos) {
            if (!qualified(raw, colon)) return;
            const std::string_view prefix = raw.substr(0, colon);
            if (prefix != "xml") {
                const std::string* uri = lookup(prefix, bindings_.size());
                if (uri == nullptr) {
                    fail(XML_ERROR_UNBOUND_PREFIX);
                    return;
                }
                if (default_ns != npos && bindings_[default_ns].uri == *uri) {
                    element.name.assign(raw.substr(colon + 1));
                }
            }
        }
        if (element.name.empty()) element.name.assign(raw);

        // One allocation per element instead of the growth steps of a
        // vector filled one by one (most elements carry one to four).
        element.attributes.reserve(element.attributes.size() + attribute_count);
        for (const XML_Char** a = atts; *a != nullptr; a += 2) {
            const std::string_view name(a[0]);
            if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) continue;
            if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
                if (!qualified(name, colon)) return;
                const std::string_view prefix = name.substr(0, colon);
                if (prefix != "xml" && lookup(prefix, bindings_.size()) == nullptr) {
                    fail(XML_ERROR_UNBOUND_PREFIX);
                    return;
                }
                if (names_earlier(atts, a, prefix, name.substr(colon + 1))) {
                    fail(XML_ERROR_DUPLICATE_ATTRIBUTE);
                    return;
                }
            }
            element.attributes.set(name, a[1]);
        }
        bool keep = frames_.empty() ? !is_stripped_root(element.name) : frames_.back().keep_whitespace;
        keep = keep || is_protected(element);
        frames_.push_back(Frame{index, parent_scope, default_ns, keep});
    }

    // Whether a prefixed attribute before `end` has the namespace and local
    // name of this one under another prefix: one attribute to a namespace
    // reader.
    bool names_earlier(const XML_Char** begin, const XML_Char** end, std::string_view prefix,
                       std::string_view local) const {
        const std::string* uri = nullptr;
        for (const XML_Char** a = begin; a != end; a += 2) {
            const std::string_view other(a[0]);
            const std::size_t colon = other.find(':');
            if (colon == std::string_view::npos || other.substr(colon + 1) != local) continue;
            const std::string_view other_prefix = other.substr(0, colon);
            if (other_prefix == "xmlns" || other_prefix == prefix) continue;
            if (uri == nullptr) uri = namespace_of(prefix);
            const std::string* other_uri = namespace_of(other_prefix);
            if (uri != nullptr && other_uri != nullptr && *uri == *other_uri) return true;
        }
        return false;
    }

    const std::string* namespace_of(std::string_view prefix) const {
        static const std::string xml(kXmlNamespace);
        return prefix == "xml" ? &xml : lookup(prefix, bindings_.size());
    }

    void end() {
        if (!abort_reason_.empty()) return;
        flush_text();
        const Frame& frame = frames_.back();
        XmlNode& node = nodes_[frame.node];
        auto first = nodes_.begin() + static_cast<std::ptrdiff_t>(frame.node + 1);
        node.children.reserve(static_cast<std::size_t>(nodes_.end() - first));
        std::move(first, nodes_.end(), std::back_inserter(node.children));
        nodes_.erase(first, nodes_.end());
        bindings_.resize(frame.scope_end);
        if (frames_.size() == 1) {
            root_.emplace(std::move(node));
            nodes_.clear();
        }
        frames_.pop_back();
    }

    void chars(std::string_view s) {
        if (frames_.empty() || !abort_reason_.empty()) return;
        text_.append(s);
    }

    void leaf(XmlNode node) {
        // Comments and instructions outside the root element are not kept.
        if (frames_.empty() || !abort_reason_.empty()) return;
        flush_text();
        nodes_.push_back(std::move(node));
    }

    // Contiguous character data (CDATA sections included) is one text node.
    // Under the WordprocessingML roots a whitespace-only one is dropped
    // unless an enclosing element protects it: stripping while building
    // gives the tree strip_insignificant_whitespace would leave.
    void flush_text() {
        if (text_.empty() || frames_.empty()) return;
        if (frames_.back().keep_whitespace || !is_whitespace_only(text_)) {
            // A copy of exactly the text's size; the buffer stays for the
            // next text instead of growing again from nothing.
            nodes_.push_back(XmlNode::text_node(std::string(text_)));
        }
        text_.clear();
    }

    XML_Parser parser_;
    std::optional<XmlNode> root_;
    std::vector<Frame> frames_;
    std::vector<XmlNode> nodes_;
    std::vector<Binding> bindings_;
    std::string text_;
    std::string abort_reason_;
    // Set when a name or declaration needs expat's namespace mode to judge it.
    bool recheck_ = false;
};

bool is_stripped_root(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kRoots = {
        "w:document", "w:styles", "w:numbering", "w:settings", "w:comments", "w:hdr", "w:ftr", "cp:coreProperties"};
    for (auto r : kRoots) {
        if (r == name) return true;
    }
    return false;
}

bool is_protected(const XmlNode& element) {
    if (element.name == "w:t" || element.name == "m:t" || element.name == "w:instrText") return true;
    const std::string* space = element.attr("xml:space");
    return space != nullptr && *space == "preserve";
}

}  // namespace

namespace {

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

std::string fault_description(XML_Parser parser, const std::string& reason) {
    std::string description = reason.empty() ? std::string(XML_ErrorString(XML_GetErrorCode(parser))) : reason;
    description += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + " column " +
                   std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
    return description;
}

// The first fault of a part that the reader refused or could not judge
// alone, as expat's namespace mode finds it with the reader's own limits
// (depth, no document type): so a refused part is described as a namespace
// reader describes it, in its words and at its place, whichever fault the
// faster reading met first. Nothing when that reading accepts the part.
class FaultFinder {
public:
    std::optional<std::string> first_fault(std::string_view bytes) {
        ParserPtr parser(XML_ParserCreateNS("UTF-8", '\x01'));
        if (!parser) return std::string("out of memory");
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetElementHandler(parser_, &FaultFinder::on_start, &FaultFinder::on_end);
        XML_SetStartDoctypeDeclHandler(parser_, &FaultFinder::on_doctype);
        if (XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK) {
            return std::nullopt;
        }
        return fault_description(parser_, reason_);
    }

private:
    void stop(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
        XML_StopParser(parser_, XML_FALSE);
    }
    static void XMLCALL on_start(void* self, const XML_Char*, const XML_Char**) {
        auto* finder = static_cast<FaultFinder*>(self);
        if (!finder->reason_.empty()) return;
        if (finder->depth_ >= kMaxXmlDepth) {
            finder->stop("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
            return;
        }
        ++finder->depth_;
    }
    static void XMLCALL on_end(void* self, const XML_Char*) {
        auto* finder = static_cast<FaultFinder*>(self);
        if (finder->reason_.empty()) --finder->depth_;
    }
    static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<FaultFinder*>(self)->stop("document type declarations are not allowed");
    }

    XML_Parser parser_ = nullptr;
    std::size_t depth_ = 0;
    std::string reason_;
};

}  // namespace

Result<XmlNode> parse_xml_part(std::string_view bytes) {
    if (auto problem = find_invalid_utf8(bytes)) {
        return Error("DOCX XML part is not UTF-8").caused_by(problem->description);
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error("DOCX contains malformed XML").caused_by("part is larger than 2 GiB");
    }
    ParserPtr parser(XML_ParserCreate("UTF-8"));
    if (!parser) return Error("DOCX contains malformed XML").caused_by("out of memory");
    XML_Parser p = parser.get();
    TreeBuilder builder(p);
    XML_SetUserData(p, &builder);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p, &TreeBuilder::on_start, &TreeBuilder::on_end);
    XML_SetCharacterDataHandler(p, &TreeBuilder::on_chars);
    XML_SetCommentHandler(p, &TreeBuilder::on_comment);
    XML_SetProcessingInstructionHandler(p, &TreeBuilder::on_pi);
    XML_SetStartDoctypeDeclHandler(p, &TreeBuilder::on_doctype);

    auto status = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    // A refused part, or a name only expat can judge: FaultFinder reads it
    // once more. No real part comes here.
    if (builder.needs_recheck() || status != XML_STATUS_OK) {
        if (auto fault = FaultFinder().first_fault(bytes))
            return Error("DOCX contains malformed XML").caused_by(*fault);
    }
    if (status != XML_STATUS_OK) {
        return Error("DOCX contains malformed XML").caused_by(fault_description(p, builder.abort_reason()));
    }
    if (!builder.has_root()) return Error("DOCX contains malformed XML").caused_by("no root element");
    return builder.take_root();
}

namespace {

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// An ASCII name without a colon, as every name of a WordprocessingML part is.
bool is_plain_name(std::string_view s) {
    if (s.empty() || !is_name_start(s.front())) return false;
    for (char c : s) {
        if (!is_name_char(c)) return false;
    }
    return true;
}

// Checks an element as the reader would rebuild it; `bindings_` holds the
// namespace declarations in scope (prefix, namespace; "" is the default).
// The reader gives back texts and attribute values as they were when the
// writer keeps all their characters (it escapes the line ends and tabs the
// reader would otherwise alter).
class StableCheck {
public:
    bool element(const XmlNode& node, bool keep_whitespace, std::size_t depth) {
        if (depth > kMaxXmlDepth) return false;
        const std::size_t scope = bindings_.size();
        bool ok = declarations(node, scope) && names(node);
        keep_whitespace = keep_whitespace || is_protected(node);
        bool after_text = false;
        for (std::size_t i = 0; ok && i < node.children.size(); ++i) {
            const XmlNode& child = node.children[i];
            if (child.is_text()) {
                // The reader joins neighbouring texts and keeps a blank one
                // only where white space is protected.
                ok = !after_text && !child.text.empty() && writes_every_character(child.text) &&
                     (keep_whitespace || !is_whitespace_only(child.text));
                after_text = true;
            } else if (child.is_element()) {
                ok = element(child, keep_whitespace, depth + 1);
                after_text = false;
            } else {
                ok = false;
            }
        }
        if (bindings_.size() != scope) {
            bindings_.resize(scope);
            recent_.clear();
        }
        return ok;
    }

private:
    const std::string* lookup(std::string_view prefix, std::size_t scope_end) const {
        if (prefix == "xml") return &xml_namespace_;
        const bool in_scope = scope_end == bindings_.size();
        if (in_scope) {
            for (const auto& [known, bound] : recent_) {
                if (known == prefix) return bound;
            }
        }
        const std::string* found = nullptr;
        for (std::size_t i = scope_end; i-- > 0;) {
            if (bindings_[i].first == prefix) {
                found = &bindings_[i].second;
                break;
            }
        }
        // A document declares its namespaces once on the root and then
        // names thousands of elements with the same few prefixes, each
        // found by a scan back over the root's twenty or so declarations.
        if (in_scope && recent_.size() < 8) recent_.emplace_back(std::string(prefix), found);
        return found;
    }

    // Each declaration must bind a namespace the reader accepts and differ
    // from the binding already in scope, or the reader would drop it.
    bool declarations(const XmlNode& node, std::size_t scope) {
        for (const auto& [name, value] : node.attributes) {
            std::string_view prefix;
            if (name == "xmlns") {
                prefix = "";
            } else if (name.starts_with("xmlns:")) {
                prefix = std::string_view(name).substr(6);
                if (!is_plain_name(prefix) || prefix == "xml" || prefix == "xmlns") return false;
            } else {
                continue;
            }
            if (value.empty() || value == kXmlNamespace || value == kXmlnsNamespace || !writes_every_character(value)) {
                return false;
            }
            const std::string* outer = lookup(prefix, scope);
            if (outer != nullptr && *outer == value) return false;
            bindings_.emplace_back(std::string(prefix), value);
            recent_.clear();
        }
        return true;
    }

    // The prefix of a name, when it has one that resolves; "" when it has
    // none; nullopt when it is not a name the reader gives back as it is.
    std::optional<std::string_view> prefix_of(std::string_view name) const {
        auto colon = name.find(':');
        if (colon == std::string_view::npos)
            return is_plain_name(name) ? std::optional(std::string_view()) : std::nullopt;
        std::string_view prefix = name.substr(0, colon);
        if (!is_plain_name(prefix) || !is_plain_name(name.substr(colon + 1)) || prefix == "xmlns") return std::nullopt;
        if (lookup(prefix, bindings_.size()) == nullptr) return std::nullopt;
        return prefix;
    }

    bool names(const XmlNode& node) const {
        auto prefix = prefix_of(node.name);
        if (!prefix) return false;
        // A prefixed element in the default namespace comes back unprefixed.
        if (!prefix->empty() && *prefix != "xml") {
            const std::string* bound = lookup(*prefix, bindings_.size());
            const std::string* fallback = lookup("", bindings_.size());
            if (fallback != nullptr && *fallback == *bound) return false;
        }
        const auto& attributes = node.attributes;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            const auto& [name, value] = *it;
            if (name == "xmlns" || name.starts_with("xmlns:")) continue;
            auto attribute_prefix = prefix_of(name);
            if (!attribute_prefix || !writes_every_character(value)) return false;
            // Two names of one namespace and local name are one attribute to
            // the reader, which refuses the element.
            if (!attribute_prefix->empty() && names_earlier(attributes.begin(), it, *attribute_prefix, name)) {
                return false;
            }
        }
        return true;
    }

    // Whether an attribute before `end` has the namespace and local name of
    // `name` (whose prefix is `prefix`) under another prefix.
    bool names_earlier(XmlAttributes::const_iterator begin, XmlAttributes::const_iterator end, std::string_view prefix,
                       std::string_view name) const {
        std::string_view local = name.substr(prefix.size() + 1);
        for (auto it = begin; it != end; ++it) {
            std::string_view other = it->first;
            auto colon = other.find(':');
            if (colon == std::string_view::npos || other.substr(colon + 1) != local || other.starts_with("xmlns:")) {
                continue;
            }
            const std::string* ns = lookup(other.substr(0, colon), bindings_.size());
            if (ns != nullptr && *ns == *lookup(prefix, bindings_.size())) return true;
        }
        return false;
    }

    std::vector<std::pair<std::string, std::string>> bindings_;
    // Answers of lookup over all of bindings_, until bindings_ changes.
    mutable std::vector<std::pair<std::string, const std::string*>> recent_;
    const std::string xml_namespace_{kXmlNamespace};
};

}  // namespace

bool writes_stable_xml(const XmlNode& root) {
    if (!root.is_element()) return false;
    StableCheck check;
    return check.element(root, !is_stripped_root(root.name), 1);
}

void strip_insignificant_whitespace(XmlNode& element) {
    if (is_protected(element)) return;
    std::erase_if(element.children,
                  [](const XmlNode& child) { return child.is_text() && is_whitespace_only(child.text); });
    for (auto& child : element.children) {
        if (child.is_element()) strip_insignificant_whitespace(child);
    }
}

}  // namespace dorvel::docx
