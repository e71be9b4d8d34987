// Chapter-numbered labels as the build prints them ("图 3-1", "表 2-1",
// "Figure 3-2 (a)"): where they stand in a text, so that the DOCX finishing
// and the HTML page keep each on one line. A line may break after an
// ordinary hyphen, so "图 3-" ended one line and "1" began the next.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/metadata_value.hpp"

namespace dorvel::core {

inline constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// The label words of the document's figures, tables and equations as its
// cross-references and captions print them before a number: the strings of
// figureTitle, tableTitle, figPrefix, tblPrefix and eqnPrefix (a prefix
// may be a list), each once.
std::vector<std::string> chapter_label_words(const MetadataValue& pandoc_metadata);

// A chapter number: digits joined by single hyphens, at least one hyphen
// ("3-2", "1-2-3"); [begin, end) of its bytes.
struct ChapterNumber {
    std::size_t begin;
    std::size_t end;
};

// Every chapter number of the text, in order.
std::vector<ChapterNumber> chapter_numbers(std::string_view text);

// Where the label word before position `at` begins, when the text before
// `at` ends with one of `labels` and at least one space or no-break space;
// a Latin label must be a whole word ("Figure", not "Subfigure").
std::optional<std::size_t> label_before(std::string_view text, std::size_t at, std::span<const std::string> labels);

// The end of a sub-figure's letter after a number ending at `end` (" (a)",
// up to four lower-case letters), or none.
std::optional<std::size_t> subfigure_letter_end(std::string_view text, std::size_t end);

}  // namespace dorvel::core
