/*
 * Resolves the styles of a Word styles part and lays out the page style sheet from them.
 * ReferenceStyles::read parses the XML, reads the document defaults, indexes the styles by id and
 * resolves each one by laying its own properties over those of its base. The unset state of an
 * optional carries the inheritance: an absent property lets the base show through, while an
 * explicit zero or off value replaces it. css_from_word_styles then looks the styles up by name
 * and prints them through the helpers of style_sheet.hpp. The first bad number ends the whole read
 * with an error.
 */
#include "dorvel/html/word_styles.hpp"

#include <charconv>
#include <cstdlib>
#include <unordered_set>

#include "dorvel/core/unicode_text.hpp"
#include "dorvel/core/xml_dom.hpp"
#include "dorvel/html/style_sheet.hpp"

namespace dorvel::html {

namespace {

using core::XmlDom;
using core::XmlElement;
using core::XmlNamespace;

// Elements and attributes are compared by this namespace and not by the usual w: prefix, which a
// document may choose freely.
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A styles part holds a few thousand elements; the limits only stop a
// hostile reference document from costing unbounded memory or time.
constexpr std::size_t kMaxStyleElements = 1u << 20;
constexpr std::size_t kMaxStyleDepth = 256;

// The WordprocessingML view of one parsed part: children and attributes
// matched by local name in the main namespace, whatever its prefix.
class WordXml {
public:
    // Keeps a reference to the DOM, and the element pointers handed out point into it, so the DOM
    // must outlive this view and everything built with it.
    explicit WordXml(const XmlDom& dom) : dom_(dom), ns_(dom.find_namespace(kWordNamespace)) {}

    // Relies on a parsed part having at least one element, the first being the root.
    const XmlElement& root() const { return dom_.elements.front(); }

    bool is_word(const XmlElement& e, std::string_view local) const { return e.ns == ns_ && e.name == local; }

    // word_child: the first child element of that name, or null.
    const XmlElement* child(const XmlElement* e, std::string_view local) const {
        // Null in gives null out, here and in attr, so that lookups can be nested without a check
        // at each level: a style without pPr simply has no spacing and no indent.
        if (!e) return nullptr;
        for (std::uint32_t i = e->first_child; i != core::kNoElement; i = dom_.elements[i].next_sibling) {
            if (is_word(dom_.elements[i], local)) return &dom_.elements[i];
        }
        return nullptr;
    }

    template <class F>
    void for_each_child(const XmlElement& e, F f) const {
        // Passes on children of every name; the callback has to pick out its own.
        for (std::uint32_t i = e.first_child; i != core::kNoElement; i = dom_.elements[i].next_sibling) {
            f(dom_.elements[i]);
        }
    }

