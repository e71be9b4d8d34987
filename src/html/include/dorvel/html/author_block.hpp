// The author block of an HTML page: author names with affiliation labels and
// a star for the corresponding author, one line per affiliation and one
// correspondence line, placed under the title.
#pragma once

#include <string>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/html/html_node.hpp"

namespace dorvel::html {

// Replaces any earlier block of class dorvel-authors by one built from the
// metadata's authors and affiliations. Never fails; unexpected shapes give a
// smaller block or none.
void insert_html_author_block(HtmlNode& root, const core::MetadataValue& metadata);

// Removes every descendant of class dorvel-authors (and a text node right
// after each).
void remove_author_blocks(HtmlNode& element);

// Inserts a copy of `node` after the first h1 of class title (after the text
// node that follows it, if any); false when there is no such heading.
bool insert_after_title(HtmlNode& element, const HtmlNode& node);

// The display text of a metadata value: None, True, False, strings as they
// are, everything else as compact JSON (the settings messages' form).
inline std::string metadata_value_text(const core::MetadataValue& value) { return core::value_display_text(value); }

}  // namespace dorvel::html
