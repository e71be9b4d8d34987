#include "dorvel/core/docx_styles.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>

#include "dorvel/core/number_text.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::core {

namespace {

using Keys = std::initializer_list<std::string_view>;

struct ChineseStyleName {
    std::string_view chinese;
    std::string_view word;
};

constexpr ChineseStyleName kChineseStyleNames[] = {
    {"正文", "Normal"},           {"正文文本", "Body Text"},          {"标题", "Title"},
    {"副标题", "Subtitle"},       {"题注", "Caption"},                {"无间隔", "No Spacing"},
    {"页眉", "Header"},           {"页脚", "Footer"},                 {"引用", "Quote"},
    {"明显引用", "Intense Quote"}, {"列表段落", "List Paragraph"},     {"脚注文本", "Footnote Text"},
    {"脚注引用", "Footnote Reference"}, {"尾注文本", "Endnote Text"}, {"尾注引用", "Endnote Reference"},
};

std::string with_context(std::string_view context, std::string_view rest) {
    std::string out(context);
    out += rest;
    return out;
}

// The number after 标题 or 目录: an unsigned byte (optional "+", ASCII
// digits), which must lie in 1 to 9.
std::optional<unsigned> heading_level(std::string_view rest) {
    if (rest.starts_with("+")) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 255) return std::nullopt;
    }
    if (v < 1 || v > 9) return std::nullopt;
    return v;
}

std::optional<std::string> word_style_name(std::string_view compact) {
    for (const auto& n : kChineseStyleNames) {
        if (compact == n.chinese) return std::string(n.word);
    }
    for (auto [prefix, english] : {std::pair<std::string_view, std::string_view>{"标题", "Heading "},
                                   std::pair<std::string_view, std::string_view>{"目录", "TOC "}}) {
        if (compact.starts_with(prefix) && compact.size() > prefix.size()) {
            if (auto level = heading_level(compact.substr(prefix.size()))) {
                return std::string(english) + std::to_string(*level);
            }
        }
    }
    return std::nullopt;
}

// An attribute's value by the lookup rule: the first present top-level key
// decides unless it holds null, then the first present key of the
// sub-mapping (where a null means absent).
const MetadataValue* attribute(const MetadataObject& entry, std::span<const std::string_view> top,
                               const MetadataObject* sub, std::span<const std::string_view> sub_keys) {
    for (std::string_view key : top) {
        if (const MetadataValue* v = entry.find(key)) {
            if (!v->is_null()) return v;
            break;
        }
    }
    if (!sub) return nullptr;
    for (std::string_view key : sub_keys) {
        if (const MetadataValue* v = sub->find(key)) return v->is_null() ? nullptr : v;
    }
    return nullptr;
}

const MetadataValue* attribute(const MetadataObject& entry, Keys top, const MetadataObject* sub, Keys sub_keys) {
    return attribute(entry, std::span<const std::string_view>(top.begin(), top.size()), sub,
                     std::span<const std::string_view>(sub_keys.begin(), sub_keys.size()));
}

}  // namespace

std::vector<std::string> style_name_candidates(std::string_view name) {
    std::vector<std::string> out{std::string(name)};
    std::string compact = remove_unicode_space(name);
    if (compact.empty()) return out;
    if (auto word = word_style_name(compact)) {
        for (std::string candidate : {*word, to_lower_unicode(*word)}) {
            if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
        }
    }
    return out;
}

Result<const MetadataObject*> style_submapping(const MetadataObject& entry, Keys keys, std::string_view context) {
    for (std::string_view key : keys) {
        const MetadataValue* v = entry.find(key);
        if (!v) continue;
        const bool empty = v->is_null() || v->as_bool() == false || (v->is_number() && *v->as_f64() == 0.0) ||
                           (v->is_string() && v->as_string()->empty()) || (v->is_array() && v->as_array()->empty());
        if (empty) return static_cast<const MetadataObject*>(nullptr);
        if (const MetadataObject* o = v->as_object()) return o;
        return Error(with_context(context, " metadata must be a mapping"));
    }
    return static_cast<const MetadataObject*>(nullptr);
}

Result<Alignment> parse_alignment(const MetadataValue& value, std::string_view context) {
    const std::string* text = value.as_string();
    if (!text) return Error(with_context(context, " must be an alignment string"));
    std::string word = to_lower_unicode(trim_unicode(*text));
    std::string canonical;
    if (word == "left" || word == "right" || word == "distribute") canonical = word;
    else if (word == "center" || word == "centre") canonical = "center";
    else if (word == "justify" || word == "justified" || word == "both") canonical = "justify";
    else return Error(with_context(context, " must be one of: both, center, centre, distribute, justified, justify, left, right"));
    return Alignment{std::move(canonical), std::move(word)};
}

