/*
 * Writes CSS text from resolved style records. reference_docx_css reads the styles part and the
 * docxStyle specs and hands both to css_from_word_styles, which calls back into write_style_rule,
 * table_variables_css and docx_style_override_css here. A docxStyle spec takes the same road as a
 * reference style: its name is reduced to a key, the key to a selector, and its values to a
 * WordStyle that write_style_rule prints. Unset fields print nothing in a rule, so what an
 * override leaves out still comes from the reference rule before it. All numbers go through
 * css_number, which keeps their form the same across the sheet.
 */
#include "dorvel/html/style_sheet.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dorvel/core/file_io.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::html {

namespace {

using core::MetadataValue;

// An inch is 914400 EMU and 72 points, which makes 12700 EMU a point: an indent of 266700 becomes
// 21pt.
constexpr double kEmuPerPoint = 12700.0;

// :where() adds no specificity, so this selector and the first-paragraph one below weigh the same
// and the later rule wins. css_from_word_styles repeats both as literals; a change here has to be
// made there too, or an override no longer meets the rule it is to replace.
constexpr std::string_view kBodySelector = ".vqd-page > p, .vqd-page > :where(div[data-custom-style]) > p";
constexpr std::string_view kFirstParagraphSelector = ".vqd-page > :where(h1:not(.title), h2, h3, h4, h5, h6) + p";

std::string strip_fraction_zeros(std::string text) {
    // Without a point the zeros belong to the number itself: 120000 must not shrink to 12.
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// "*/" would end the comment early.
std::string comment_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "* ";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Backslashes and double quotes are escaped, since either would change where the CSS string ends.
std::string quoted_font(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    out += '"';
    return out;
}

// The western font leads, so that a browser takes Latin letters from it and falls through to the
// East Asian font for glyphs it lacks. Arial with KaiTi gives "Arial", "KaiTi", SimSun, serif; an
// East Asian font equal to the western one is not listed twice.
std::string font_family_list(const WordStyle& style) {
    std::vector<std::string> items;
    if (style.font_western) items.push_back(quoted_font(*style.font_western));
    if (style.font_east_asian && !(style.font_western && *style.font_western == *style.font_east_asian)) {
        items.push_back(quoted_font(*style.font_east_asian));
    }
    // The Chinese fallback is added only when the style names an East Asian font; the generic
    // serif always ends the list.
    if (style.font_east_asian) items.emplace_back("SimSun");
    items.emplace_back("serif");
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// High half first: 31 is 1 and 15, giving "1F".
std::string hex_byte(std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 0xF]};
}

// Each declaration starts with its own line break, so the body must already hold its comment line
// and the caller adds the break before the closing brace.
void declare(std::string& body, std::string_view property, std::string_view value) {
    body += "\n  ";
    body += property;
    body += ": ";
    body += value;
    body += ';';
}

std::string points(double value) { return css_number(value) + "pt"; }

// The selector of a docxStyle key, or none for a style the page has no
// element for.
std::optional<std::string> override_selector(const std::string& key) {
    if (key == "title") return "h1.title";
    if (key == "subtitle") return "p.subtitle";
    if (key == "normal" || key == "bodytext") return std::string(kBodySelector);
    if (key == "firstparagraph") return std::string(kFirstParagraphSelector);
    // The length test admits a single digit only, so "heading3" gives "h3" and "heading10" gives
    // no selector.
    if (key.size() == 8 && key.starts_with("heading") && key[7] >= '1' && key[7] <= '9') {
        std::string selector = "h";
        selector += key[7];
        return selector;
    }
    if (key == "caption") return "figure figcaption, table caption";
    if (key == "tablecaption") return "table caption";
    if (key == "imagecaption") return "figure figcaption";
    if (key == "table") return "table, table td, table th";
    if (key == "tabletext") return "table td, table th";
    return std::nullopt;
}

// The Chinese keys that name the same selectors as their English aliases.
bool translated_override_key(std::string_view key) {
    for (std::string_view k : {"正文", "正文文本", "首段", "题注", "标题", "副标题"}) {
        if (key == k) return true;
    }
    constexpr std::string_view kHeading = "标题";
    // The heading word takes six bytes in UTF-8, so one byte more means exactly one ASCII digit
    // after it.
    return key.size() == kHeading.size() + 1 && key.starts_with(kHeading) && key.back() >= '1' && key.back() <= '9';
}

// A missing value and one of another type are treated alike: the field stays unset and no error is
// raised. emu_points and text_of follow the same rule.
std::optional<double> number_of(const MetadataValue* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->as_f64();
}

std::optional<double> emu_points(const MetadataValue* v) {
    auto n = number_of(v);
    if (!n) return std::nullopt;
    return *n / kEmuPerPoint;
}

std::optional<std::string> text_of(const MetadataValue* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return *v->as_string();
}

// Fills only what a docxStyle spec can set. Italic and the cell margins stay unset here, so an
// override rule never declares them.
WordStyle style_from_spec(const MetadataValue& spec) {
    WordStyle s;
    s.font_size_pt = number_of(spec.get("font_size_pt"));
    if (const MetadataValue* family = spec.get("font_family"); family && family->is_object()) {
        s.font_western = text_of(family->get("western"));
        s.font_east_asian = text_of(family->get("chinese"));
    }
    if (const MetadataValue* bold = spec.get("bold"); bold && bold->is_bool()) s.bold = bold->as_bool();
    // The colour is taken only from a list of exactly three entries; an entry that does not read
    // as an unsigned integer counts as 0.
    if (const MetadataValue* rgb = spec.get("font_color_rgb"); rgb && rgb->is_array() && rgb->as_array()->size() == 3) {
        std::array<std::uint8_t, 3> bytes{};
        for (std::size_t i = 0; i < 3; ++i) {
            auto n = (*rgb->as_array())[i].as_u64();
            bytes[i] = n ? static_cast<std::uint8_t>(*n & 0xFF) : 0;
        }
        s.color_rgb = bytes;
    }
    if (const MetadataValue* spacing = spec.get("line_spacing"); spacing && spacing->is_number()) {
        // The number's type decides its meaning: the float 1.5 is a multiple and gives "1.5",
        // while the integer 228600 is a length in EMU and gives "18pt".
        if (spacing->is_float()) s.line_height = css_number(*spacing->as_f64());
        else s.line_height = points(*spacing->as_f64() / kEmuPerPoint);
    }
    s.space_before_pt = number_of(spec.get("space_before_pt"));
    s.space_after_pt = number_of(spec.get("space_after_pt"));
    s.alignment = text_of(spec.get("alignment"));
    // An indent in characters wins over one in EMU: 2 characters give "2em" even when
    // first_line_indent is also set.
    if (auto chars = number_of(spec.get("first_line_indent_chars"))) {
        s.text_indent = css_number(*chars) + "em";
    } else if (auto indent = emu_points(spec.get("first_line_indent"))) {
        s.text_indent = points(*indent);
    }
    s.indent_left_pt = emu_points(spec.get("left_indent"));
    s.indent_right_pt = emu_points(spec.get("right_indent"));
    return s;
}

}  // namespace

