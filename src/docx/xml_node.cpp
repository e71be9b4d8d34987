#include "dorvel/docx/xml_node.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "dorvel/docx/generated/marker_format.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::docx {

// ---- attributes ----

namespace {
auto lower_bound_by_name(const std::vector<XmlAttributes::Item>& items, std::string_view name) {
    return std::lower_bound(items.begin(), items.end(), name,
                            [](const XmlAttributes::Item& item, std::string_view n) { return item.first < n; });
}
}  // namespace

const std::string* XmlAttributes::find(std::string_view name) const {
    auto it = lower_bound_by_name(items_, name);
    return it != items_.end() && it->first == name ? &it->second : nullptr;
}

std::string* XmlAttributes::find(std::string_view name) {
    return const_cast<std::string*>(std::as_const(*this).find(name));
}

void XmlAttributes::set(std::string_view name, std::string value) {
    // Parts list attributes mostly in name order already, so try the end first.
    if (items_.empty() || items_.back().first < name) {
        items_.emplace_back(std::string(name), std::move(value));
        return;
    }
    auto it = lower_bound_by_name(items_, name);
    if (it != items_.end() && it->first == name) {
        items_[static_cast<std::size_t>(it - items_.begin())].second = std::move(value);
        return;
    }
    items_.emplace(it, std::string(name), std::move(value));
}

bool XmlAttributes::erase(std::string_view name) {
    auto it = lower_bound_by_name(items_, name);
    if (it == items_.end() || it->first != name) return false;
    items_.erase(it);
    return true;
}

// ---- nodes ----

namespace {
XmlNode make_node(XmlKind kind, std::string name, std::string text) {
    XmlNode n;
    n.kind = kind;
    n.name = std::move(name);
    n.text = std::move(text);
    return n;
}
}  // namespace

XmlNode XmlNode::element(std::string name) { return make_node(XmlKind::element, std::move(name), {}); }
XmlNode XmlNode::text_node(std::string text) { return make_node(XmlKind::text, {}, std::move(text)); }
XmlNode XmlNode::comment(std::string text) { return make_node(XmlKind::comment, {}, std::move(text)); }
XmlNode XmlNode::processing_instruction(std::string text) {
    return make_node(XmlKind::processing_instruction, {}, std::move(text));
}
XmlNode XmlNode::markup(std::string xml) { return make_node(XmlKind::markup, {}, std::move(xml)); }

XmlNode* XmlNode::first_child(std::string_view child_name) {
    for (auto& c : children) {
        if (c.is_element(child_name)) return &c;
    }
    return nullptr;
}

const XmlNode* XmlNode::first_child(std::string_view child_name) const {
    return const_cast<XmlNode*>(this)->first_child(child_name);
}

// ---- writing ----

namespace {

// Appends the UTF-8 sequence starting at s[i] when it is well formed and a
// character XML 1.0 allows; else U+FFFD for a broken sequence, nothing for a
// forbidden character. Returns the index after the sequence.
std::size_t append_non_ascii(std::string_view s, std::size_t i, std::string& out) {
    const platform::Utf8Sequence seq = platform::decode_utf8(s, i);
    if (seq.length == 0) {
        out += "\xEF\xBF\xBD";
        return i + 1;
    }
    if (seq.code_point != 0xFFFE && seq.code_point != 0xFFFF) out.append(s.substr(i, seq.length));
    return i + seq.length;
}

// What each ASCII byte becomes: 0 copy, 1 drop (forbidden control), 2 escape.
struct EscapeTable {
    std::array<std::uint8_t, 128> text{};
    std::array<std::uint8_t, 128> attribute{};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) {
            text[c] = 1;
            attribute[c] = 1;
        }
        text['\t'] = 0;
        text['\n'] = 0;
        for (char c : {'&', '<', '>', '\r'}) {
            text[static_cast<unsigned char>(c)] = 2;
            attribute[static_cast<unsigned char>(c)] = 2;
        }
        for (char c : {'"', '\t', '\n'}) attribute[static_cast<unsigned char>(c)] = 2;
    }
};
constexpr EscapeTable kEscapes;

const char* escape_for(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '\r': return "&#13;";
        case '"': return "&quot;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        default: return "";
    }
}

