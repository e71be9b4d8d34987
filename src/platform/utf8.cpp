/*
 * Checks, repairs, decodes and encodes UTF-8. The reading functions share one scanner,
 * sequence_length, which judges the bytes at a single position: the validator stops at the first
 * bad one, the lossy decoder replaces and skips what is reported as bad, and decode_utf8 uses the
 * length to pick the payload bits. append_utf8 is the way back and goes by the size of the number
 * alone, so its caller must pass a Unicode scalar value.
 */
#include "dorvel/platform/utf8.hpp"

#include <cstdint>

namespace dorvel::platform {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes
// there are not one; `*bad` gets the length of the maximal invalid subpart.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* bad) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    *bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // The range allowed for the second byte only. Four lead bytes narrow it below; later bytes may
    // be anything from 80 to BF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes cannot start a sequence, C0 and C1 could only start overlong forms,
        // and F5 and up lie beyond U+10FFFF.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // The text ends inside a sequence that was good so far: for E4 B8 this is reached at k =
        // 2, so both bytes count as one bad part.
        if (i + k >= s.size()) {
            *bad = k;
            return 0;
        }
        std::uint8_t t = b(i + k);
        bool ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
        // The byte that does not fit is left out of the bad part, so the next scan begins with it:
        // in F0 9F x the x survives.
        if (!ok) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequence_length(text, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // The bad length is at least 1, so the loop moves on even over garbage.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// `at` must lie inside the text, as its first byte is read unchecked. A malformed sequence gives
// length 0.
Utf8Sequence decode_utf8(std::string_view text, std::size_t at) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(text, at, &bad);
    if (n == 0) return {};
    // Indexed by sequence length, these masks strip the length marker from the lead byte. For C3
    // A9, C3 & 1F is 3, and 3 << 6 | 29 gives E9.
    static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<std::uint8_t>(text[at]) & kLeadBits[n];
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3F);
    return {cp, n};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace dorvel::platform
