// How one character is drawn in MTEF: the glyph columns shared by the
// parser's command-specific symbol table and the codec's glyph tables.
#pragma once

#include <cstdint>

namespace dorvel::math {

struct GlyphRecord {
    char32_t code_point = 0;  // 0xFFFFFFFF: the row gives no glyph
    std::uint8_t has_font_position = 0;
    std::uint8_t font_position = 0;  // 0 when has_font_position is 0
    std::uint16_t mtcode = 0;        // MTEF character code (0xFFFD: none of its own)
    // 0 the glyph is in "Euclid Math One", 1 in "Euclid Math Two" (the writer
    // puts that font's typeface in place of the stored 0x7F), 2 the stored
    // typeface applies.
    std::uint8_t kind = 0;
    std::uint8_t typeface = 0;  // 128 + MTEF typeface number; 0x7F for kinds 0 and 1
    friend bool operator==(const GlyphRecord&, const GlyphRecord&) = default;
};

}  // namespace dorvel::math
