// Letter case of ASCII text, for names that are compared without regard to
// case by byte (file extensions, HTTP header names, hexadecimal digests,
// encoding labels): only A to Z change, every other byte, UTF-8 included,
// stays as it is. Text for people goes through the Unicode rules of core.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::platform {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Whether the two texts differ at most in the case of ASCII letters.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace dorvel::platform