Result<LineSpacing> parse_line_spacing(const MetadataValue& value, std::string_view context) {
    const MetadataValue* v = &value;
    if (const MetadataObject* o = value.as_object()) {
        for (std::string_view key : {"value", "spacing", "lineSpacing", "line-spacing", "line_spacing"}) {
            if (const MetadataValue* inner = o->find(key)) {
                v = inner;
                break;
            }
        }
    }
    double number;
    bool exact = false;
    if (auto b = v->as_bool()) {
        number = *b ? 1.0 : 0.0;
    } else if (auto n = v->as_f64()) {
        number = *n;
    } else if (const std::string* s = v->as_string()) {
        std::string text = to_lower_unicode(trim_unicode(*s));
        MetadataValue lowered(text);
        if (text == "1" || text == "single") number = 1.0;
        else if (text == "2" || text == "double") number = 2.0;
        else if (text == "1.5" || text == "onehalf" || text == "one-half") number = 1.5;
        else if (text.ends_with("pt") || text.ends_with("磅")) {
            DORVEL_TRY(points, parse_points(lowered, context));
            number = points;
            exact = true;
        } else {
            DORVEL_TRY(multiple, parse_number_value(lowered, context));
            number = multiple;
        }
    } else {
        return Error(with_context(context, " must be a number or point value, got: " + value_display_text(*v)));
    }
    if (!(number > 0)) return Error(with_context(context, " must be greater than 0"));
    std::string display = format_plain_decimal(number);
    if (exact) {
        return LineSpacing{truncate_saturating(number * static_cast<double>(kEmuPerPoint)), display + "pt"};
    }
    return LineSpacing{number, display};
}

