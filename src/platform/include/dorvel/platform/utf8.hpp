// UTF-8 coding needed below every other layer: command-line text values and
// environment variables that must be valid Unicode, child output that is
// shown to the user, and the one strict decoder and encoder the text formats
// above share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvel::platform {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal invalid subpart (the Unicode "substitution of maximal subparts").
std::string utf8_lossy(std::string_view bytes);

// The well-formed sequence starting at byte `at` (< text.size()): its code
// point and its length in bytes, or a length of 0 when the bytes there are
// not one.
struct Utf8Sequence {
    char32_t code_point = 0;
    std::size_t length = 0;
};
Utf8Sequence decode_utf8(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `cp`; values above U+10FFFF and surrogates are
// the caller's to refuse.
void append_utf8(std::string& out, char32_t cp);

}  // namespace dorvel::platform