    std::optional<std::string_view> attr(const XmlElement* e, std::string_view local) const {
        if (!e || ns_ == 0xFFFF) return std::nullopt;
        if (const std::string_view* v = e->attribute(ns_, local)) return *v;
        return std::nullopt;
    }

private:
    const XmlDom& dom_;
    XmlNamespace ns_;
};

// A decimal floating-point number with optional sign, fraction and exponent,
// nothing around it; out-of-range values become infinities or zero.
std::optional<double> parse_decimal(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no leading plus, so it is cut off here. A second sign is refused, or "+-5"
    // would read as -5.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    double value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
    // Text that is only partly a number fails here: "12pt" stops at the "p".
    if (ptr != end) return std::nullopt;
    // from_chars leaves the value untouched when it is out of range, so strtod supplies the
    // infinity or the near-zero value. It needs a terminated string, hence the copy.
    if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(digits).c_str(), nullptr);
    else if (ec != std::errc()) return std::nullopt;
    return value;
}

// word_number_attr: none when the element or attribute is absent.
Result<std::optional<double>> word_number_attr(const WordXml& x, const XmlElement* e, std::string_view local,
                                               double divisor) {
    auto text = x.attr(e, local);
    if (!text) return std::optional<double>{};
    auto value = parse_decimal(*text);
    if (!value) return Error("Invalid Word " + std::string(local) + ": " + std::string(*text));
    // The divisor turns Word's unit into points: a size of 21 half-points over 2 is 10.5, a
    // spacing of 120 twentieths over 20 is 6.
    return std::optional<double>(*value / divisor);
}

// word_on_off: Word's on/off property.
std::optional<bool> word_on_off(const WordXml& x, const XmlElement* e) {
    if (!e) return std::nullopt;
    auto val = x.attr(e, "val");
    // The element alone switches the property on. An absent element gives none and inherits, while
    // a value such as "0" gives false and so cancels a bold inherited from the base.
    if (!val) return true;
    const std::string lower = core::to_lower_unicode(*val);
    return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

// word_line_height: a multiple for the auto and atLeast rules (atLeast is
// read like auto), points for every other rule.
Result<std::optional<std::string>> word_line_height(const WordXml& x, const XmlElement* spacing) {
    auto line_text = x.attr(spacing, "line");
    if (!line_text) return std::optional<std::string>{};
    auto line = parse_decimal(*line_text);
    if (!line) return Error("Invalid Word line spacing: " + std::string(*line_text));
    auto rule_text = x.attr(spacing, "lineRule");
    // Lower-cased so that Word's "atLeast" meets the literal below; a missing rule counts as auto.
    const std::string rule = rule_text ? core::to_lower_unicode(*rule_text) : "auto";
    // A single line is 240 units: 360 gives "1.5" under auto and "18pt" under exact, where the
    // units are twentieths of a point.
    if (rule == "auto" || rule == "atleast") return std::optional<std::string>(css_number(*line / 240.0));
    return std::optional<std::string>(css_number(*line / 20.0) + "pt");
}

// table_cell_margin_pt: nil is zero, dxa is twentieths of a point, other
// types (pct, auto) are not lengths the sheet can use.
Result<std::optional<double>> table_cell_margin_pt(const WordXml& x, const XmlElement* tbl_pr, std::string_view side) {
    const XmlElement* margin = x.child(x.child(tbl_pr, "tblCellMar"), side);
    if (!margin) return std::optional<double>{};
    auto type_text = x.attr(margin, "type");
    // A missing type counts as dxa, so a bare width of 108 gives 5.4 points.
    const std::string type = type_text ? core::to_lower_unicode(*type_text) : "dxa";
    // Zero and not none: nil has to replace a margin inherited from the base style.
    if (type == "nil") return std::optional<double>(0.0);
    if (type == "dxa") return word_number_attr(x, margin, "w", 20.0);
    return std::optional<double>{};
}

// Tries the four forms in table order and stops at the first one present, even when it is zero;
// later forms are then neither used nor checked for bad numbers. firstLineChars 200 gives "2em"
// and hanging 420 gives "-21pt".
Result<std::optional<std::string>> text_indent(const WordXml& x, const XmlElement* ind) {
    struct Form {
        std::string_view attribute;
        std::string_view sign;
        double divisor;
        std::string_view unit;
    };
    static constexpr Form kForms[] = {
        {"firstLineChars", "", 100.0, "em"},
        {"hangingChars", "-", 100.0, "em"},
        {"firstLine", "", 20.0, "pt"},
        {"hanging", "-", 20.0, "pt"},
    };
    for (const Form& form : kForms) {
        DORVEL_TRY(value, word_number_attr(x, ind, form.attribute, form.divisor));
        if (value)
            return std::optional<std::string>(std::string(form.sign) + css_number(*value) + std::string(form.unit));
    }
    return std::optional<std::string>{};
}

std::optional<std::array<std::uint8_t, 3>> word_color(const WordXml& x, const XmlElement* color) {
    auto val = x.attr(color, "val");
    // A colour that is not six hex digits, such as "auto", leaves the field unset and is not an
    // error.
    if (!val || val->size() != 6) return std::nullopt;
    unsigned value = 0;
    for (char c : *val) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    // Each cast keeps the low eight bits: 1F4E79 splits into 31, 78 and 121.
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value)};
}

