#include "fixed_defs.hpp"

#include <map>
#include <span>
#include <optional>
#include <string>
#include <utility>

#include "dorvel/platform/ascii.hpp"
#include "utf8.hpp"

namespace dorvel::math {

namespace {

using Section = std::map<std::string, std::string, std::less<>>;

struct Preferences {
    Section styles, sizes, spacing;
};

Result<Preferences> parse_preferences(std::string_view text) {
    Preferences prefs;
    Section* section = nullptr;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string_view raw = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        std::string_view line = utf8::trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            if (line == "[Styles]") section = &prefs.styles;
            else if (line == "[Sizes]") section = &prefs.sizes;
            else if (line == "[Spacing]") section = &prefs.spacing;
            else section = nullptr;
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return Error("invalid key/value line: " + std::string(line));
        if (section)
            (*section)[std::string(utf8::trim(line.substr(0, eq)))] = std::string(utf8::trim(line.substr(eq + 1)));
    }
    return prefs;
}

// The value of the first key present; the first key names it in messages.
Result<std::string_view> lookup_preference(const Section& section, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (auto it = section.find(key); it != section.end()) return std::string_view(it->second);
    return Error("missing `" + std::string(*keys.begin()) + "` in MathType prefs");
}

struct Dimension {
    std::string number;
    std::uint8_t unit;
};

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && platform::equal_ignoring_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

Result<Dimension> parse_dimension(std::string_view value) {
    std::string_view v = utf8::trim(value);
    static constexpr std::pair<std::string_view, std::uint8_t> kUnits[] = {
        {"points", 2},      {"point", 2},      {"pt", 2}, {"picas", 3},  {"pica", 3}, {"pc", 3},
        {"centimeters", 1}, {"centimeter", 1}, {"cm", 1}, {"inches", 0}, {"inch", 0}, {"in", 0},
    };
    std::optional<std::uint8_t> unit;
    std::size_t unit_len = 0;
    for (auto [word, code] : kUnits) {
        if (ends_with_ci(v, word)) {
            unit = code;
            unit_len = word.size();
            break;
        }
    }
    if (!unit && !v.empty() && v.back() == '%') unit = 4, unit_len = 1;
    if (!unit) return Error("unsupported dimension `" + std::string(v) + "`");
    std::string_view number = utf8::trim(v.substr(0, v.size() - unit_len));
    if (number.empty()) return Error("dimension value is empty");
    for (std::size_t pos = 0; pos < number.size();) {
        std::size_t start = pos;
        char32_t c = utf8::next(number, pos);
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-'))
            return Error("unsupported dimension character `" + std::string(number.substr(start, pos - start)) + "`");
    }
    return Dimension{std::string(number), *unit};
}

struct StyleFont {
    std::string name;
    std::uint8_t style;
};

Result<StyleFont> parse_style_spec(std::string_view value) {
    std::string_view v = utf8::trim(value);
    std::size_t comma = v.find(',');
    if (comma == std::string_view::npos) return StyleFont{std::string(v), 0};
    StyleFont font{std::string(utf8::trim(v.substr(0, comma))), 0};
    std::string_view flags = v.substr(comma + 1);
    for (std::size_t pos = 0; pos < flags.size();) {
        std::size_t start = pos;
        char32_t c = utf8::next(flags, pos);
        if (utf8::is_white_space(c)) continue;
        if (c == 'B' || c == 'b') font.style |= 1;
        else if (c == 'I' || c == 'i') font.style |= 2;
        else
            return Error("unsupported style flag `" + std::string(flags.substr(start, pos - start)) + "` in `" +
                         std::string(flags) + "`");
    }
    return font;
}

Status require_ascii_font_name(std::string_view name) {
    for (unsigned char c : name)
        if (c > 127) return Error("font name `" + std::string(name) + "` is not ASCII");
    return {};
}

Status write_encoding_def(std::vector<std::uint8_t>& out, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return Error("encoding name contains NUL");
    out.push_back(0x13);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    return {};
}

Status write_font_def(std::vector<std::uint8_t>& out, unsigned encoding, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return Error("font name contains NUL");
    out.push_back(0x11);
    write_mtef_uint_u8(out, encoding);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    return {};
}

void write_dimension_nibbles(std::vector<std::uint8_t>& out, const std::vector<Dimension>& dims) {
    std::vector<std::uint8_t> nibbles;
    for (const auto& d : dims) {
        nibbles.push_back(d.unit);
        for (char c : d.number) nibbles.push_back(c == '.' ? 10 : c == '-' ? 11 : static_cast<std::uint8_t>(c - '0'));
        nibbles.push_back(15);
    }
    for (std::size_t i = 0; i < nibbles.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>((nibbles[i] << 4) | (i + 1 < nibbles.size() ? nibbles[i + 1] : 0)));
}

// SimSun in the GBK code page.
const std::string kSimSunGbk = "\xCB\xCE\xCC\xE5";

constexpr std::string_view kSizeKeys[] = {"Full",      "Script", "ScriptScript", "Symbol",
                                          "SubSymbol", "User1",  "User2",        "SmallLargeIncr"};
constexpr std::string_view kSpacingKeys[] = {
    "LineSpacing",   "MatrixRowSpacing", "MatrixColSpacing", "SuperscriptHeight", "SubscriptDepth", "SubSupGap",
    "LimHeight",     "LimDepth",         "LimLineSpacing",   "NumerHeight",       "DenomDepth",     "FractBarOver",
    "FractBarThick", "SubFractBarThick", "FractGap",         "FenceOver",         "OperSpacing",    "NonOperSpacing",
    "CharWidth",     "MinGap",           "VertRadGap",       "HorizRadGap",       "RadWidth",       "EmbellGap",
    "PrimeHeight",   "BoxStrokeThick",   "StrikeThruThick",  "MatrixLineThick",   "RadStrokeThick", "HorizFenceGap"};
constexpr std::string_view kStyleKeys[] = {"Text",   "Function", "Variable", "LCGreek", "UCGreek", "Symbol",
                                           "Vector", "Number",   "User1",    "User2",   "MTExtra"};

Result<std::vector<Dimension>> read_dimensions(const Section& section, std::span<const std::string_view> keys) {
    std::vector<Dimension> dims;
    for (auto key : keys) {
        auto value = key == "StrikeThruThick" ? lookup_preference(section, {key, "StikeThruThick"})
                                              : lookup_preference(section, {key});
        if (!value.ok()) return value.error();
        DORVEL_TRY(dim, parse_dimension(*value));
        dims.push_back(std::move(dim));
    }
    return dims;
}

}  // namespace

