// The validated style settings of a document and the one operation that
// builds them from a settings mapping (`settings_from_mapping`), with the
// built-in defaults and the page margins in EMU.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/setting_keys.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/error.hpp"

namespace dorvel::core {

// Stored as one byte; other subsystems compare the numbers.
enum class ConversionMethod : std::uint8_t { Auto = 0, Native = 1, NativeSdk = 2, SetData = 3, Both = 4 };
enum class SvgBackend : std::uint8_t { Texlayout = 0, Typeset = 1 };

// "auto", "native", "native-sdk", "set-data", "both".
std::string_view conversion_method_name(ConversionMethod method);
// "texlayout", "typeset".
std::string_view svg_backend_name(SvgBackend backend);

// docxShowLineNumbers: a boolean, or a text kept as written (the DOCX
// line-numbering pass reads its words).
using LineNumberMode = std::variant<bool, std::string>;

// The sixteen settings, one field per SettingKey.
struct SettingValues {
    bool mathtype = false;
    ConversionMethod mathtypeConversionMethod = ConversionMethod::Auto;
    MathFontSetting mathtypeMathFont;
    SvgBackend mathtypeSvgBackend = SvgBackend::Typeset;
    bool docxEmbedSvgImages = true;
    bool docxConvertSvgToPng = false;
    bool docxNativeCrossref = false;
    std::optional<std::int64_t> docxSvgToPngWidth;
    std::optional<double> docxSvgToPngDpi;
    std::optional<double> docxSvgToPngScale;
    std::optional<std::string> citationNumberRangeDelimiter;
    LineNumberMode docxShowLineNumbers = std::string("continuous");
    std::optional<bool> docxShowPageNumbers;
    // Margin name to length, ordered by name; unset and empty differ.
    std::optional<std::map<std::string, LengthInput>> docxPageMargins;
    std::optional<LengthInput> docxPageWidth;
    // (Word style name, attribute mapping) pairs in document order.
    std::optional<std::vector<std::pair<std::string, MetadataObject>>> docxStyle;

    friend bool operator==(const SettingValues&, const SettingValues&) = default;
};

using SettingKeySet = std::set<SettingKey>;

// The layer of a style file's `reply` section; only its explicit keys take
// effect over the main settings.
struct ReplySettings {
    SettingValues values;
    SettingKeySet explicit_keys;
    MetadataValue pandoc_metadata = MetadataValue::object();
};

struct StyleSettings {
    SettingValues values;
    std::optional<ReplySettings> reply;
    MetadataValue pandoc_metadata = MetadataValue::object();
    // The settings the document gave, whatever their value (null included).
    SettingKeySet explicit_keys;
};

// The restart of Word line numbering that a docxShowLineNumbers text
// selects: "continuous", "newPage" or "newSection", or none for the words
// that switch numbering off ("no", "off", "关闭", ...). Error for any other
// word: "Unsupported docxShowLineNumbers value: {}" (the word trimmed,
// lower-cased, blanks and underscores read as hyphens).
Result<std::optional<std::string>> line_number_restart_for_text(std::string_view text);

// Side name ("top", "bottom", "left", "right") to EMU, sorted by name.
using PageMargins = std::map<std::string, std::int64_t>;

// The code defaults, no reply layer, empty Pandoc metadata, no explicit keys.
StyleSettings default_settings();

// Validates a mapping whose keys are setting spellings, starting from the
// code defaults. The result has no reply layer and empty Pandoc metadata.
Result<StyleSettings> settings_from_mapping(const MetadataValue& mapping);

// The margins of docxPageMargins in EMU: none when the setting is unset.
// "inside" stands for left and "outside" for right, each winning over the
// plain name when both are given; other names are ignored.
Result<std::optional<PageMargins>> parse_page_margins(const SettingValues& settings);

}  // namespace dorvel::core