void read_fonts(const WordXml& x, const XmlElement* fonts, WordStyle& s) {
    // hAnsi is used only when ascii is absent. Fonts that are not named leave the fields as they
    // were.
    if (auto ascii = x.attr(fonts, "ascii")) s.font_western = std::string(*ascii);
    else if (auto h_ansi = x.attr(fonts, "hAnsi")) s.font_western = std::string(*h_ansi);
    if (auto east_asian = x.attr(fonts, "eastAsia")) s.font_east_asian = std::string(*east_asian);
}

// Line height, space before and space after of a w:spacing element.
Status read_spacing(const WordXml& x, const XmlElement* spacing, WordStyle& s) {
    DORVEL_TRY(line, word_line_height(x, spacing));
    // Assigned even when nothing was read, which would clear an earlier value; both callers pass a
    // fresh record.
    s.line_height = std::move(line);
    DORVEL_TRY(before, word_number_attr(x, spacing, "before", 20.0));
    s.space_before_pt = before;
    DORVEL_TRY(after, word_number_attr(x, spacing, "after", 20.0));
    s.space_after_pt = after;
    return {};
}

// A style's own properties, in the order whose first error ends the read.
Result<WordStyle> own_properties(const WordXml& x, const XmlElement& style) {
    WordStyle s;
    const XmlElement* p_pr = x.child(&style, "pPr");
    const XmlElement* r_pr = x.child(&style, "rPr");
    const XmlElement* tbl_pr = x.child(&style, "tblPr");
    const XmlElement* spacing = x.child(p_pr, "spacing");
    const XmlElement* ind = x.child(p_pr, "ind");
    DORVEL_TRY(indent, text_indent(x, ind));
    s.text_indent = std::move(indent);
    s.color_rgb = word_color(x, x.child(r_pr, "color"));
    DORVEL_TRY(size, word_number_attr(x, x.child(r_pr, "sz"), "val", 2.0));
    s.font_size_pt = size;
    read_fonts(x, x.child(r_pr, "rFonts"), s);
    s.bold = word_on_off(x, x.child(r_pr, "b"));
    s.italic = word_on_off(x, x.child(r_pr, "i"));
    DORVEL_TRY_STATUS(read_spacing(x, spacing, s));
    if (auto jc = x.attr(x.child(p_pr, "jc"), "val")) s.alignment = std::string(*jc);
    DORVEL_TRY(left, word_number_attr(x, ind, "left", 20.0));
    s.indent_left_pt = left;
    DORVEL_TRY(right, word_number_attr(x, ind, "right", 20.0));
    s.indent_right_pt = right;
    DORVEL_TRY(top, table_cell_margin_pt(x, tbl_pr, "top"));
    s.cell_margin_top_pt = top;
    DORVEL_TRY(cell_right, table_cell_margin_pt(x, tbl_pr, "right"));
    s.cell_margin_right_pt = cell_right;
    DORVEL_TRY(bottom, table_cell_margin_pt(x, tbl_pr, "bottom"));
    s.cell_margin_bottom_pt = bottom;
    DORVEL_TRY(cell_left, table_cell_margin_pt(x, tbl_pr, "left"));
    s.cell_margin_left_pt = cell_left;
    return s;
}

// The document defaults carry only the size, the fonts and the paragraph
// spacing; Word's other defaults do not reach the sheet.
Result<WordStyle> read_document_defaults(const WordXml& x) {
    WordStyle d;
    const XmlElement* defaults = x.child(&x.root(), "docDefaults");
    const XmlElement* r_pr = x.child(x.child(defaults, "rPrDefault"), "rPr");
    const XmlElement* spacing = x.child(x.child(x.child(defaults, "pPrDefault"), "pPr"), "spacing");
    DORVEL_TRY(size, word_number_attr(x, x.child(r_pr, "sz"), "val", 2.0));
    d.font_size_pt = size;
    read_fonts(x, x.child(r_pr, "rFonts"), d);
    DORVEL_TRY_STATUS(read_spacing(x, spacing, d));
    return d;
}

template <class T>
void overlay(std::optional<T>& base, const std::optional<T>& own) {
    // An own value of 0 or false is still a set value and replaces the base's.
    if (own) base = own;
}

