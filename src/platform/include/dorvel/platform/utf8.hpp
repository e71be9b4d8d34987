// UTF-8 checks needed below every other layer: command-line text values and
// environment variables that must be valid Unicode, and child output that is
// shown to the user.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::platform {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal invalid subpart (the Unicode "substitution of maximal subparts").
std::string utf8_lossy(std::string_view bytes);

}  // namespace dorvel::platform
