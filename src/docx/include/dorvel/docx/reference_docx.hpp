// The reference DOCX Pandoc takes its page layout from: a working copy with
// the page margins of the settings, and the text width those margins leave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/core/runtime.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx {

// (attribute of w:pgMar, value in twentieths of a point), at most one per
// side, in the order top, bottom, left, right.
using MarginAssignment = std::vector<std::pair<std::string, std::int64_t>>;

// The text area between the left and right margins, in twentieths of a point.
struct TextWidth {
    std::int64_t center;
    std::int64_t width;
    friend bool operator==(const TextWidth&, const TextWidth&) = default;
};

// The reference document Pandoc is to use. With docxPageMargins unset or
// empty: `named` itself (none when no document is named), nothing read or
// written. Otherwise `named`, else the runtime's reference document, copied
// to work_dir/"reference.docx" with the margins in every section; that path.
// Error: "docxPageMargins.{side} must be greater than or equal to 0", and the
// errors of reading, parsing and writing the package.
Result<std::optional<std::filesystem::path>> prepare_reference_docx(
    const core::RuntimeResources& resources,
    const std::optional<std::map<std::string, core::LengthInput>>& page_margins,
    const std::optional<std::filesystem::path>& named, const std::filesystem::path& work_dir);

// A length setting in twentieths of a point (a number counts as points).
Result<std::int64_t> length_to_twips(const core::LengthInput& length);

// Sets the assignment on the w:pgMar of every w:sectPr of the tree.
void write_page_margins(XmlNode& tree, const MarginAssignment& margins);

// The text width the settings leave on the page: (4156, 8312) when
// docxPageMargins is unset. Error: "docxPageMargins left/right values leave
// no positive DOCX text width", or a length error.
Result<TextWidth> text_width_from_margins(const core::SettingValues& settings);

}  // namespace dorvel::docx
