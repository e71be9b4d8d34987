#include "dorvel/core/settings.hpp"

#include "dorvel/core/style_file.hpp"
#include "dorvel/core/unicode_text.hpp"

#include <iterator>

namespace dorvel::core {

namespace {

struct MethodWord {
    std::string_view word;
    ConversionMethod method;
};

constexpr MethodWord kMethodWords[] = {
    {"auto", ConversionMethod::Auto},
    {"native", ConversionMethod::Native},
    {"mtef", ConversionMethod::Native},
    {"mathtype-native", ConversionMethod::Native},
    {"native-sdk", ConversionMethod::NativeSdk},
    {"sdk", ConversionMethod::NativeSdk},
    {"sdk-xform-ole", ConversionMethod::NativeSdk},
    {"set-data", ConversionMethod::SetData},
    {"setdata", ConversionMethod::SetData},
    {"both", ConversionMethod::Both},
};

Result<ConversionMethod> parse_conversion_method(const MetadataValue& value) {
    const std::string* text = value.as_string();
    if (!text) return Error("mathtypeConversionMethod must be a string");
    std::string word = to_lower_unicode(trim_unicode(*text));
    for (char& c : word) {
        if (c == '_') c = '-';
    }
    for (const auto& m : kMethodWords) {
        if (word == m.word) return m.method;
    }
    return Error("unsupported MathType conversion method; expected one of: native, native-sdk, set-data, auto, both");
}

Result<bool> parse_bool_field(const MetadataValue& value, std::string_view name) {
    DORVEL_TRY(b, parse_bool_setting(value, name));
    return *b.as_bool();
}

// A length-valued entry: a number or text stored as written, a boolean as
// the number 1 or 0; anything else fails with `message`.
Result<LengthInput> length_field(const MetadataValue& value, const std::string& message) {
    if (auto b = value.as_bool()) return LengthInput::number(MetadataValue(*b ? 1 : 0));
    if (value.is_string() || value.is_number()) {
        auto input = LengthInput::from_metadata(value);
        if (input) return std::move(input).value();
    }
    return Error(message);
}

// The parsers of the table below: each validates one value into its member
// of SettingValues (`name` is the canonical key, for messages) and leaves
// the member as it was when the value is refused.
using StoreSetting = Status (*)(SettingValues&, const MetadataValue&, std::string_view name);

template <bool SettingValues::*Member>
Status store_bool(SettingValues& v, const MetadataValue& value, std::string_view name) {
    DORVEL_TRY(b, parse_bool_field(value, name));
    v.*Member = b;
    return {};
}

// Null leaves the setting unset; anything else is a boolean.
template <std::optional<bool> SettingValues::*Member>
Status store_optional_bool(SettingValues& v, const MetadataValue& value, std::string_view name) {
    if (value.is_null()) {
        (v.*Member).reset();
        return {};
    }
    DORVEL_TRY(b, parse_bool_field(value, name));
    v.*Member = b;
    return {};
}

template <std::optional<std::int64_t> SettingValues::*Member>
Status store_positive_integer(SettingValues& v, const MetadataValue& value, std::string_view name) {
    DORVEL_TRY(n, parse_positive_number(value, name, true));
    v.*Member = n.is_null() ? std::nullopt : n.as_i64();
    return {};
}

template <std::optional<double> SettingValues::*Member>
Status store_positive_real(SettingValues& v, const MetadataValue& value, std::string_view name) {
    DORVEL_TRY(n, parse_positive_number(value, name, false));
    v.*Member = n.is_null() ? std::nullopt : n.as_f64();
    return {};
}

Status store_conversion_method(SettingValues& v, const MetadataValue& value, std::string_view) {
    DORVEL_TRY(m, parse_conversion_method(value));
    v.mathtypeConversionMethod = m;
    return {};
}

Status store_math_font(SettingValues& v, const MetadataValue& value, std::string_view) {
    DORVEL_TRY(f, parse_math_font(value));
    v.mathtypeMathFont = std::move(f);
    return {};
}

Status store_svg_backend(SettingValues& v, const MetadataValue& value, std::string_view) {
    const std::string* s = value.as_string();
    if (s && *s == "texlayout") v.mathtypeSvgBackend = SvgBackend::Texlayout;
    else if (s && *s == "typeset") v.mathtypeSvgBackend = SvgBackend::Typeset;
    else return Error("mathtypeSvgBackend must be texlayout or typeset");
    return {};
}

Status store_citation_delimiter(SettingValues& v, const MetadataValue& value, std::string_view) {
    if (value.is_null()) {
        v.citationNumberRangeDelimiter.reset();
    } else if (const auto* s = value.as_string()) {
        v.citationNumberRangeDelimiter = *s;
    } else {
        return Error("citationNumberRangeDelimiter must be a string");
    }
    return {};
}

Status store_line_numbers(SettingValues& v, const MetadataValue& value, std::string_view name) {
    if (const auto* s = value.as_string()) {
        v.docxShowLineNumbers = *s;
        return {};
    }
    // The setting takes words besides the booleans, and the message says
    // so: "must be a valid boolean" alone would hide continuous, newPage
    // and newSection.
    auto b = parse_bool_field(value, name);
    if (!b) {
        return Error(std::string(name) + " must be true, false or one of continuous, newPage, newSection, got: " +
                     value_display_text(value));
    }
    v.docxShowLineNumbers = *b;
    return {};
}

Status store_page_margins(SettingValues& v, const MetadataValue& value, std::string_view) {
    if (value.is_null()) {
        v.docxPageMargins.reset();
        return {};
    }
    const MetadataObject* o = value.as_object();
    if (!o) return Error("docxPageMargins must be a mapping");
    std::map<std::string, LengthInput> margins;
    for (const auto& [side, length] : *o) {
        DORVEL_TRY(input, length_field(length, "docxPageMargins." + side + " must be a length value"));
        margins.insert_or_assign(side, std::move(input));
    }
    v.docxPageMargins = std::move(margins);
    return {};
}

Status store_page_width(SettingValues& v, const MetadataValue& value, std::string_view) {
    if (value.is_null()) {
        v.docxPageWidth.reset();
        return {};
    }
    DORVEL_TRY(input, length_field(value, "docxPageWidth must be a length value"));
    v.docxPageWidth = std::move(input);
    return {};
}

Status store_docx_style(SettingValues& v, const MetadataValue& value, std::string_view) {
    if (value.is_null()) {
        v.docxStyle.reset();
        return {};
    }
    const MetadataObject* o = value.as_object();
    if (!o) return Error("docxStyle must be a mapping");
    std::vector<std::pair<std::string, MetadataObject>> styles;
    styles.reserve(o->size());
    for (const auto& [style, attributes] : *o) {
        const MetadataObject* a = attributes.as_object();
        if (!a) return Error("docxStyle." + style + " must be a mapping");
        styles.emplace_back(style, *a);
    }
    v.docxStyle = std::move(styles);
    return {};
}

// The metadata forms of the table below, one per kind of member.
using SettingMetadata = MetadataValue (*)(const SettingValues&);

template <auto Member>
MetadataValue plain_value(const SettingValues& v) {
    return MetadataValue(v.*Member);
}

// Null when unset.
template <auto Member>
MetadataValue optional_value(const SettingValues& v) {
    const auto& field = v.*Member;
    return field ? MetadataValue(*field) : MetadataValue();
}

MetadataValue conversion_method_value(const SettingValues& v) {
    return MetadataValue(conversion_method_name(v.mathtypeConversionMethod));
}
MetadataValue math_font_value(const SettingValues& v) { return math_font_to_metadata(v.mathtypeMathFont); }
MetadataValue svg_backend_value(const SettingValues& v) {
    return MetadataValue(svg_backend_name(v.mathtypeSvgBackend));
}

MetadataValue line_numbers_value(const SettingValues& v) {
    if (const bool* b = std::get_if<bool>(&v.docxShowLineNumbers)) return MetadataValue(*b);
    return MetadataValue(std::get<std::string>(v.docxShowLineNumbers));
}

MetadataValue page_margins_value(const SettingValues& v) {
    if (!v.docxPageMargins) return MetadataValue();
    MetadataObject out;
    for (const auto& [side, length] : *v.docxPageMargins) out.insert(side, length.to_metadata());
    return MetadataValue(std::move(out));
}

MetadataValue page_width_value(const SettingValues& v) {
    return v.docxPageWidth ? v.docxPageWidth->to_metadata() : MetadataValue();
}

MetadataValue docx_style_value(const SettingValues& v) {
    if (!v.docxStyle) return MetadataValue();
    MetadataObject out;
    for (const auto& [style, attributes] : *v.docxStyle) out.insert(style, map_to_metadata(attributes));
    return MetadataValue(std::move(out));
}

// One row per setting, in id order: the parser that validates a value into
// its member, and the member's metadata form.
struct SettingRow {
    SettingKey key;
    StoreSetting store;
    SettingMetadata metadata;
};

constexpr SettingRow kSettingRows[] = {
    {SettingKey::Mathtype, store_bool<&SettingValues::mathtype>, plain_value<&SettingValues::mathtype>},
    {SettingKey::MathtypeConversionMethod, store_conversion_method, conversion_method_value},
    {SettingKey::MathtypeMathFont, store_math_font, math_font_value},
    {SettingKey::MathtypeSvgBackend, store_svg_backend, svg_backend_value},
    {SettingKey::DocxEmbedSvgImages, store_bool<&SettingValues::docxEmbedSvgImages>,
     plain_value<&SettingValues::docxEmbedSvgImages>},
    {SettingKey::DocxConvertSvgToPng, store_bool<&SettingValues::docxConvertSvgToPng>,
     plain_value<&SettingValues::docxConvertSvgToPng>},
    {SettingKey::DocxNativeCrossref, store_bool<&SettingValues::docxNativeCrossref>,
     plain_value<&SettingValues::docxNativeCrossref>},
    {SettingKey::DocxSvgToPngWidth, store_positive_integer<&SettingValues::docxSvgToPngWidth>,
     optional_value<&SettingValues::docxSvgToPngWidth>},
    {SettingKey::DocxSvgToPngDpi, store_positive_real<&SettingValues::docxSvgToPngDpi>,
     optional_value<&SettingValues::docxSvgToPngDpi>},
    {SettingKey::DocxSvgToPngScale, store_positive_real<&SettingValues::docxSvgToPngScale>,
     optional_value<&SettingValues::docxSvgToPngScale>},
    {SettingKey::CitationNumberRangeDelimiter, store_citation_delimiter,
     optional_value<&SettingValues::citationNumberRangeDelimiter>},
    {SettingKey::DocxShowLineNumbers, store_line_numbers, line_numbers_value},
    {SettingKey::DocxShowPageNumbers, store_optional_bool<&SettingValues::docxShowPageNumbers>,
     optional_value<&SettingValues::docxShowPageNumbers>},
    {SettingKey::DocxPageMargins, store_page_margins, page_margins_value},
    {SettingKey::DocxPageWidth, store_page_width, page_width_value},
    {SettingKey::DocxStyle, store_docx_style, docx_style_value},
};

constexpr bool rows_follow_ids() {
    if (std::size(kSettingRows) != kSettingKeyCount) return false;
    for (std::size_t i = 0; i < std::size(kSettingRows); ++i) {
        if (static_cast<std::size_t>(kSettingRows[i].key) != i) return false;
    }
    return true;
}
static_assert(rows_follow_ids(), "one row per setting, in id order");

const SettingRow& setting_row(SettingKey key) { return kSettingRows[static_cast<std::size_t>(key)]; }

// Validates one value into its field. `value` is never changed.
Status store_value(SettingValues& v, SettingKey key, const MetadataValue& value) {
    return setting_row(key).store(v, value, setting_key_name(key));
}

struct RestartWord {
    std::string_view word;
    std::string_view restart;  // empty: no numbering written
};

// The words authors write, in English and Chinese, for each mode of
// docxShowLineNumbers.
constexpr RestartWord kRestartWords[] = {
    {"", ""},
    {"0", ""},
    {"no", ""},
    {"off", ""},
    {"none", ""},
    {"null", ""},
    {"false", ""},
    {"disable", ""},
    {"disabled", ""},
    {"无", ""},
    {"关闭", ""},
    {"不显示", ""},
    {"1", "continuous"},
    {"on", "continuous"},
    {"yes", "continuous"},
    {"true", "continuous"},
    {"continue", "continuous"},
    {"continuous", "continuous"},
    {"continuously", "continuous"},
    {"连续", "continuous"},
    {"page", "newPage"},
    {"newpage", "newPage"},
    {"new-page", "newPage"},
    {"restart-page", "newPage"},
    {"restart-each-page", "newPage"},
    {"每页", "newPage"},
    {"每页重编", "newPage"},
    {"按页重启", "newPage"},
    {"section", "newSection"},
    {"newsection", "newSection"},
    {"new-section", "newSection"},
    {"restart-section", "newSection"},
    {"restart-each-section", "newSection"},
    {"每节", "newSection"},
    {"每节重编", "newSection"},
    {"按节重启", "newSection"},
};

}  // namespace

Result<std::optional<std::string>> line_number_restart_for_text(std::string_view text) {
    std::string normalized = to_lower_unicode(trim_unicode(text));
    for (char& c : normalized) {
        if (c == ' ' || c == '_') c = '-';
    }
    for (const auto& row : kRestartWords) {
        if (row.word != normalized) continue;
        if (row.restart.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::string(row.restart));
    }
    return Error("Unsupported docxShowLineNumbers value: " + normalized);
}

std::string_view conversion_method_name(ConversionMethod method) {
    switch (method) {
        case ConversionMethod::Auto: return "auto";
        case ConversionMethod::Native: return "native";
        case ConversionMethod::NativeSdk: return "native-sdk";
        case ConversionMethod::SetData: return "set-data";
        case ConversionMethod::Both: return "both";
    }
    return "auto";
}

std::string_view svg_backend_name(SvgBackend backend) {
    return backend == SvgBackend::Texlayout ? "texlayout" : "typeset";
}

StyleSettings default_settings() { return StyleSettings{}; }

MetadataValue setting_value(const SettingValues& values, SettingKey key) { return setting_row(key).metadata(values); }

Result<StyleSettings> settings_from_mapping(const MetadataValue& mapping) {
    StyleSettings settings = default_settings();
    if (const MetadataObject* o = mapping.as_object()) {
        for (const auto& [key, value] : *o) {
            auto id = setting_id_for_key(key);
            if (!id) return Error("Unknown Dorvel setting: " + key);
            if (!settings.explicit_keys.insert(*id).second) {
                return Error("Duplicate aliases supplied for Dorvel setting: " + std::string(setting_key_name(*id)));
            }
            DORVEL_TRY_STATUS(store_value(settings.values, *id, value));
        }
    }
    const SettingValues& v = settings.values;
    std::string names;
    int set = 0;
    for (auto [given, name] : {std::pair{v.docxSvgToPngWidth.has_value(), "docxSvgToPngWidth"},
                               std::pair{v.docxSvgToPngScale.has_value(), "docxSvgToPngScale"},
                               std::pair{v.docxSvgToPngDpi.has_value(), "docxSvgToPngDpi"}}) {
        if (!given) continue;
        if (set++) names += ", ";
        names += name;
    }
    if (set > 1) {
        return Error("Only one of docxSvgToPngWidth, docxSvgToPngScale, docxSvgToPngDpi can be set; got: " + names);
    }
    return settings;
}

Result<std::optional<PageMargins>> parse_page_margins(const SettingValues& settings) {
    if (!settings.docxPageMargins) return std::optional<PageMargins>();
    struct Side {
        std::string_view name;
        std::string_view keys[2];
    };
    static constexpr Side kSides[] = {
        {"top", {"top", {}}},
        {"bottom", {"bottom", {}}},
        {"left", {"left", "inside"}},
        {"right", {"right", "outside"}},
    };
    PageMargins margins;
    for (const auto& side : kSides) {
        for (std::string_view key : side.keys) {
            if (key.empty()) continue;
            auto it = settings.docxPageMargins->find(std::string(key));
            if (it == settings.docxPageMargins->end()) continue;
            std::string context = "docxPageMargins.";
            context += side.name;
            DORVEL_TRY(emu, parse_non_negative_length(it->second.to_metadata(), context));
            margins[std::string(side.name)] = emu;
        }
    }
    return std::optional<PageMargins>(std::move(margins));
}

}  // namespace dorvel::core
