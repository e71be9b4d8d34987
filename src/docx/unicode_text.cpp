/*
 * Checks UTF-8 strictly and steps through text by code point, forwards or backwards. Validation
 * goes through a decoder that names the fault it meets, whereas the stepping functions decode
 * without checking and so rely on text already known to be valid. The character tests take single
 * code points and use ICU's property data. No state is kept between calls; the caller's position
 * is what moves.
 */
#include "unicode_text.hpp"

#include "dorvel/core/unicode_text.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace dorvel::docx {

namespace {

// One UTF-8 sequence read at a byte offset: its length and code point, or a
// length of 0 and what is wrong with it.
struct Utf8Step {
    std::size_t length;
    char32_t code_point;
    const char* problem;
};

// Needs `i` inside `bytes`. The lead byte gives the length and top bits, and each continuation
// byte adds six more: E2 82 AC goes 0x2, 0x82, 0x20AC.
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char c = s[i];
    if (c < 0x80) return {1, c, nullptr};
    std::size_t len;
    char32_t cp;
    // C0 and C1 are left out because they could only encode values below 0x80; two-byte forms
    // therefore need no overlong check later.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else if (c <= 0xBF) {
        return {0, 0, "unexpected continuation byte"};
    } else {
        return {0, 0, "invalid lead byte"};
    }
    // Has to precede the loop, which reads up to `len` bytes without a bounds check.
    if (i + len > bytes.size()) return {0, 0, "truncated sequence"};
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return {0, 0, "invalid continuation byte"};
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // E0 80 80, for example, passes the continuation checks but decodes to 0, which fits in one
    // byte.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return {0, 0, "overlong sequence"};
    if (cp >= 0xD800 && cp <= 0xDFFF) return {0, 0, "encoded surrogate"};
    if (cp > 0x10FFFF) return {0, 0, "code point above U+10FFFF"};
    return {len, cp, nullptr};
}

}  // namespace

std::optional<Utf8Problem> find_invalid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Markup is nearly all ASCII: eight bytes without a high bit are
        // passed over at once.
        if (i + 8 <= bytes.size()) {
            // Copying avoids an unaligned read, and byte order is irrelevant because the mask is
            // the same for every byte.
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        Utf8Step step = decode_utf8_at(bytes, i);
        // The offset is where the sequence starts, even if a later byte of it is the bad one.
        if (step.length == 0) return Utf8Problem{i, std::string(step.problem) + " at byte offset " + std::to_string(i)};
        i += step.length;
    }
    return std::nullopt;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char c = s[pos];
    if (c < 0x80) {
        ++pos;
        return c;
    }
    // The lead byte alone decides the length, which holds only for valid input.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len && pos + k < text.size(); ++k) cp = (cp << 6) | (s[pos + k] & 0x3F);
    pos += len;
    return cp;
}

bool is_whitespace_only(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!core::is_unicode_space(next_code_point(text, pos))) return false;
    }
    return true;
}

// Goes by general category, so U+2167 (a Roman numeral) and U+00BD (one half) count as well as
// decimal digits.
bool is_unicode_numeric(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_unicode_alphanumeric(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || is_unicode_numeric(c);
}

// Backs over at most three continuation bytes and then the lead byte. With 61 E2 82 AC and `pos`
// 4, `start` goes to 2, then 1, and decoding there gives U+20AC.
char32_t code_point_before(std::string_view text, std::size_t pos) {
    std::size_t start = pos;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && pos - start < 3) --start;
    if (start > 0) --start;
    std::size_t at = start;
    return next_code_point(text, at);
}

}  // namespace dorvel::docx
