// The quoted debug rendering of a text used in messages.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::wmf {

// The text in double quotes with backslash escapes for quotes, backslashes,
// control and invisible formatting characters ("\"a\\tb\"").
std::string quoted_debug(std::string_view text);

}  // namespace dorvel::wmf
