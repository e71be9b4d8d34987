// The Word styles of a reference document as the page style sheet needs
// them: the styles part read with Word's inheritance (document defaults,
// basedOn chains, explicit off values) into WordStyle records, found by
// their English or Chinese names, and turned into the rules of the sheet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dorvel/core/docx_styles.hpp"
#include "dorvel/error.hpp"

namespace dorvel::html {

// The CSS-relevant properties of one resolved style; unset fields are
// inherited while resolving and give no declaration in a rule.
struct WordStyle {
    std::optional<double> font_size_pt;
    std::optional<double> space_before_pt;
    std::optional<double> space_after_pt;
    std::optional<double> indent_left_pt;
    std::optional<double> indent_right_pt;
    std::optional<double> cell_margin_top_pt;
    std::optional<double> cell_margin_right_pt;
    std::optional<double> cell_margin_bottom_pt;
    std::optional<double> cell_margin_left_pt;
    std::optional<std::string> font_western;
    std::optional<std::string> font_east_asian;
    // A finished CSS value: a multiple ("1.5") or points ("18pt").
    std::optional<std::string> line_height;
    // Word's justification word ("both", "center", ...) or a CSS keyword.
    std::optional<std::string> alignment;
    // A finished CSS value ("2em", "-21pt").
    std::optional<std::string> text_indent;
    std::optional<std::array<std::uint8_t, 3>> color_rgb;
    std::optional<bool> bold;
    std::optional<bool> italic;

    friend bool operator==(const WordStyle&, const WordStyle&) = default;
};

// Every indexed style of one styles part, resolved, by the key of its name.
class ReferenceStyles {
public:
    // Parses the part (a document type declaration is refused) and resolves
    // every style. Errors: "Cannot parse reference Word styles" over the XML
    // reader's error; "Invalid Word {}: {}" (attribute, text) for a number
    // that does not read; "Invalid Word line spacing: {}".
    static Result<ReferenceStyles> read(std::string_view styles_xml);

    // find_style_by_name: the style under the name's key, else under the key
    // of its name in the other language; null when there is none.
    const WordStyle* find(std::string_view name) const;
    const WordStyle& document_defaults() const { return defaults_; }

private:
    WordStyle defaults_;
    std::unordered_map<std::string, WordStyle> by_name_;
};

// The whole page style sheet: the reference rules in their fixed order, then
// the override rules of the docxStyle specs, joined by blank lines.
Result<std::string> css_from_word_styles(std::string_view styles_xml, const std::vector<core::DocxStyleSpec>& specs);

}  // namespace dorvel::html
