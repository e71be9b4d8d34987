#include "text_util.hpp"

#include <cstdio>

#include "dorvel/platform/utf8.hpp"

namespace dorvel::wmf {
namespace {

// Characters a reader could not see: controls and invisible formatting.
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        // Bytes that are not UTF-8 read as U+FFFD, one byte each.
        const platform::Utf8Sequence seq = platform::decode_utf8(text, i);
        const char32_t c = seq.length ? seq.code_point : U'\uFFFD';
        i += seq.length ? seq.length : 1;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_escape(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            platform::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

}  // namespace dorvel::wmf
