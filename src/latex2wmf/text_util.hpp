// UTF-8 text helpers: Unicode white-space trimming and the quoted debug
// rendering of a text used in messages.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::wmf {

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);

// The text in double quotes with backslash escapes for quotes, backslashes,
// control and invisible formatting characters ("\"a\\tb\"").
std::string quoted_debug(std::string_view text);

}  // namespace dorvel::wmf
