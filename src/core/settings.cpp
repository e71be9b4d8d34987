#include "dorvel/core/settings.hpp"

#include "dorvel/core/unicode_text.hpp"

namespace dorvel::core {

namespace {

struct MethodWord {
    std::string_view word;
    ConversionMethod method;
};

constexpr MethodWord kMethodWords[] = {
    {"auto", ConversionMethod::Auto},          {"native", ConversionMethod::Native},
    {"mtef", ConversionMethod::Native},        {"mathtype-native", ConversionMethod::Native},
    {"native-sdk", ConversionMethod::NativeSdk}, {"sdk", ConversionMethod::NativeSdk},
    {"sdk-xform-ole", ConversionMethod::NativeSdk}, {"set-data", ConversionMethod::SetData},
    {"setdata", ConversionMethod::SetData},    {"both", ConversionMethod::Both},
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

// Validates one value into its field. `value` is never changed.
Status store_value(SettingValues& v, SettingKey key, const MetadataValue& value) {
    const std::string_view name = setting_key_name(key);
    switch (key) {
        case SettingKey::Mathtype: {
            DORVEL_TRY(b, parse_bool_field(value, name));
            v.mathtype = b;
            return {};
        }
        case SettingKey::MathtypeConversionMethod: {
            DORVEL_TRY(m, parse_conversion_method(value));
            v.mathtypeConversionMethod = m;
            return {};
        }
        case SettingKey::MathtypeMathFont: {
            DORVEL_TRY(f, parse_math_font(value));
            v.mathtypeMathFont = std::move(f);
            return {};
        }
        case SettingKey::MathtypeSvgBackend: {
            const std::string* s = value.as_string();
            if (s && *s == "texlayout") v.mathtypeSvgBackend = SvgBackend::Texlayout;
            else if (s && *s == "typeset") v.mathtypeSvgBackend = SvgBackend::Typeset;
            else return Error("mathtypeSvgBackend must be texlayout or typeset");
            return {};
        }
        case SettingKey::DocxEmbedSvgImages: {
            DORVEL_TRY(b, parse_bool_field(value, name));
            v.docxEmbedSvgImages = b;
            return {};
        }
        case SettingKey::DocxConvertSvgToPng: {
            DORVEL_TRY(b, parse_bool_field(value, name));
            v.docxConvertSvgToPng = b;
            return {};
        }
        case SettingKey::DocxNativeCrossref: {
            DORVEL_TRY(b, parse_bool_field(value, name));
            v.docxNativeCrossref = b;
            return {};
        }
        case SettingKey::DocxSvgToPngWidth: {
            DORVEL_TRY(n, parse_positive_number(value, name, true));
            v.docxSvgToPngWidth = n.is_null() ? std::nullopt : n.as_i64();
            return {};
        }
        case SettingKey::DocxSvgToPngDpi:
        case SettingKey::DocxSvgToPngScale: {
            DORVEL_TRY(n, parse_positive_number(value, name, false));
            auto& field = key == SettingKey::DocxSvgToPngDpi ? v.docxSvgToPngDpi : v.docxSvgToPngScale;
            field = n.is_null() ? std::nullopt : n.as_f64();
            return {};
        }
        case SettingKey::CitationNumberRangeDelimiter:
            if (value.is_null()) {
                v.citationNumberRangeDelimiter.reset();
            } else if (const auto* s = value.as_string()) {
                v.citationNumberRangeDelimiter = *s;
            } else {
                return Error("citationNumberRangeDelimiter must be a string");
            }
            return {};
        case SettingKey::DocxShowLineNumbers:
            if (const auto* s = value.as_string()) {
                v.docxShowLineNumbers = *s;
            } else {
                // The setting takes words besides the booleans, and the
                // message says so: "must be a valid boolean" alone would
                // hide continuous, newPage and newSection.
                auto b = parse_bool_field(value, name);
                if (!b) {
                    return Error(std::string(name) +
                                 " must be true, false or one of continuous, newPage, newSection, got: " +
                                 value_display_text(value));
                }
                v.docxShowLineNumbers = *b;
            }
            return {};
        case SettingKey::DocxShowPageNumbers:
            if (value.is_null()) {
                v.docxShowPageNumbers.reset();
            } else {
                DORVEL_TRY(b, parse_bool_field(value, name));
                v.docxShowPageNumbers = b;
            }
            return {};
        case SettingKey::DocxPageMargins: {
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
        case SettingKey::DocxPageWidth: {
            if (value.is_null()) {
                v.docxPageWidth.reset();
                return {};
            }
            DORVEL_TRY(input, length_field(value, "docxPageWidth must be a length value"));
            v.docxPageWidth = std::move(input);
            return {};
        }
        case SettingKey::DocxStyle: {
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
    }
    return {};
}

}  // namespace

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
        {"top", {"top", {}}}, {"bottom", {"bottom", {}}}, {"left", {"left", "inside"}}, {"right", {"right", "outside"}},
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
