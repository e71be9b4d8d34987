// Unicode helpers of the DOCX layer beyond those of the core: strict UTF-8
// checking with the place of the first fault, code points, white-space-only
// texts and numeric characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::docx {

struct Utf8Problem {
    std::size_t offset;       // byte offset of the first invalid sequence
    std::string description;  // what is wrong with it
};

// None when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
std::optional<Utf8Problem> find_invalid_utf8(std::string_view bytes);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// True when `text` (valid UTF-8) is empty or all white space (the Unicode
// White_Space property).
bool is_whitespace_only(std::string_view text);

// True when the code point is numeric in the Unicode sense (Nd, Nl, No).
bool is_unicode_numeric(char32_t c);
// Alphabetic (the Unicode property) or numeric.
bool is_unicode_alphanumeric(char32_t c);

// The code point that ends just before byte `pos` (> 0) of valid UTF-8.
char32_t code_point_before(std::string_view text, std::size_t pos);

}  // namespace dorvel::docx
