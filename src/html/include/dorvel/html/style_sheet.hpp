// The page style sheet of an HTML build: the rules that make the page look
// like the Word build, written from the reference document's styles and
// the project's docxStyle setting, and the number and name helpers they use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/docx_styles.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/error.hpp"
#include "dorvel/html/word_styles.hpp"

namespace dorvel::html {

// The whole sheet for one conversion: the styles part at `styles_path` (the
// runtime's reference document) and the settings' docxStyle. Errors: "Cannot
// read {}" (the path; cause: the system's error or "stream did not contain
// valid UTF-8"), then those of parse_docx_styles and css_from_word_styles.
Result<std::string> reference_docx_css(const std::filesystem::path& styles_path, const core::StyleSettings& settings);

// One rule: the selector, the comment line naming the source style, and a
// declaration per set field in fixed order. With `paragraph_rule` off the
// margins and the text indent are left out.
std::string write_style_rule(std::string_view selector, const WordStyle& style, std::string_view comment,
                             bool paragraph_rule);

// The table custom properties (cell margins of the table style, spacing of
// the table text style; "0pt" when unset) and the cell padding rule that
// combines them.
std::string table_variables_css(const WordStyle* table_style, const WordStyle& text_style, std::string_view comment);

// The override rules of the docxStyle specs, in the setting's order; specs
// whose name maps to no selector give nothing.
std::vector<std::string> docx_style_override_css(const std::vector<core::DocxStyleSpec>& specs,
                                                 const WordStyle* table_style);

// A number as CSS text with six significant digits: 12, 10.5, 0.333333,
// 1e-05, 1.5e+06; "nan", "inf", "-inf" and "-0" for those values.
std::string css_number(double value);

// The lookup key of a style name: white space removed, lower-cased
// ("Heading 1" -> "heading1", "标题 1" -> "标题1").
std::string style_name_key(std::string_view name);
// The key of the same style's name in the other language ("title" <-> "标题",
// "heading3" <-> "标题3"), or the key itself.
std::string style_alias_key(std::string_view key);

}  // namespace dorvel::html
