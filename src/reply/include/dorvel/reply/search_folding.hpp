// Text quoted in a reply letter as the Markdown reads, found as the PDF
// prints it. The printed manuscript has curly quotes and dashes where the
// Markdown has straight ones, breaks lines inside hyphenated words, and
// prints Chinese without spaces (or with the gaps of a justified line read
// as spaces); the letter's own source is hard-wrapped, so a quoted passage
// can hold a line break. The search text and every placeholder pattern are
// folded alike, so these differences never decide whether a passage is found.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::reply {

// One printed line's text folded: single quotes and apostrophes to "'",
// double quotes to '"', every dash to one "-", a hyphen between two letters
// dropped, "…" to "...", soft hyphens and zero-width characters dropped,
// white space collapsed to single spaces, and no space next to a CJK
// character.
std::string fold_search_text(std::string_view text);

// Appends a folded line to the search text the way a reader joins lines: a
// word hyphenated at the line end is joined without its hyphen, lines meet
// without a space where either side is CJK, with one space otherwise.
void append_folded_line(std::string& search_text, std::string_view folded_line);

// A regular expression folded like the text, touching only the characters
// that match themselves: escapes, classes, groups, anchors and quantifiers
// keep their meaning, a character class gets the folded form of the quotes
// and dashes it holds, and a character a quantifier applies to stays as
// written.
std::string fold_search_pattern(std::string_view pattern);

// True for the characters of Chinese, Japanese and Korean text (ideographs,
// kana, hangul, their punctuation and full-width forms), which are printed
// without spaces between them.
bool is_cjk(char32_t cp);

}  // namespace dorvel::reply
