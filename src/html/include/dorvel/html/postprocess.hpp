// Finishing of every HTML conversion: line ends, one html root, the author
// block under the title and the per-table cell-margin variables that the page
// style sheet pads table cells with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/error.hpp"
#include "dorvel/html/html_node.hpp"

namespace dorvel::html {

// Post-processes the HTML Pandoc wrote. `metadata` is the conversion's Pandoc
// metadata mapping; `skip_authors` is set for previews; warnings go to
// `warn`. Fails only on empty input (and on a document nested beyond
// kMaxHtmlDepth).
Result<std::string> postprocess_html(std::string_view html, const core::MetadataValue& metadata, bool skip_authors,
                                     const core::WarningSink& warn);

// Gives every table with cell-margin attributes the four
// --vqd-table-cell-margin-* style properties; an invalid value is warned of
// ("[WARN] Ignoring invalid cell margin on {id}: {reason}") and leaves that
// table unchanged.
void apply_table_cell_margin_vars(HtmlNode& root, const core::WarningSink& warn);

// The first attribute found under the four spellings of `name`: "data-" + name,
// "data-" with "-" for "_", the name, and the name with "-" for "_".
const std::string* spelled_attribute(const HtmlNode& element, std::string_view name);

// A non-negative length with an optional cm, mm, in or pt unit, in points.
Result<double> parse_css_dimension(std::string_view text);

}  // namespace dorvel::html
