// Unicode helpers of the HTML layer: lower-casing, and White_Space trimming
// and splitting over UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvel::html {

std::string unicode_lower(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace dorvel::html

namespace dorvel::html {

// True when the text is not empty and every character has a Unicode numeric
// type (decimal digits of any script, other digits, numerals like U+2167).
bool is_unicode_numeric(std::string_view text);

}  // namespace dorvel::html
