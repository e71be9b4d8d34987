// The docxStyle setting normalised into one record per Word style: the names
// to look for in a document and the attributes in fixed units (points, EMU,
// canonical words), for the style sheet code of the HTML side.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/error.hpp"

namespace dorvel::core {

// A mapping whose keys, in this order and each only when given, are
// "style_name", "candidate_style_names", "font_size_pt", "font_family",
// "bold", "font_color_rgb", "line_spacing", "line_spacing_display",
// "alignment", "alignment_display", "first_line_indent_chars", "left_indent",
// "left_indent_display", "right_indent", "right_indent_display",
// "first_line_indent", "first_line_indent_display", "hanging_indent_display",
// "space_before_pt", "space_after_pt".
using DocxStyleSpec = MetadataValue;

// None when docxStyle is unset; else one record per entry, in order.
Result<std::optional<std::vector<DocxStyleSpec>>> parse_docx_styles(const SettingValues& settings);

// The name as written, then for a Chinese Word name (正文, 标题1, 目录3, ...)
// the English Word name and its lower-case form.
std::vector<std::string> style_name_candidates(std::string_view name);

// The attribute keys of one entry (no names); `context` is "docxStyle.{name}".
Result<MetadataValue> parse_docx_style_entry(const MetadataObject& entry, std::string_view context);

// The first present of `keys` in `entry`: none when absent or "empty" (null,
// false, 0, "", []), the mapping when a mapping, else "{context} metadata must
// be a mapping".
Result<const MetadataObject*> style_submapping(const MetadataObject& entry, std::span<const std::string_view> keys,
                                               std::string_view context);

// A key of a settings mapping that names nothing the mapping takes, so its
// value sets nothing: its dotted path ("docxStyle.Normal.fontSise"), the
// field most likely meant, and the names the mapping takes.
struct UnknownField {
    std::string path;
    std::optional<std::string> meant;
    std::string known;
};

// The keys of docxStyle entries, and of their font, paragraphSpacing and
// indentation mappings, that no attribute reads.
std::vector<UnknownField> unknown_docx_style_fields(const SettingValues& settings);

struct Alignment {
    std::string canonical;  // left, right, center, justify, distribute
    std::string display;    // the word as written, trimmed and lower-cased
};
Result<Alignment> parse_alignment(const MetadataValue& value, std::string_view context);

struct LineSpacing {
    // A multiple of single spacing (double), or an exact spacing in EMU.
    std::variant<double, std::int64_t> value;
    std::string display;  // "1.5", "2", "12pt"
};
Result<LineSpacing> parse_line_spacing(const MetadataValue& value, std::string_view context);

}  // namespace dorvel::core
