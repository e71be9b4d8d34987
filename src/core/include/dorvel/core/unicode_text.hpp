// Unicode text operations the settings grammars rely on: white space is the
// Unicode White_Space property (so the ideographic space U+3000 counts), and
// lower-casing is ICU's full mapping in the root locale (ß stays ß, a final
// capital sigma becomes ς). Inputs are UTF-8; invalid sequences count as
// ordinary non-space characters.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::core {

// Whether the code point has the White_Space property.
bool is_unicode_space(char32_t cp);

// The text without white space at either end (a view into `text`).
std::string_view trim_unicode(std::string_view text);

// The text without any white-space character, wherever it stands.
std::string remove_unicode_space(std::string_view text);

// Full Unicode lower-casing.
std::string to_lower_unicode(std::string_view text);

// The text in ASCII as ICU transliterates it (any script to Latin, then
// Latin to ASCII: "Müller" gives "Muller", "王" gives "wang"); what has no
// ASCII form is left out. For names made from text, such as citation keys.
std::string to_ascii_transliterated(std::string_view text);

// The pieces between runs of white space, without empty pieces.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// Those pieces joined by single blanks: every run of white space as one
// blank, none at the ends.
std::string collapse_unicode_space(std::string_view text);

// Whether the code point has a Unicode numeric type (decimal digits of any
// script, other digits, numerals such as U+2167).
bool is_unicode_numeric(char32_t cp);
// Whether the text is not empty and every character is numeric.
bool is_unicode_numeric_text(std::string_view text);

// Whether the text holds a character that a terminal sets two columns wide:
// East Asian Width Wide or Fullwidth, and every code point of the blocks
// where that property changed between Unicode versions (the technical and
// pictographic symbols U+2300..U+2BFF, everything from U+1F000), so that a
// reader with an older or newer table than ICU's is covered. Pandoc joins
// the lines around a soft break only between two such characters, so a text
// without one reads the same with and without east_asian_line_breaks.
bool has_wide_character(std::string_view text);

// The columns a monospaced line gives the text, as Pandoc's grid tables
// measure a cell: two for an East Asian Wide or Fullwidth character, none
// for a combining mark or a format character (a zero-width joiner), one for
// every other.
std::size_t monospace_width(std::string_view text);

// How many single-byte edits (an insertion, a removal, a replacement, or a
// swap of two neighbours) turn `a` into `b`, counted up to `limit`: any
// larger distance is given as limit + 1. For "did you mean" suggestions of
// misspelt names, which are ASCII.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

// The name of `known` that a text not among them was most likely meant to
// be: one that differs from it only in ASCII letter case, else the first one
// edit away. None when the text is itself known or no name is that close.
std::optional<std::string_view> spelling_near(std::string_view text, std::span<const std::string_view> known);

}  // namespace dorvel::core