void write_mtef_uint_u8(std::vector<std::uint8_t>& out, unsigned v) {
    if (v < 255) {
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

Result<FixedDefinitions> write_fixed_defs(std::string_view text) {
    DORVEL_TRY(prefs, parse_preferences(text));
    DORVEL_TRY(sizes, read_dimensions(prefs.sizes, kSizeKeys));
    DORVEL_TRY(spacing, read_dimensions(prefs.spacing, kSpacingKeys));

    struct Font {
        unsigned encoding;
        std::string name;
    };
    std::vector<Font> fonts;
    std::vector<std::pair<unsigned, std::uint8_t>> styles;  // (font number, style byte)
    for (auto key : kStyleKeys) {
        DORVEL_TRY(value, lookup_preference(prefs.styles, {key}));
        DORVEL_TRY(spec, parse_style_spec(value));
        DORVEL_TRY_STATUS(require_ascii_font_name(spec.name));
        unsigned encoding = spec.name == "Symbol" ? 3 : spec.name == "MT Extra" ? 4 : 5;
        unsigned number = 0;
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i].encoding == encoding && fonts[i].name == spec.name) number = static_cast<unsigned>(i + 1);
        if (!number) {
            fonts.push_back({encoding, spec.name});
            number = static_cast<unsigned>(fonts.size());
        }
        styles.emplace_back(number, spec.style);
    }
    StyleFont far_east{kSimSunGbk, 0};
    if (auto it = prefs.styles.find("TextFE"); it != prefs.styles.end()) {
        DORVEL_TRY(spec, parse_style_spec(it->second));
        if (spec.name == "SimSun" || spec.name == "Songti") spec.name = kSimSunGbk;
        else DORVEL_TRY_STATUS(require_ascii_font_name(spec.name));
        far_east = std::move(spec);
    }

    FixedDefinitions defs;
    auto& out = defs.bytes;
    DORVEL_TRY_STATUS(write_encoding_def(out, "WinAllBasicCodePages"));
    for (const auto& f : fonts) DORVEL_TRY_STATUS(write_font_def(out, f.encoding, f.name));
    DORVEL_TRY_STATUS(write_encoding_def(out, "WinAllCodePages"));
    if (fonts.size() > 254) return Error("too many FONT_DEF records");
    DORVEL_TRY_STATUS(write_font_def(out, 6, far_east.name));
    styles.emplace_back(static_cast<unsigned>(fonts.size() + 1), far_east.style);

    out.push_back(0x12);
    out.push_back(0x00);
    if (sizes.size() > 255) return Error("too many size values");
    out.push_back(static_cast<std::uint8_t>(sizes.size()));
    write_dimension_nibbles(out, sizes);
    if (spacing.size() > 255) return Error("too many spacing values");
    out.push_back(static_cast<std::uint8_t>(spacing.size()));
    write_dimension_nibbles(out, spacing);
    if (styles.size() > 255) return Error("too many style values");
    out.push_back(static_cast<std::uint8_t>(styles.size()));
    for (std::size_t i = 0; i < styles.size(); ++i) {
        write_mtef_uint_u8(out, styles[i].first);
        out.push_back(styles[i].second);
        defs.style_fonts[i] = static_cast<std::uint8_t>(styles[i].first);
    }
    defs.font_def_count = static_cast<unsigned>(fonts.size() + 1);
    return defs;
}