std::string css_number(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    char buf[64];
    // Five decimals in exponent form are six significant digits. The exponent is read back from
    // this rounded text, not computed from x, so 999999.7 rounds to 1.00000e+06 first and is then
    // written as "1e+06".
    std::snprintf(buf, sizeof buf, "%.5e", x);
    const std::string exp_form = buf;
    const std::size_t e_at = exp_form.find('e');
    const int e = std::atoi(exp_form.c_str() + e_at + 1);
    if (e >= -4 && e <= 5) {
        // The decimals shrink as the exponent grows, which keeps six significant digits: 10.5 has
        // exponent 1, prints with four decimals as "10.5000" and ends as "10.5".
        std::snprintf(buf, sizeof buf, "%.*f", 5 - e, x);
        return strip_fraction_zeros(buf);
    }
    std::string out = strip_fraction_zeros(exp_form.substr(0, e_at));
    const int magnitude = std::abs(e);
    out += 'e';
    out += e < 0 ? '-' : '+';
    // The exponent has at least two digits, as in "1e-05".
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

std::string style_name_key(std::string_view name) { return core::to_lower_unicode(core::remove_unicode_space(name)); }

std::string style_alias_key(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"title", "标题"},
        {"subtitle", "副标题"},
        {"normal", "正文"},
        {"bodytext", "正文文本"},
        {"firstparagraph", "首段"},
        {"caption", "题注"},
        {"table", "表格"},
        {"tabletext", "表格文字"},
        {"tablecaption", "表格题注"},
        {"imagecaption", "图片题注"},
    };
    if (key.empty()) return {};
    // The fixed pairs go before the heading prefix, so the bare Chinese heading word maps to
    // "title" and only a longer key, such as one with a level digit, is taken for a heading.
    for (const auto& [english, chinese] : kPairs) {
        if (key == english) return std::string(chinese);
        if (key == chinese) return std::string(english);
    }
    constexpr std::string_view kHeading = "heading";
    constexpr std::string_view kHeadingZh = "标题";
    if (key.size() > 6) {
        if (key.starts_with(kHeading)) return std::string(kHeadingZh) + std::string(key.substr(kHeading.size()));
        if (key.starts_with(kHeadingZh)) return std::string(kHeading) + std::string(key.substr(kHeadingZh.size()));
    }
    return std::string(key);
}

