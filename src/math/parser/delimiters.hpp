// The delimiter readers shared by "\left", "\right", "\middle", the size
// words, "\genfrac" and stray "\right" commands.
#pragma once

#include "internal.hpp"

namespace dorvel::math {

struct DelimiterToken {
    enum class Kind { Char, Command, Raw } kind;
    char32_t code_point = 0;  // Char and Command
    std::string name;         // Command and Raw
};

struct LeftDelimiter {
    DelimiterToken token;
    std::string source;  // from the reader's start, white space included
};

Result<DelimiterToken> read_right_delimiter(ParserState& s, std::string_view label);
Result<LeftDelimiter> read_left_delimiter(ParserState& s, std::string_view label);

}  // namespace dorvel::math

namespace dorvel::math {
// An optional size word ("\big" ... "\Biggm") after white space; the cursor
// moves past it.
std::optional<std::string_view> big_delimiter_size(ParserState& s);
// The delimiter after a size word: its size and side from the word.
SizedDelimiter sized_delimiter(std::string_view word, char32_t code_point);
}  // namespace dorvel::math
