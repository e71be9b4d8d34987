// UTF-8 conversion for the parser: the input is decoded once into code
// points; texts of the tree are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::math::detail {

// Invalid or truncated sequences, surrogates and overlong forms each read as U+FFFD.
std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view cps);
inline std::string utf8_of(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

}  // namespace dorvel::math::detail
