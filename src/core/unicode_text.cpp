#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/ascii.hpp"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace dorvel::core {

namespace {

// Decodes the code point at `i`, advancing `i`; malformed bytes give a
// negative value and advance by one byte.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    UChar32 cp;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), cp);
    i = static_cast<std::size_t>(pos);
    return cp;
}

// White_Space of each ASCII byte, looked up once: the DOCX final check
// splits every paragraph, and markup text is nearly all ASCII.
struct AsciiSpaces {
    bool space[128] = {};
    AsciiSpaces() {
        for (int c = 0; c < 128; ++c) space[c] = u_isUWhiteSpace(c);
    }
};

bool space_at(std::string_view text, std::size_t& i) {
    static const AsciiSpaces kAscii;
    if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
        ++i;
        return kAscii.space[byte];
    }
    UChar32 cp = next_code_point(text, i);
    return cp >= 0 && u_isUWhiteSpace(cp);
}

// Calls `piece` with each run of the text between white space, in order.
template <typename Piece>
void for_each_unicode_piece(std::string_view text, Piece piece) {
    std::size_t piece_start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (space_at(text, i)) {
            if (piece_start != std::string_view::npos) piece(text.substr(piece_start, at - piece_start));
            piece_start = std::string_view::npos;
        } else if (piece_start == std::string_view::npos) {
            piece_start = at;
        }
    }
    if (piece_start != std::string_view::npos) piece(text.substr(piece_start));
}

}  // namespace

bool has_wide_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const UChar32 cp = next_code_point(text, i);
        if (cp < 0x1100) continue;
        if ((cp >= 0x2300 && cp <= 0x2BFF) || cp >= 0x1F000) return true;
        const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH));
        if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return true;
    }
    return false;
}

std::size_t monospace_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            ++width;
            continue;
        }
        const UChar32 cp = next_code_point(text, i);
        const auto category = u_charType(cp);
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) continue;
        const auto east_asian = static_cast<UEastAsianWidth>(u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH));
        width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
    }
    return width;
}

bool is_unicode_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string_view trim_unicode(std::string_view text) {
    // Start: skip leading space characters.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!space_at(text, next)) break;
        begin = next;
    }
    // End: the end of the last non-space character.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        if (!space_at(text, i)) end = i;
    }
    return text.substr(begin, end - begin);
}

std::string remove_unicode_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        if (!space_at(text, i)) out.append(text.data() + start, i - start);
    }
    return out;
}

std::string to_ascii_transliterated(std::string_view text) {
    // Made once: a transliterator compiles its rules when it is made, which
    // takes milliseconds, and transliterating is safe from any thread on a
    // const one.
    static const icu::Transliterator* const kToAscii = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::Transliterator* made =
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII; [:^ASCII:] Remove", UTRANS_FORWARD, status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    std::string out;
    if (kToAscii == nullptr) {
        std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        return out;
    }
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    kToAscii->transliterate(value);
    value.toUTF8String(out);
    return out;
}

std::string to_lower_unicode(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return platform::ascii_lower(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    for_each_unicode_piece(text, [&](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

std::string collapse_unicode_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_unicode_piece(text, [&](std::string_view piece) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    });
    return out;
}

bool is_unicode_numeric(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_unicode_numeric_text(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 cp = next_code_point(text, i);
        if (cp < 0 || !is_unicode_numeric(static_cast<char32_t>(cp))) return false;
    }
    return true;
}

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t longer = std::max(a.size(), b.size()), shorter = std::min(a.size(), b.size());
    if (longer - shorter > limit) return limit + 1;
    // Optimal string alignment over three rows of the distance table; the
    // names compared are a few dozen bytes, so this stays small.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], limit + 1);
}

std::optional<std::string_view> spelling_near(std::string_view text, std::span<const std::string_view> known) {
    for (std::string_view name : known) {
        if (name == text) return std::nullopt;
    }
    for (std::string_view name : known) {
        if (platform::equal_ignoring_ascii_case(name, text)) return name;
    }
    for (std::string_view name : known) {
        if (edit_distance(name, text, 1) == 1) return name;
    }
    return std::nullopt;
}

}  // namespace dorvel::core