Result<MetadataValue> parse_docx_style_entry(const MetadataObject& entry, std::string_view c) {
    const std::string ctx(c);
    DORVEL_TRY(spacing, style_submapping(entry, {"paragraphSpacing", "paragraph-spacing", "paragraph_spacing"},
                                         ctx + ".paragraphSpacing"));
    DORVEL_TRY(indentation, style_submapping(entry, {"indentation", "indent", "paragraphIndent", "paragraph-indent"},
                                             ctx + ".indentation"));
    DORVEL_TRY(font, style_submapping(entry, {"font", "textStyle", "text-style", "text_style"}, ctx + ".font"));

    const MetadataValue* indent_chars =
        attribute(entry, {"firstLineIndentChars", "first-line-indent-chars", "first_line_indent_chars"}, indentation,
                  {"firstLineChars", "first-line-chars", "first_line_chars", "firstLineIndentChars",
                   "first-line-indent-chars"});
    const MetadataValue* first_line =
        attribute(entry, {"firstLineIndent", "first-line-indent", "first_line_indent"}, indentation,
                  {"firstLine", "first-line", "first_line", "firstLineIndent"});
    const MetadataValue* hanging = attribute(entry, {"hangingIndent", "hanging-indent", "hanging_indent"},
                                             indentation, {"hanging", "hangingIndent", "hanging-indent"});
    if (indent_chars && (first_line || hanging)) {
        return Error(ctx + " cannot set character first-line indent together with length-based first-line or hanging indent");
    }
    if (first_line && hanging) return Error(ctx + " cannot set both firstLineIndent and hangingIndent");

    MetadataObject out;
    if (const MetadataValue* v = attribute(entry, {"fontSize", "font-size", "font_size"}, font,
                                           {"size", "fontSize", "font-size"})) {
        DORVEL_TRY(size, parse_font_size(*v, ctx + ".fontSize"));
        if (!(size > 0)) return Error(ctx + ".fontSize must be greater than 0");
        out.insert("font_size_pt", size);
    }
    if (const MetadataValue* v =
            attribute(entry, {"fontFamily", "font-family", "font_family", "fontName", "font-name", "font_name"}, font,
                      {"family", "name", "fontFamily", "font-family", "fontName", "font-name"})) {
        DORVEL_TRY(family, parse_font_family(*v, ctx + ".fontFamily"));
        MetadataObject names;
        for (auto& [key, name] : family) names.insert(key, name);
        out.insert("font_family", std::move(names));
    }
    if (const MetadataValue* v = attribute(entry, {"bold", "fontBold", "font-bold", "font_bold"}, font,
                                           {"bold", "fontBold", "font-bold", "font_bold"})) {
        std::optional<bool> bold = v->as_bool();
        if (const std::string* s = v->as_string()) {
            std::string word = to_lower_unicode(trim_unicode(*s));
            if (word == "true") bold = true;
            else if (word == "false") bold = false;
        }
        if (!bold) return Error(ctx + ".bold must be true or false");
        out.insert("bold", *bold);
    }
    if (const MetadataValue* v = attribute(entry, {"fontColor", "font-color", "font_color", "color"}, font,
                                           {"color", "fontColor", "font-color"})) {
        DORVEL_TRY(color, parse_color(*v, ctx + ".fontColor"));
        out.insert("font_color_rgb", rgb_triple_value(color.red, color.green, color.blue));
    }
    if (const MetadataValue* v = attribute(entry, {"lineSpacing", "line-spacing", "line_spacing"}, nullptr, {})) {
        DORVEL_TRY(spacing_value, parse_line_spacing(*v, ctx + ".lineSpacing"));
        std::visit([&](auto n) { out.insert("line_spacing", n); }, spacing_value.value);
        out.insert("line_spacing_display", spacing_value.display);
    }
    if (const MetadataValue* v = attribute(entry, {"alignment", "align", "paragraphAlignment", "paragraph-alignment"},
                                           nullptr, {})) {
        DORVEL_TRY(alignment, parse_alignment(*v, ctx + ".alignment"));
        out.insert("alignment", alignment.canonical);
        out.insert("alignment_display", alignment.display);
    }
    if (indent_chars) {
        DORVEL_TRY(chars, parse_number_value(*indent_chars, ctx + ".firstLineIndentChars"));
        out.insert("first_line_indent_chars", chars);
    }
    // Named arrays: a braced list inside a struct or tuple would not outlive
    // its own initialisation.
    static constexpr std::string_view kLeftTop[] = {"leftIndent", "left-indent", "left_indent"};
    static constexpr std::string_view kLeftSub[] = {"left", "leftIndent", "left-indent"};
    static constexpr std::string_view kRightTop[] = {"rightIndent", "right-indent", "right_indent"};
    static constexpr std::string_view kRightSub[] = {"right", "rightIndent", "right-indent"};
    struct Side {
        std::span<const std::string_view> top, sub;
        const char *suffix, *key, *display;
    };
    for (const Side& side : {Side{kLeftTop, kLeftSub, ".indentation.left", "left_indent", "left_indent_display"},
                             Side{kRightTop, kRightSub, ".indentation.right", "right_indent", "right_indent_display"}}) {
        if (const MetadataValue* v = attribute(entry, side.top, indentation, side.sub)) {
            DORVEL_TRY(emu, length_to_emu(*v, ctx + side.suffix));
            out.insert(side.key, emu);
            out.insert(side.display, value_display_text(*v));
        }
    }
    if (!indent_chars && first_line) {
        DORVEL_TRY(emu, length_to_emu(*first_line, ctx + ".indentation.firstLine"));
        out.insert("first_line_indent", emu);
        out.insert("first_line_indent_display", value_display_text(*first_line));
    }
    if (!indent_chars && hanging) {
        DORVEL_TRY(emu, length_to_emu(*hanging, ctx + ".indentation.hanging"));
        // Negating the smallest count would overflow; it saturates instead.
        out.insert("first_line_indent", emu == std::numeric_limits<std::int64_t>::min()
                                            ? std::numeric_limits<std::int64_t>::max()
                                            : -emu);
        out.insert("hanging_indent_display", value_display_text(*hanging));
    }
    static constexpr std::string_view kBefore[] = {"before", "spaceBefore", "space-before", "space_before"};
    static constexpr std::string_view kAfter[] = {"after", "spaceAfter", "space-after", "space_after"};
    struct Spacing {
        std::span<const std::string_view> keys;
        const char *suffix, *key;
    };
    for (const Spacing& s : {Spacing{kBefore, ".paragraphSpacing.before", "space_before_pt"},
                             Spacing{kAfter, ".paragraphSpacing.after", "space_after_pt"}}) {
        if (const MetadataValue* v = attribute(entry, std::span<const std::string_view>(), spacing, s.keys)) {
            DORVEL_TRY(points, parse_points(*v, ctx + s.suffix));
            out.insert(s.key, points);
        }
    }
    return MetadataValue(std::move(out));
}

Result<std::optional<std::vector<DocxStyleSpec>>> parse_docx_styles(const SettingValues& settings) {
    if (!settings.docxStyle) return std::optional<std::vector<DocxStyleSpec>>();
    std::vector<DocxStyleSpec> specs;
    specs.reserve(settings.docxStyle->size());
    for (const auto& [name, attributes] : *settings.docxStyle) {
        if (trim_unicode(name).empty()) return Error("docxStyle style names must be non-empty strings");
        MetadataObject record;
        record.insert("style_name", name);
        MetadataArray candidates;
        for (auto& candidate : style_name_candidates(name)) candidates.emplace_back(std::move(candidate));
        record.insert("candidate_style_names", std::move(candidates));
        DORVEL_TRY(entry, parse_docx_style_entry(attributes, "docxStyle." + name));
        for (std::size_t i = 0; i < entry.as_object()->size(); ++i) {
            record.insert(entry.as_object()->entry_at(i).first, std::move(entry.as_object()->value_at(i)));
        }
        specs.push_back(MetadataValue(std::move(record)));
    }
    return std::optional<std::vector<DocxStyleSpec>>(std::move(specs));
}

}  // namespace dorvel::core