// Has to name every field of WordStyle. A field missing here would be lost even for the style that
// sets it, since a resolved style is built only through this function.
void lay_over(WordStyle& base, const WordStyle& own) {
    overlay(base.font_size_pt, own.font_size_pt);
    overlay(base.space_before_pt, own.space_before_pt);
    overlay(base.space_after_pt, own.space_after_pt);
    overlay(base.indent_left_pt, own.indent_left_pt);
    overlay(base.indent_right_pt, own.indent_right_pt);
    overlay(base.cell_margin_top_pt, own.cell_margin_top_pt);
    overlay(base.cell_margin_right_pt, own.cell_margin_right_pt);
    overlay(base.cell_margin_bottom_pt, own.cell_margin_bottom_pt);
    overlay(base.cell_margin_left_pt, own.cell_margin_left_pt);
    overlay(base.font_western, own.font_western);
    overlay(base.font_east_asian, own.font_east_asian);
    overlay(base.line_height, own.line_height);
    overlay(base.alignment, own.alignment);
    overlay(base.text_indent, own.text_indent);
    overlay(base.color_rgb, own.color_rgb);
    overlay(base.bold, own.bold);
    overlay(base.italic, own.italic);
}

// The element pointers belong to the DOM, so the index must not outlive it.
struct StyleIndex {
    std::unordered_map<std::string, const XmlElement*> by_id;
    std::vector<std::pair<std::string, std::string>> pairs;  // (id, name) in document order
};

StyleIndex build_index(const WordXml& x) {
    StyleIndex index;
    x.for_each_child(x.root(), [&](const XmlElement& e) {
        if (!x.is_word(e, "style")) return;
        auto id = x.attr(&e, "styleId");
        auto name = x.attr(x.child(&e, "name"), "val");
        // A style without an id or a name is left out altogether; a style based on it then counts
        // as having an unknown base.
        if (!id || !name) return;
        // When an id occurs twice the later element wins, though both names stay in the list and
        // lead to that same element.
        index.by_id[std::string(*id)] = &e;
        index.pairs.emplace_back(*id, *name);
    });
    return index;
}

using StyleCache = std::unordered_map<std::string, WordStyle>;

// word_style_properties: the chain set cuts basedOn cycles; every id is
// resolved once per sheet through the cache. The chain is walked with an
// explicit list, so a long basedOn chain cannot exhaust the stack.
Result<WordStyle> word_style_properties(const std::string& id, const WordXml& x, const StyleIndex& index,
                                        const WordStyle& defaults, StyleCache& cache) {
    // Collect the chain from this style down to the first known base.
    std::vector<std::pair<std::string, const XmlElement*>> chain;
    std::unordered_set<std::string> chain_set;
    WordStyle base;
    std::string current = id;
    for (;;) {
        // A base resolved for an earlier style ends the walk at once, so styles sharing a base do
        // not read it again.
        if (auto cached = cache.find(current); cached != cache.end()) {
            base = cached->second;
            break;
        }
        auto found = index.by_id.find(current);
        // An unknown id or a closed cycle starts from the document defaults. With A based on B and
        // B on A, asking for A collects A and B, then lays B over the defaults and A over B.
        if (found == index.by_id.end() || chain_set.contains(current)) {
            base = defaults;
            break;
        }
        chain_set.insert(current);
        chain.emplace_back(current, found->second);
        const XmlElement& style = *found->second;
        if (auto based_on = x.attr(x.child(&style, "basedOn"), "val")) {
            current = std::string(*based_on);
            continue;
        }
        auto type = x.attr(&style, "type");
        // Among styles without a base only paragraph styles start from the document defaults, so a
        // table style does not bring the default font and spacing into its rule.
        base = (type && *type == "paragraph") ? defaults : WordStyle{};
        break;
    }
    // Resolve from the base upwards, caching every link of the chain.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Runs from the far end of the chain: for a heading based on a body style, the body style
        // is resolved and cached first and the heading is laid over it.
        DORVEL_TRY(own, own_properties(x, *it->second));
        lay_over(base, own);
        // Stores a copy at this link, so that the next turn can go on changing base.
        cache[it->first] = base;
    }
    return base;
}

}  // namespace

