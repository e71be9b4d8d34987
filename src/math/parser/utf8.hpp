// UTF-8 for the parser: the input is decoded once into code points; texts
// of the tree are UTF-8. The conversions are the math library's one UTF-8
// module (kept beside the codec, which uses it too).
#pragma once

#include <string>
#include <string_view>

#include "../mtef/utf8.hpp"

namespace dorvel::math::detail {

// Invalid sequences read as U+FFFD.
inline std::u32string decode_utf8(std::string_view text) { return utf8::decode(text); }
inline void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }
inline std::string encode_utf8(std::u32string_view cps) { return utf8::encode(cps); }
inline std::string utf8_of(char32_t cp) { return utf8::encode(cp); }

}  // namespace dorvel::math::detail
