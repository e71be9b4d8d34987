#include "glyph_tables.hpp"

#include <string>

#include "utf8.hpp"

namespace dorvel::math {

const GlyphRecord* find_unicode_glyph(std::uint32_t c) {
    for (const auto& row : tables::unicode_glyphs)
        if (row.code_point == c) return &row;
    return nullptr;
}

bool is_symbol_range(std::uint32_t c) {
    return (c >= 0x2030 && c <= 0x203F) || (c >= 0x2100 && c <= 0x214F) || (c >= 0x2190 && c <= 0x21FF) ||
           (c >= 0x2200 && c <= 0x23FF) || (c >= 0x2571 && c <= 0x2572) || (c >= 0x25A0 && c <= 0x25FF) ||
           (c >= 0x2600 && c <= 0x26FF) || (c >= 0x27C0 && c <= 0x27FF) || (c >= 0x2900 && c <= 0x2AFF);
}

Result<GlyphRecord> lookup_unicode_glyph(std::uint32_t c) {
    if (const GlyphRecord* row = find_unicode_glyph(c)) return *row;
    GlyphRecord g;
    g.code_point = c;
    g.mtcode = static_cast<std::uint16_t>(c);
    g.kind = 2;
    auto with = [&](std::uint8_t typeface) {
        g.typeface = typeface;
        return g;
    };
    switch (c) {
        case '#':
        case '$':
        case '%':
        case '_': return with(130);
        case 0x03BF:
            g.has_font_position = true;
            g.font_position = 'o';
            return with(132);
        case '~': g.mtcode = 0x00A0; return with(130);
        default: break;
    }
    if (c > 0xFFFF) return Error("character is outside BMP and not yet supported: " + utf8::encode(c));
    for (const auto& op : tables::operator_glyphs) {
        if (op.code_point != c) continue;
        g.has_font_position = op.has_font_position;
        g.font_position = op.font_position;
        g.mtcode = op.mtcode;
        return with(op.typeface);
    }
    switch (c) {
        case '!':
        case '(':
        case ')':
        case ',':
        case '.':
        case '/':
        case ':':
        case ';':
        case '@':
        case '[':
        case ']':
        case '{':
        case '|':
        case '}': return with(130);
        default: break;
    }
    if (is_symbol_range(c)) return with(134);
    if (c >= '0' && c <= '9') return with(136);
    if (c == '?') return with(130);
    return with(131);
}

const TypefaceGlyph* find_alphabet_row(std::span<const TypefaceGlyph> table, std::uint32_t c) {
    for (const auto& row : table)
        if (row.code_point == c) return &row;
    return nullptr;
}

namespace {

Result<TypefaceGlyph> lookup_alphabet(std::span<const TypefaceGlyph> table, std::uint32_t c, std::string_view command) {
    if (const TypefaceGlyph* row = find_alphabet_row(table, c)) return *row;
    return Error("unsupported " + std::string(command) + " character: " + utf8::encode(c));
}

}  // namespace

Result<TypefaceGlyph> lookup_blackboard_glyph(std::uint32_t c) {
    return lookup_alphabet(tables::blackboard_glyphs, c, "mathbb");
}

Result<TypefaceGlyph> lookup_fraktur_glyph(std::uint32_t c) {
    return lookup_alphabet(tables::fraktur_glyphs, c, "mathfrak");
}

const BigOperatorGlyph* find_big_operator_glyph(std::string_view key) {
    for (const auto& row : tables::big_operator_glyphs)
        if (row.key == key) return &row;
    return nullptr;
}

}  // namespace dorvel::math