void append_escaped(std::string_view text, const std::array<std::uint8_t, 128>& table, std::string& out) {
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending run of plain bytes
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 && table[c] == 0) {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        if (c >= 0x80) {
            i = append_non_ascii(text, i, out);
        } else {
            if (table[c] == 2) out += escape_for(static_cast<char>(c));
            ++i;
        }
        run = i;
    }
    out.append(text.substr(run));
}

// Comment and instruction texts are written unescaped, but still never carry
// a character XML does not allow.
std::array<std::uint8_t, 128> raw_table() {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['\t'] = t['\n'] = t['\r'] = 0;
    return t;
}
const std::array<std::uint8_t, 128> kRaw = raw_table();

}  // namespace

void escape_xml_text(std::string_view text, EscapeMode mode, std::string& out) {
    append_escaped(text, mode == EscapeMode::attribute ? kEscapes.attribute : kEscapes.text, out);
}

bool writes_every_character(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight bytes at a time while none is a control character or beyond
        // ASCII: the writer keeps all of those (most of a document's text).
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            constexpr std::uint64_t kOnes = 0x0101010101010101ull;
            constexpr std::uint64_t kHigh = 0x8080808080808080ull;
            // A byte below 0x20 borrows into its high bit once 0x20 is taken away.
            if (((word | (word - 0x20 * kOnes)) & kHigh) == 0) {
                i += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (kEscapes.text[c] == 1 || kEscapes.attribute[c] == 1) return false;
            ++i;
            continue;
        }
        // What append_non_ascii copies: a well-formed sequence XML allows.
        const platform::Utf8Sequence seq = platform::decode_utf8(text, i);
        if (seq.length == 0 || seq.code_point == 0xFFFE || seq.code_point == 0xFFFF) return false;
        i += seq.length;
    }
    return true;
}

void write_xml_node(const XmlNode& node, std::string& out) {
    switch (node.kind) {
        case XmlKind::text: escape_xml_text(node.text, EscapeMode::text, out); return;
        case XmlKind::comment:
            out += "<!--";
            append_escaped(node.text, kRaw, out);
            out += "-->";
            return;
        case XmlKind::processing_instruction:
            out += "<?";
            append_escaped(node.text, kRaw, out);
            out += "?>";
            return;
        case XmlKind::markup: out += node.text; return;
        case XmlKind::element: break;
    }
    out += '<';
    out += node.name;
    for (const auto& [name, value] : node.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        escape_xml_text(value, EscapeMode::attribute, out);
        out += '"';
    }
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const auto& child : node.children) write_xml_node(child, out);
    out += "</";
    out += node.name;
    out += '>';
}

std::string write_xml_node(const XmlNode& node) {
    std::string out;
    write_xml_node(node, out);
    return out;
}

// ---- building and editing ----

XmlNode new_element(std::string_view name,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> attributes) {
    XmlNode n = XmlNode::element(std::string(name));
    for (const auto& [k, v] : attributes) n.attributes.set(k, std::string(v));
    return n;
}

XmlNode new_element(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attributes) {
    XmlNode n = XmlNode::element(std::string(name));
    for (const auto& [k, v] : attributes) n.attributes.set(k, v);
    return n;
}

XmlNode& ensure_child(XmlNode& parent, std::string_view name) {
    if (XmlNode* existing = parent.first_child(name)) return *existing;
    parent.children.push_back(XmlNode::element(std::string(name)));
    return parent.children.back();
}

