// Lengths, numbers, points and booleans of the style settings.
#include <cmath>
#include <limits>

#include "dorvel/core/number_text.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::core {

namespace {

const Regex& length_pattern() {
    static const Regex re = Regex::must_compile(R"(^(-?\d+(?:\.\d+)?)\s*(pt|磅|cm|厘米|mm|毫米|in|inch|inches|英寸)?$)",
                                                "valid length grammar");
    return re;
}

const Regex& number_pattern() {
    static const Regex re = Regex::must_compile(R"(^(-?\d+(?:\.\d+)?)\s*(chars?|characters?|ch|字符)?$)",
                                                "valid number grammar", RegexOptions{.caseless = true});
    return re;
}

const Regex& points_pattern() {
    static const Regex re = Regex::must_compile(R"(^(-?\d+(?:\.\d+)?)\s*(pt|磅)?$)", "valid points grammar");
    return re;
}

std::string with_context(std::string_view context, std::string_view rest) {
    std::string out(context);
    out += rest;
    return out;
}

// The number view shared by the grammars: a Number as a real, a Bool as 1 or 0.
std::optional<double> number_view(const MetadataValue& v) {
    if (auto b = v.as_bool()) return *b ? 1.0 : 0.0;
    return v.as_f64();
}

// Converts the number capture; only ASCII digits convert (the patterns'
// \d admits every Unicode digit), the converter's error carries no context.
Result<double> capture_number(const RegexMatch& m) { return parse_decimal_float(*m.group(1)); }

}  // namespace

Result<LengthInput> LengthInput::from_metadata(const MetadataValue& value) {
    if (const auto* s = value.as_string()) return LengthInput::text(*s);
    if (value.is_number()) {
        if (value.is_float() && !std::isfinite(*value.as_f64())) {
            return Error("data did not match any variant of untagged enum LengthInput");
        }
        return LengthInput::number(value);
    }
    return Error("data did not match any variant of untagged enum LengthInput");
}

MetadataValue LengthInput::to_metadata() const {
    if (const auto* t = as_text()) return MetadataValue(*t);
    return *as_number();
}

std::string value_display_text(const MetadataValue& value) {
    switch (value.kind()) {
        case MetadataValue::Kind::Null: return "None";
        case MetadataValue::Kind::Bool: return *value.as_bool() ? "True" : "False";
        case MetadataValue::Kind::String: return *value.as_string();
        default: return value.to_json();
    }
}

Result<std::int64_t> length_to_emu(const MetadataValue& value, std::string_view context) {
    if (auto points = number_view(value)) return truncate_saturating(*points * static_cast<double>(kEmuPerPoint));
    if (const auto* s = value.as_string()) {
        std::string text = to_lower_unicode(trim_unicode(*s));
        if (auto m = length_pattern().match_full(text)) {
            DORVEL_TRY(number, capture_number(*m));
            std::int64_t factor = kEmuPerPoint;
            auto unit = m->group(2);
            if (unit) {
                if (*unit == "cm" || *unit == "厘米") factor = kEmuPerCentimetre;
                else if (*unit == "mm" || *unit == "毫米") factor = kEmuPerMillimetre;
                else if (*unit == "in" || *unit == "inch" || *unit == "inches" || *unit == "英寸") factor = kEmuPerInch;
            }
            return truncate_saturating(number * static_cast<double>(factor));
        }
    }
    return Error(with_context(context, " must be a length such as 12pt, 0.5cm, or 0.2in"));
}

Result<std::int64_t> parse_non_negative_length(const MetadataValue& value, std::string_view context) {
    DORVEL_TRY(emu, length_to_emu(value, context));
    bool negative = false;
    if (auto n = number_view(value)) {
        negative = *n < 0;
    } else if (const auto* s = value.as_string()) {
        std::string_view t = trim_unicode(*s);
        std::size_t run = 0;
        while (run < t.size() && ((t[run] >= '0' && t[run] <= '9') || t[run] == '-' || t[run] == '.')) ++run;
        auto leading = parse_decimal_float(t.substr(0, run));
        negative = leading.ok() && *leading < 0;
    }
    if (negative) return Error(with_context(context, " must be greater than or equal to 0"));
    return emu;
}

Result<double> parse_number_value(const MetadataValue& value, std::string_view context) {
    if (auto n = number_view(value)) return *n;
    if (const auto* s = value.as_string()) {
        if (auto m = number_pattern().match_full(trim_unicode(*s))) return capture_number(*m);
    }
    return Error(with_context(context, " must be a number, got: " + value_display_text(value)));
}

Result<double> parse_points(const MetadataValue& value, std::string_view context) {
    if (auto n = number_view(value)) return *n;
    if (const auto* s = value.as_string()) {
        std::string text = to_lower_unicode(trim_unicode(*s));
        if (auto m = points_pattern().match_full(text)) return capture_number(*m);
    }
    return Error(with_context(context, " must use points, for example 0pt or 6pt"));
}

Result<MetadataValue> parse_bool_setting(const MetadataValue& value, std::string_view context) {
    if (auto b = value.as_bool()) return MetadataValue(*b);
    if (auto n = value.as_f64()) {
        if (*n == 0.0) return MetadataValue(false);
        if (*n == 1.0) return MetadataValue(true);
    } else if (const auto* s = value.as_string()) {
        std::string word = to_lower_unicode(*s);
        for (std::string_view f : {"false", "no", "off", "f", "n", "0"}) {
            if (word == f) return MetadataValue(false);
        }
        for (std::string_view t : {"true", "yes", "on", "t", "y", "1"}) {
            if (word == t) return MetadataValue(true);
        }
    }
    return Error(with_context(context, " must be a valid boolean"));
}

Result<MetadataValue> parse_positive_number(const MetadataValue& value, std::string_view context, bool integer) {
    if (value.is_null()) return MetadataValue();
    double number;
    if (auto n = number_view(value)) {
        number = *n;
    } else if (const auto* s = value.as_string()) {
        auto parsed = parse_decimal_float(trim_unicode(*s));
        if (!parsed) return Error(with_context(context, " must be a number"));
        number = *parsed;
    } else {
        return Error(with_context(context, " must be a number"));
    }
    if (!std::isfinite(number) || !(number > 0)) return Error(with_context(context, " must be greater than 0"));
    if (!integer) return MetadataValue(number);
    if (number > 9223372036854775808.0 || std::trunc(number) != number) {
        return Error(with_context(context, " must be an integer"));
    }
    return MetadataValue(truncate_saturating(number));
}

}  // namespace dorvel::core
