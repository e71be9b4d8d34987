// Small UTF-8 helpers of the codec over platform's strict coder: code-point
// iteration, encoding, and the Unicode White_Space trim that the source
// normalisation and the settings parsers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::math::utf8 {

// Decodes the code point at `pos` and advances it; invalid sequences yield
// U+FFFD and consume one byte. `strict` reports whether the sequence was valid.
char32_t next(std::string_view s, std::size_t& pos, bool* valid = nullptr);

void append(std::string& out, char32_t c);
std::string encode(char32_t c);

std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);

// True when the whole text is well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool is_valid(std::string_view s);

// The text with invalid sequences replaced by U+FFFD.
std::string sanitize(std::string_view s);

bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);

std::size_t count_code_points(std::string_view s);

}  // namespace dorvel::math::utf8