namespace {

struct ChildOrder {
    std::string_view parent;
    std::string_view names;  // separated by single spaces
};

// The schema order of property children under the WordprocessingML elements
// the passes edit, so that an element they add lands where Word expects it.
constexpr std::array<ChildOrder, 33> kChildOrders = {{
    {"w:p", "w:pPr"},
    {"w:r", "w:rPr"},
    {"w:tbl", "w:tblPr w:tblGrid"},
    {"w:tr", "w:trPr"},
    {"w:tc", "w:tcPr"},
    {"w:pPr",
     "w:pStyle w:keepNext w:keepLines w:pageBreakBefore w:framePr w:widowControl w:numPr "
     "w:suppressLineNumbers w:pBdr w:shd w:tabs w:suppressAutoHyphens w:kinsoku w:wordWrap "
     "w:overflowPunct w:topLinePunct w:autoSpaceDE w:autoSpaceDN w:bidi w:adjustRightInd "
     "w:snapToGrid w:spacing w:ind w:contextualSpacing w:mirrorIndents w:suppressOverlap w:jc "
     "w:textDirection w:textAlignment w:textboxTightWrap w:outlineLvl w:divId w:cnfStyle w:rPr "
     "w:sectPr w:pPrChange"},
    {"w:rPr",
     "w:rStyle w:rFonts w:b w:bCs w:i w:iCs w:caps w:smallCaps w:strike w:dstrike w:outline "
     "w:shadow w:emboss w:imprint w:noProof w:snapToGrid w:vanish w:webHidden w:color w:spacing "
     "w:w w:kern w:position w:sz w:szCs w:highlight w:u w:effect w:bdr w:shd w:fitText "
     "w:vertAlign w:rtl w:cs w:em w:lang w:eastAsianLayout w:specVanish w:oMath w:rPrChange"},
    {"w:tblPr",
     "w:tblStyle w:tblpPr w:tblOverlap w:bidiVisual w:tblStyleRowBandSize w:tblStyleColBandSize "
     "w:tblW w:jc w:tblCellSpacing w:tblInd w:tblBorders w:shd w:tblLayout w:tblCellMar "
     "w:tblLook w:tblCaption w:tblDescription w:tblPrChange"},
    {"w:trPr",
     "w:cnfStyle w:divId w:gridBefore w:gridAfter w:wBefore w:wAfter w:cantSplit w:trHeight "
     "w:tblHeader w:tblCellSpacing w:jc w:hidden w:ins w:del w:trPrChange"},
    {"w:tcPr",
     "w:cnfStyle w:tcW w:gridSpan w:hMerge w:vMerge w:tcBorders w:shd w:noWrap w:tcMar "
     "w:textDirection w:tcFitText w:vAlign w:hideMark w:headers w:tcPrChange"},
    {"w:sectPr",
     "w:headerReference w:footerReference w:footnotePr w:endnotePr w:type w:pgSz w:pgMar "
     "w:paperSrc w:pgBorders w:lnNumType w:pgNumType w:cols w:formProt w:vAlign w:noEndnote "
     "w:titlePg w:textDirection w:bidi w:rtlGutter w:docGrid w:printerSettings w:sectPrChange"},
    {"w:style",
     "w:name w:aliases w:basedOn w:next w:link w:autoRedefine w:hidden w:uiPriority "
     "w:semiHidden w:unhideWhenUsed w:qFormat w:locked w:personal w:personalCompose "
     "w:personalReply w:rsid w:pPr w:rPr w:tblPr w:trPr w:tcPr w:tblStylePr"},
    {"w:numPr", "w:ilvl w:numId w:numberingChange w:ins"},
    {"w:pBdr", "w:top w:left w:bottom w:right w:between w:bar"},
    {"w:tblCellMar", "w:top w:start w:left w:bottom w:end w:right"},
    {"w:tcMar", "w:top w:start w:left w:bottom w:end w:right"},
    {"w:tblBorders", "w:top w:start w:left w:bottom w:end w:right w:insideH w:insideV"},
    {"w:tcBorders", "w:top w:start w:left w:bottom w:end w:right w:insideH w:insideV w:tl2br w:tr2bl"},
    // Office Math properties. The engine writes m:mcJc before m:count in
    // every matrix column and cases block (246 schema errors in one thesis).
    {"m:accPr", "m:chr m:ctrlPr"},
    {"m:barPr", "m:pos m:ctrlPr"},
    {"m:boxPr", "m:opEmu m:noBreak m:diff m:brk m:aln m:ctrlPr"},
    {"m:borderBoxPr",
     "m:hideTop m:hideBot m:hideLeft m:hideRight m:strikeH m:strikeV m:strikeBLTR m:strikeTLBR m:ctrlPr"},
    {"m:dPr", "m:begChr m:sepChr m:endChr m:grow m:shp m:ctrlPr"},
    {"m:eqArrPr", "m:baseJc m:maxDist m:objDist m:rSpRule m:rSp m:ctrlPr"},
    {"m:fPr", "m:type m:ctrlPr"},
    {"m:groupChrPr", "m:chr m:pos m:vertJc m:ctrlPr"},
    {"m:mcPr", "m:count m:mcJc"},
    {"m:mPr", "m:baseJc m:plcHide m:rSpRule m:cGpRule m:rSp m:cSp m:cGp m:mcs m:ctrlPr"},
    {"m:naryPr", "m:chr m:limLoc m:grow m:subHide m:supHide m:ctrlPr"},
    {"m:phantPr", "m:show m:zeroWid m:zeroAsc m:zeroDesc m:transp m:ctrlPr"},
    {"m:radPr", "m:degHide m:ctrlPr"},
    {"m:sSubSupPr", "m:alnScr m:ctrlPr"},
    {"m:rPr", "m:lit m:nor m:scr m:sty m:brk m:aln"},
}};

// The orders split into their names once: the passes ask for positions
// once per property child of a whole document, and splitting the lists on
// every question was most of the cost of the last pass.
struct SplitOrders {
    std::array<std::vector<std::string_view>, kChildOrders.size()> names;
    SplitOrders() {
        for (std::size_t k = 0; k < kChildOrders.size(); ++k) {
            std::string_view rest = kChildOrders[k].names;
            while (!rest.empty()) {
                auto space = rest.find(' ');
                names[k].push_back(rest.substr(0, space));
                if (space == std::string_view::npos) break;
                rest.remove_prefix(space + 1);
            }
        }
    }
};

}  // namespace

