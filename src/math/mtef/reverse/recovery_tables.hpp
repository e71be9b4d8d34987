// Tables of the recovery from MTEF records and of the AMS LaTeX printer
// (generated from src/math/mtef/data by scripts/gen/gen_mtef_tables.py).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dorvel::math {

struct FenceDelimiters {
    std::uint8_t selector;
    char32_t left, right;
};
struct BigOperatorTemplate {
    std::uint8_t selector;
    std::string_view glyph_key;
    std::string_view command;
    char32_t code_point;
};
struct SpaceGlyph {
    std::uint16_t mtcode;
    std::string_view command;  // "-": the thin negative space; "=": a space character
};
struct NamePair {
    std::string_view from, to;
};
struct DelimiterSpelling {
    char32_t code_point;
    std::string_view latex;
};

namespace tables {
extern const std::span<const FenceDelimiters> fence_delimiters;
extern const std::span<const BigOperatorTemplate> big_operator_templates;
extern const std::span<const SpaceGlyph> space_glyphs;
extern const std::span<const NamePair> command_spellings;
extern const std::span<const NamePair> latin_capitals;
extern const std::span<const DelimiterSpelling> delimiter_spellings;
}  // namespace tables

}  // namespace dorvel::math