// A style with no set field still gives a rule that holds just the comment. The text is not ended
// by a line feed; the caller joins the rules.
std::string write_style_rule(std::string_view selector, const WordStyle& s, std::string_view comment,
                             bool paragraph_rule) {
    std::string body = "  /* ";
    body += comment_text(comment);
    body += " from reference-doc/word/styles.xml */";
    if (s.font_size_pt) declare(body, "font-size", points(*s.font_size_pt));
    if (s.font_western || s.font_east_asian) declare(body, "font-family", font_family_list(s));
    if (s.bold) declare(body, "font-weight", *s.bold ? "bold" : "normal");
    if (s.italic) declare(body, "font-style", *s.italic ? "italic" : "normal");
    if (s.color_rgb) {
        const auto& c = *s.color_rgb;
        std::string color = "#";
        for (std::uint8_t byte : c) color += hex_byte(byte);
        declare(body, "color", color);
    }
    if (s.line_height) declare(body, "line-height", *s.line_height);
    // Text indent is inherited in CSS, so on the page container it would reach every block inside,
    // and margins do nothing on table cells. Rules for those selectors therefore turn
    // paragraph_rule off.
    if (paragraph_rule && s.space_before_pt) declare(body, "margin-top", points(*s.space_before_pt));
    if (paragraph_rule && s.space_after_pt) declare(body, "margin-bottom", points(*s.space_after_pt));
    if (s.alignment) {
        // Word's two justified forms have no CSS keyword of the same name; any other word, such as
        // "center", is passed on unchanged.
        const bool justify = *s.alignment == "both" || *s.alignment == "distribute";
        declare(body, "text-align", justify ? "justify" : *s.alignment);
    }
    if (paragraph_rule && s.text_indent) declare(body, "text-indent", *s.text_indent);
    if (paragraph_rule && s.indent_left_pt) declare(body, "margin-left", points(*s.indent_left_pt));
    if (paragraph_rule && s.indent_right_pt) declare(body, "margin-right", points(*s.indent_right_pt));
    return std::string(selector) + " {\n" + body + "\n}";
}