std::optional<std::size_t> schema_child_index(std::string_view parent, std::string_view child) {
    static const SplitOrders kSplit;
    for (std::size_t k = 0; k < kChildOrders.size(); ++k) {
        if (kChildOrders[k].parent != parent) continue;
        const auto& names = kSplit.names[k];
        for (std::size_t index = 0; index < names.size(); ++index) {
            if (names[index] == child) return index;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

XmlNode& ensure_child_ordered(XmlNode& parent, std::string_view name) {
    if (XmlNode* existing = parent.first_child(name)) return *existing;
    auto position = schema_child_index(parent.name, name);
    auto at = parent.children.end();
    if (position) {
        at = std::find_if(parent.children.begin(), parent.children.end(), [&](const XmlNode& c) {
            if (!c.is_element()) return false;
            auto p = schema_child_index(parent.name, c.name);
            return !p || *p > *position;
        });
    }
    return *parent.children.insert(at, XmlNode::element(std::string(name)));
}

void remove_children(XmlNode& parent, std::string_view name) {
    std::erase_if(parent.children, [&](const XmlNode& c) { return c.is_element(name); });
}

void set_attr(XmlNode& element, std::string_view name, std::string_view value) {
    element.attributes.set(name, std::string(value));
}

void set_attr_string(XmlNode& element, std::string_view name, std::string value) {
    element.attributes.set(name, std::move(value));
}

void set_attr_u64(XmlNode& element, std::string_view name, std::uint64_t value) {
    element.attributes.set(name, std::to_string(value));
}

void set_attr_i64(XmlNode& element, std::string_view name, std::int64_t value) {
    element.attributes.set(name, std::to_string(value));
}

XmlNode clone_xml_node(const XmlNode& node) { return node; }

// ---- reading ----

namespace {

// Recursion instead of a stack on the heap: these run per paragraph and per
// run, where the allocation cost more than the walk. Depth is bounded as for
// writing and destroying the tree (kMaxXmlDepth for parsed parts).
const XmlNode* first_named(const XmlNode& node, std::string_view name, std::string_view other) {
    if (node.name == name || node.name == other) return &node;
    for (const auto& c : node.children) {
        if (!c.is_element()) continue;
        if (const XmlNode* found = first_named(c, name, other)) return found;
    }
    return nullptr;
}

}  // namespace

const XmlNode* find_first_element(const XmlNode& root, std::string_view name) {
    return root.is_element() ? first_named(root, name, name) : nullptr;
}

XmlNode* find_first_element(XmlNode& root, std::string_view name) {
    return const_cast<XmlNode*>(find_first_element(std::as_const(root), name));
}

bool contains_element(const XmlNode& node, std::string_view name, std::string_view other) {
    return node.is_element() && first_named(node, name, other) != nullptr;
}

bool contains_element(const XmlNode& node, std::string_view name) { return find_first_element(node, name) != nullptr; }

namespace {
void append_direct_text(const XmlNode& element, std::string& out) {
    for (const auto& c : element.children) {
        if (c.is_text()) out += c.text;
    }
}

// Word's non-breaking hyphen is a run element of its own, not text of a
// "w:t": the finishing prints the hyphens of chapter numbers with it
// ("3-2"), and a reader of "w:t" alone saw "32". It reads as the hyphen
// it shows. The soft hyphen shows only where Word breaks the line, so it
// reads as nothing, as do the other run elements (a tab among them).
constexpr std::string_view kNoBreakHyphen = "w:noBreakHyphen";
}  // namespace

void collect_text(const XmlNode& node, std::string& out) {
    if (!node.is_element()) return;
    if (node.name == "w:t") append_direct_text(node, out);
    if (node.name == kNoBreakHyphen) out += '-';
    // Recursive for the reason of first_named.
    for (const auto& c : node.children) {
        if (c.is_element()) collect_text(c, out);
    }
}

namespace {

// How text_starts_with walks: `matched` bytes of the prefix are behind;
// true once the walk has decided, with the answer in `result`.
// Compares the next `text` with the rest of the prefix; true once decided.
bool match_text_piece(std::string_view text, std::string_view prefix, std::size_t& matched, bool& result) {
    const std::size_t take = std::min(text.size(), prefix.size() - matched);
    if (text.compare(0, take, prefix.substr(matched, take)) != 0) {
        result = false;
        return true;
    }
    matched += take;
    result = matched == prefix.size();
    return result;
}

bool match_text_prefix(const XmlNode& node, std::string_view prefix, std::size_t& matched, bool& result) {
    if (node.name == kNoBreakHyphen) return match_text_piece("-", prefix, matched, result);
    if (node.name == "w:t") {
        for (const auto& c : node.children) {
            if (c.is_text() && match_text_piece(c.text, prefix, matched, result)) return true;
        }
        return false;
    }
    // Element depth is bounded by the parser (kMaxXmlDepth).
    for (const auto& c : node.children) {
        if (c.is_element() && match_text_prefix(c, prefix, matched, result)) return true;
    }
    return false;
}

}  // namespace

bool text_starts_with(const XmlNode& node, std::string_view prefix) {
    if (prefix.empty()) return true;
    std::size_t matched = 0;
    bool result = false;
    return node.is_element() && match_text_prefix(node, prefix, matched, result) && result;
}

bool is_formula_marker_run(const XmlNode& run, std::string_view text) {
    if (!text.starts_with(kMarkerPrefix)) return false;
    const XmlNode* rpr = run.first_child("w:rPr");
    return rpr != nullptr && contains_element(*rpr, "w:vanish");
}

namespace {

bool is_hidden_marker_run(const XmlNode& run) {
    // The hidden mark first: most runs have none, and their text need not
    // be gathered.
    const XmlNode* rpr = run.first_child("w:rPr");
    if (rpr == nullptr || !contains_element(*rpr, "w:vanish")) return false;
    std::string text;
    collect_text(run, text);
    return is_formula_marker_run(run, text);
}

}  // namespace

void append_visible_text(const XmlNode& element, std::string& out) {
    if (element.name == "w:r" && is_hidden_marker_run(element)) return;
    if (element.name == "w:t") {
        append_direct_text(element, out);
        return;
    }
    if (element.name == kNoBreakHyphen) out += '-';
    for (const auto& c : element.children) {
        if (c.is_element()) append_visible_text(c, out);
    }
}

std::string paragraph_visible_text(const XmlNode& element) {
    std::string out;
    append_visible_text(element, out);
    return out;
}

void collect_paragraph_texts(const XmlNode& node, std::vector<std::string>& out) {
    for_each_element(node, [&](const XmlNode& e) {
        if (e.name == "w:p") out.push_back(paragraph_visible_text(e));
    });
}

}  // namespace dorvel::docx
