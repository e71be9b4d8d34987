// Reading a part into an XmlNode tree with expat. Expat resolves namespaces
// (triplets: namespace, local name, prefix); the bindings in scope are kept
// here so that each element gets its declarations back as "xmlns" attributes
// and its qualified name from the bindings, as the tree model asks.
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

constexpr char kSeparator = '\x01';  // cannot occur in XML 1.0 text, so never in a name
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct Binding {
    std::string prefix;  // empty: the default namespace
    std::string uri;     // empty: undeclared (xmlns="")
};

struct SplitName {
    std::string_view uri;  // empty: no namespace
    std::string_view local;
    std::string_view prefix;
};

SplitName split_name(const char* raw) {
    std::string_view s(raw);
    auto first = s.find(kSeparator);
    if (first == std::string_view::npos) return {{}, s, {}};
    SplitName out{s.substr(0, first), {}, {}};
    auto rest = s.substr(first + 1);
    auto second = rest.find(kSeparator);
    if (second == std::string_view::npos) {
        out.local = rest;
    } else {
        out.local = rest.substr(0, second);
        out.prefix = rest.substr(second + 1);
    }
    return out;
}

bool is_stripped_root(std::string_view name);
bool is_protected(const XmlNode& element);

// Builds the tree from expat's callbacks. Open elements live in `frames_`;
// the children of every open element sit, in order, on one shared stack, and
// move into their parent in one exactly sized step when it ends. This avoids
// the repeated regrowth of child lists that dominates naive tree building.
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
        std::string text = target;
        if (data != nullptr && *data != '\0') {
            text += ' ';
            text += data;
        }
        static_cast<TreeBuilder*>(self)->leaf(XmlNode::processing_instruction(std::move(text)));
    }
    static void XMLCALL on_ns_start(void* self, const XML_Char* prefix, const XML_Char* uri) {
        static_cast<TreeBuilder*>(self)->pending_.push_back(
            Binding{prefix != nullptr ? prefix : "", uri != nullptr ? uri : ""});
    }
    static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<TreeBuilder*>(self)->abort("document type declarations are not allowed");
    }

    bool has_root() const { return root_.has_value(); }
    XmlNode take_root() { return std::move(*root_); }
    const std::string& abort_reason() const { return abort_reason_; }

private:
    struct Frame {
        XmlNode node;
        std::size_t first_child;  // index of its first child on children_
        std::size_t scope_end;    // bindings_ size before its declarations
        std::size_t default_ns;   // index in bindings_ of the default namespace, or npos
        bool keep_whitespace;     // inside w:t, m:t, w:instrText or xml:space="preserve"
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

    std::string qualify(const SplitName& n, bool attribute, std::size_t default_ns) const {
        if (n.uri.empty()) return std::string(n.local);
        if (n.uri == kXmlNamespace) return "xml:" + std::string(n.local);
        if (!attribute && default_ns != npos && bindings_[default_ns].uri == n.uri) return std::string(n.local);
        std::string out;
        if (!n.prefix.empty()) {
            // The source prefix is bound to this namespace (expat resolved it so).
            out.reserve(n.prefix.size() + 1 + n.local.size());
            out.append(n.prefix).append(1, ':').append(n.local);
            return out;
        }
        for (std::size_t i = bindings_.size(); i-- > 0;) {
            const auto& b = bindings_[i];
            if (!b.prefix.empty() && b.uri == n.uri && lookup(b.prefix, bindings_.size()) == &b.uri) {
                return b.prefix + ":" + std::string(n.local);
            }
        }
        return std::string(n.local);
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
        XmlNode element;
        for (auto& b : pending_) {
            if (b.prefix == "xml") continue;
            const std::string* outer = lookup(b.prefix, parent_scope);
            bool same = b.uri.empty() ? outer == nullptr : (outer != nullptr && *outer == b.uri);
            if (!same) element.attributes.set(b.prefix.empty() ? "xmlns" : "xmlns:" + b.prefix, b.uri);
            if (b.prefix.empty()) default_ns = b.uri.empty() ? npos : bindings_.size();
            bindings_.push_back(std::move(b));
        }
        pending_.clear();
        element.name = qualify(split_name(raw_name), false, default_ns);
        std::size_t attribute_count = element.attributes.size();
        for (const XML_Char** a = atts; *a != nullptr; a += 2) ++attribute_count;
        // One allocation per element instead of the growth steps of a
        // vector filled one by one (most elements carry one to four).
        element.attributes.reserve(attribute_count);
        for (const XML_Char** a = atts; *a != nullptr; a += 2) {
            element.attributes.set(qualify(split_name(a[0]), true, default_ns), a[1]);
        }
        bool keep = frames_.empty() ? !is_stripped_root(element.name) : frames_.back().keep_whitespace;
        keep = keep || is_protected(element);
        frames_.push_back(Frame{std::move(element), children_.size(), parent_scope, default_ns, keep});
    }

    void end() {
        if (!abort_reason_.empty()) return;
        flush_text();
        Frame& frame = frames_.back();
        auto first = children_.begin() + static_cast<std::ptrdiff_t>(frame.first_child);
        frame.node.children.reserve(static_cast<std::size_t>(children_.end() - first));
        std::move(first, children_.end(), std::back_inserter(frame.node.children));
        children_.erase(first, children_.end());
        bindings_.resize(frame.scope_end);
        if (frames_.size() == 1) {
            root_.emplace(std::move(frame.node));
        } else {
            children_.push_back(std::move(frame.node));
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
        children_.push_back(std::move(node));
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
            children_.push_back(XmlNode::text_node(std::string(text_)));
        }
        text_.clear();
    }

    XML_Parser parser_;
    std::optional<XmlNode> root_;
    std::vector<Frame> frames_;
    std::vector<XmlNode> children_;
    std::vector<Binding> bindings_;
    std::vector<Binding> pending_;
    std::string text_;
    std::string abort_reason_;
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

Result<XmlNode> parse_xml_part(std::string_view bytes) {
    if (auto problem = find_invalid_utf8(bytes)) {
        return Error("DOCX XML part is not UTF-8").caused_by(problem->description);
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return Error("DOCX contains malformed XML").caused_by("part is larger than 2 GiB");
    }
    struct ParserDeleter {
        void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
    };
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser) return Error("DOCX contains malformed XML").caused_by("out of memory");
    XML_Parser p = parser.get();
    TreeBuilder builder(p);
    XML_SetUserData(p, &builder);
    XML_SetReturnNSTriplet(p, XML_TRUE);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p, &TreeBuilder::on_start, &TreeBuilder::on_end);
    XML_SetCharacterDataHandler(p, &TreeBuilder::on_chars);
    XML_SetCommentHandler(p, &TreeBuilder::on_comment);
    XML_SetProcessingInstructionHandler(p, &TreeBuilder::on_pi);
    XML_SetStartNamespaceDeclHandler(p, &TreeBuilder::on_ns_start);
    XML_SetStartDoctypeDeclHandler(p, &TreeBuilder::on_doctype);

    auto status = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (status != XML_STATUS_OK) {
        std::string description =
            builder.abort_reason().empty() ? std::string(XML_ErrorString(XML_GetErrorCode(p))) : builder.abort_reason();
        description += " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
                       std::to_string(XML_GetCurrentColumnNumber(p) + 1);
        return Error("DOCX contains malformed XML").caused_by(description);
    }
    if (!builder.has_root()) return Error("DOCX contains malformed XML").caused_by("no root element");
    return builder.take_root();
}

namespace {

constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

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