// The variables are set on every table element, so a nested table starts from these values again
// and does not inherit the outer table's own margins. The properties that
// apply_table_cell_margin_vars puts into a style attribute win over this rule, and the cells
// inherit the result. A top margin of 2pt with 3pt before the text pads a cell by 5pt.
std::string table_variables_css(const WordStyle* table_style, const WordStyle& text_style, std::string_view comment) {
    auto value = [](const std::optional<double>& v) { return css_number(v.value_or(0.0)) + "pt"; };
    const WordStyle none;
    const WordStyle& t = table_style ? *table_style : none;
    std::string out = "table {\n  /* " + comment_text(comment) +
                      " cell margins and paragraph spacing from reference-doc/word/styles.xml */";
    const std::pair<std::string_view, const std::optional<double>*> lines[] = {
        {"--vqd-table-cell-margin-top", &t.cell_margin_top_pt},
        {"--vqd-table-cell-margin-right", &t.cell_margin_right_pt},
        {"--vqd-table-cell-margin-bottom", &t.cell_margin_bottom_pt},
        {"--vqd-table-cell-margin-left", &t.cell_margin_left_pt},
        {"--vqd-table-text-before", &text_style.space_before_pt},
        {"--vqd-table-text-after", &text_style.space_after_pt},
    };
    for (const auto& [property, field] : lines) declare(out, property, value(*field));
    out +=
        "\n}\n\n"
        "table td, table th {\n"
        "  /* Combine reference cell margins, Table Text spacing, and per-table overrides. */\n"
        "  padding-top: calc(var(--vqd-table-cell-margin-top, 0pt) + var(--vqd-table-text-before, 0pt));\n"
        "  padding-right: var(--vqd-table-cell-margin-right, 0pt);\n"
        "  padding-bottom: calc(var(--vqd-table-cell-margin-bottom, 0pt) + var(--vqd-table-text-after, 0pt));\n"
        "  padding-left: var(--vqd-table-cell-margin-left, 0pt);\n"
        "}";
    return out;
}

std::vector<std::string> docx_style_override_css(const std::vector<core::DocxStyleSpec>& specs,
                                                 const WordStyle* table_style) {
    std::vector<std::string> rules;
    for (const core::DocxStyleSpec& spec : specs) {
        const MetadataValue* name = spec.get("style_name");
        // A spec without a text name cannot be matched to a selector and is passed over without an
        // error.
        if (!name || !name->is_string()) continue;
        const std::string own_key = style_name_key(*name->as_string());
        const std::string key = translated_override_key(own_key) ? style_alias_key(own_key) : own_key;
        const std::optional<std::string> selector = override_selector(key);
        if (!selector) continue;
        const WordStyle style = style_from_spec(spec);
        const std::string comment = "docxStyle." + *name->as_string() + " override";
        // Table text needs three rules: the cells, the paragraphs in them, and the spacing
        // variables. The variables rule writes all six values, so the reference table style is
        // passed in again; without it the cell margins would fall back to 0pt.
        if (own_key == "tabletext") {
            rules.push_back(write_style_rule("table td, table th", style, comment, false));
            rules.push_back(write_style_rule("table td p, table th p", style, comment + " paragraphs", true));
            rules.push_back(table_variables_css(table_style, style, comment));
        } else {
            rules.push_back(write_style_rule(*selector, style, comment, true));
        }
    }
    return rules;
}

Result<std::string> reference_docx_css(const std::filesystem::path& styles_path, const core::StyleSettings& settings) {
    const std::string read_error = "Cannot read " + core::display_path(styles_path);
    auto text = core::read_file_bytes(styles_path);
    if (!text) return Error(read_error).caused_by(text.error());
    // Checked before the specs are parsed, so an unreadable or badly encoded styles part is
    // reported ahead of a faulty docxStyle setting.
    if (!platform::is_valid_utf8(*text)) return Error(read_error).caused_by("stream did not contain valid UTF-8");
    DORVEL_TRY(specs, core::parse_docx_styles(settings.values));
    return css_from_word_styles(*text, specs ? *specs : std::vector<core::DocxStyleSpec>{});
}

}  // namespace dorvel::html
