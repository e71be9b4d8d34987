// The definitions that open every MTEF body: encodings, the fonts of the
// equation preferences and the EQN_PREFS record, built from a MathType
// preferences text (".eqp", INI with [Styles], [Sizes] and [Spacing]).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::math {

struct FixedDefinitions {
    std::vector<std::uint8_t> bytes;
    unsigned font_def_count = 0;
    // FONT_DEF number of each of the 12 preference styles (Text ... TextFE).
    std::array<std::uint8_t, 12> style_fonts{};
};

// Preference style numbers (1-based, as CHAR typefaces use them minus 128).
inline constexpr unsigned kStyleText = 1;
inline constexpr unsigned kStyleVariable = 3;
inline constexpr unsigned kStyleLcGreek = 4;
inline constexpr unsigned kStyleUser1 = 9;
inline constexpr unsigned kStyleMtExtra = 11;

Result<FixedDefinitions> write_fixed_defs(std::string_view text);

// A number as MTEF unsigned integer: one byte below 255, else FF and a u16.
void write_mtef_uint_u8(std::vector<std::uint8_t>& out, unsigned v);

// The built-in preferences, parsed once per process.
const Result<FixedDefinitions>& builtin_preferences();
std::string_view builtin_preferences_text();

}  // namespace dorvel::math
