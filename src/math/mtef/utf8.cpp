#include "utf8.hpp"

#include "dorvel/platform/utf8.hpp"

namespace dorvel::math::utf8 {

char32_t next(std::string_view s, std::size_t& pos, bool* valid) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
        if (valid) *valid = true;
        return static_cast<unsigned char>(s[pos++]);
    }
    const platform::Utf8Sequence seq = platform::decode_utf8(s, pos);
    if (valid) *valid = seq.length != 0;
    if (seq.length == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += seq.length;
    return seq.code_point;
}

void append(std::string& out, char32_t c) { platform::append_utf8(out, c); }

std::string encode(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(next(s, pos));
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append(out, c);
    return out;
}

bool is_valid(std::string_view s) { return platform::is_valid_utf8(s); }

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) append(out, next(s, pos));
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t p = start;
        if (!is_white_space(next(s, p))) break;
        start = p;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
        std::size_t p = b;
        char32_t c = next(s, p);
        if (p != end || !is_white_space(c)) break;
        end = b;
    }
    return s.substr(start, end - start);
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) next(s, pos);
    return n;
}

}  // namespace dorvel::math::utf8
