/*
 * Lower-cases, trims, splits and classifies UTF-8 text by Unicode rules, using ICU. Apart from
 * lower-casing, the functions walk the text through one shared decoder that turns bytes into code
 * points. Trimming and splitting return views into the caller's buffer, which must outlive them.
 */
#include "unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace dorvel::html {

namespace {

// Decodes the code point at text[i], advancing i; invalid bytes read as U+FFFD.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    // U8_NEXT works on int32_t offsets, hence the casts. It moves pos forward even on invalid
    // bytes, so the loops that call this always end.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    // U+FFFD is neither white space nor numeric, so broken bytes survive trimming and fail the
    // numeric test.
    return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t i = start;
        if (!u_isUWhiteSpace(next_code_point(text, i))) break;
        start = i;
    }
    std::size_t end = start;
    std::size_t i = start;
    while (i < text.size()) {
        UChar32 c = next_code_point(text, i);
        // end stays just past the last non-space character, so inner spaces survive: " a b " gives
        // "a b". Text of spaces only leaves end at start and returns an empty view.
        if (!u_isUWhiteSpace(c)) end = i;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    // npos means that no piece is open, so runs of spaces add no empty pieces.
    std::size_t piece_start = std::string_view::npos;
    while (i < text.size()) {
        std::size_t at = i;
        UChar32 c = next_code_point(text, i);
        if (u_isUWhiteSpace(c)) {
            if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = std::string_view::npos;
        } else if (piece_start == std::string_view::npos) {
            piece_start = at;
        }
    }
    // The last piece has no space after it to close it in the loop.
    if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
    return pieces;
}

}  // namespace dorvel::html

namespace dorvel::html {

bool is_unicode_numeric(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = next_code_point(text, i);
        // Every character must have some numeric type, so "½" passes, but "-1" and "1.5" do not.
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

}  // namespace dorvel::html