Result<ReferenceStyles> ReferenceStyles::read(std::string_view styles_xml) {
    auto dom = core::parse_xml_dom(styles_xml, kMaxStyleElements, kMaxStyleDepth, core::XmlDoctype::Refused);
    if (!dom) return Error("Cannot parse reference Word styles").caused_by(dom.error());
    const WordXml x(*dom);
    ReferenceStyles styles;
    // Must come before the styles, whose chains start from these values.
    DORVEL_TRY(defaults, read_document_defaults(x));
    styles.defaults_ = std::move(defaults);
    const StyleIndex index = build_index(x);
    StyleCache cache;
    for (const auto& [id, name] : index.pairs) {
        // Run here for its effect on the cache: every listed id is resolved afterwards, which is
        // why the at() below always finds its entry.
        DORVEL_TRY_STATUS(word_style_properties(id, x, index, styles.defaults_, cache));
    }
    // styles_by_name: the later of two names with one key wins.
    for (const auto& [id, name] : index.pairs) styles.by_name_[style_name_key(name)] = cache.at(id);
    return styles;
}

// The pointer leads into the map and holds as long as this object does. The name's own key goes
// first, so a part with both an English and a Chinese style of one name answers with the one asked
// for.
const WordStyle* ReferenceStyles::find(std::string_view name) const {
    const std::string key = style_name_key(name);
    if (auto it = by_name_.find(key); it != by_name_.end()) return &it->second;
    if (auto it = by_name_.find(style_alias_key(key)); it != by_name_.end()) return &it->second;
    return nullptr;
}

Result<std::string> css_from_word_styles(std::string_view styles_xml, const std::vector<core::DocxStyleSpec>& specs) {
    DORVEL_TRY(styles, ReferenceStyles::read(styles_xml));
    std::vector<std::string> rules;
    const WordStyle empty;
    const WordStyle* body = styles.find("Body Text");
    // Always written, even without a Body Text style, so that the page container's rule opens the
    // sheet. Fonts, size and colour set here are inherited by the page's content.
    rules.push_back(write_style_rule(".vqd-page", body ? *body : empty, "Body Text inherited", false));
    // A style the document lacks gives no rule.
    auto row = [&](std::string_view selector, std::string_view name, std::string_view comment) {
        if (const WordStyle* s = styles.find(name)) rules.push_back(write_style_rule(selector, *s, comment, true));
    };
    row("h1.title", "title", "Title");
    row("p.subtitle", "subtitle", "Subtitle");
    // Written ahead of the first-paragraph rule, which has the same specificity and must come
    // later to win for a paragraph right after a heading. For the same reason the shared caption
    // rule precedes the two special ones.
    row(".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p", "body text", "Body Text");
    row(".vqd-page > :where(h1:not(.title), h2, h3, h4, h5, h6) + p", "first paragraph", "First Paragraph");
    for (int n = 1; n <= 6; ++n) {
        const std::string digit = std::to_string(n);
        row("h" + digit, "heading " + digit, "Heading " + digit);
    }
    row("figure figcaption, table caption", "caption", "Caption");
    row("table caption", "table caption", "Table Caption");
    row("figure figcaption", "image caption", "Image Caption");
    row("table, table td, table th", "table", "Table");
    // May be null; table_variables_css then writes zero cell margins.
    const WordStyle* table = styles.find("Table");
    if (const WordStyle* text = styles.find("table text")) {
        rules.push_back(write_style_rule("table td, table th", *text, "Table Text", false));
        rules.push_back(write_style_rule("table td p, table th p", *text, "Table Text paragraphs", true));
        rules.push_back(table_variables_css(table, *text, "Table Text"));
    }
    // Overrides go last, so at equal specificity they beat the reference rules.
    for (std::string& rule : docx_style_override_css(specs, table)) rules.push_back(std::move(rule));
    std::string out;
    for (const std::string& rule : rules) {
        if (!out.empty()) out += "\n\n";
        out += rule;
    }
    return out;
}

}  // namespace dorvel::html