std::string_view builtin_preferences_text() {
    static const std::string text = [] {
        struct Entry {
            const char* key;
            const char* value;
        };
        static constexpr Entry kStyles[] = {
            {"Text", "Times New Roman"},     {"Function", "Times New Roman"}, {"Variable", "Times New Roman,I"},
            {"LCGreek", "Symbol,I"},         {"UCGreek", "Symbol"},           {"Symbol", "Symbol"},
            {"Vector", "Times New Roman,B"}, {"Number", "Times New Roman"},   {"User1", "Courier New"},
            {"User2", "Times New Roman"},    {"MTExtra", "MT Extra"}};
        static constexpr Entry kSizes[] = {{"Full", "12 pt"},   {"Script", "58 %"},        {"ScriptScript", "42 %"},
                                           {"Symbol", "150 %"}, {"SubSymbol", "100 %"},    {"User1", "75 %"},
                                           {"User2", "150 %"},  {"SmallLargeIncr", "1 pt"}};
        static constexpr Entry kSpacing[] = {{"LineSpacing", "150 %"},      {"MatrixRowSpacing", "150 %"},
                                             {"MatrixColSpacing", "100 %"}, {"SuperscriptHeight", "45 %"},
                                             {"SubscriptDepth", "25 %"},    {"SubSupGap", "8 %"},
                                             {"LimHeight", "25 %"},         {"LimDepth", "100 %"},
                                             {"LimLineSpacing", "100 %"},   {"NumerHeight", "35 %"},
                                             {"DenomDepth", "100 %"},       {"FractBarOver", "8 %"},
                                             {"FractBarThick", "5 %"},      {"SubFractBarThick", "2.5 %"},
                                             {"FractGap", "8 %"},           {"FenceOver", "8 %"},
                                             {"OperSpacing", "100 %"},      {"NonOperSpacing", "100 %"},
                                             {"CharWidth", "0 %"},          {"MinGap", "8 %"},
                                             {"VertRadGap", "17 %"},        {"HorizRadGap", "8 %"},
                                             {"RadWidth", "100 %"},         {"EmbellGap", "12.5 %"},
                                             {"PrimeHeight", "45 %"},       {"BoxStrokeThick", "5 %"},
                                             {"StikeThruThick", "5 %"},     {"MatrixLineThick", "5 %"},
                                             {"RadStrokeThick", "5 %"},     {"HorizFenceGap", "10 %"}};
        std::string t =
            "; MathType equation preferences built in dorvel.\r\n"
            "; MathType INI v1: Equation Preferences\r\n";
        auto section = [&](const char* header, std::span<const Entry> entries) {
            t += "\r\n";
            t += header;
            t += "\r\n";
            for (const auto& e : entries) t += std::string(e.key) + "=" + e.value + "\r\n";
        };
        section("[Styles]", kStyles);
        section("[Sizes]", kSizes);
        section("[Spacing]", kSpacing);
        return t;
    }();
    return text;
}

const Result<FixedDefinitions>& builtin_preferences() {
    // A function-local static is initialised once, safely under concurrent
    // first calls; a failure is kept as well.
    static const Result<FixedDefinitions> stored = []() -> Result<FixedDefinitions> {
        auto defs = write_fixed_defs(builtin_preferences_text());
        if (!defs.ok()) return Error("failed to parse bundled MathType preferences: " + defs.error().message());
        return defs;
    }();
    return stored;
}

}  // namespace dorvel::math
