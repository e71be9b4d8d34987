// Text forms of numbers shared by the JSON writer, the YAML loader and the
// settings grammars: the shortest round-trip form of a double, and strict
// decimal readers whose error texts are part of user-facing messages.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::core {

// Shortest text that reads back to the same double, as JSON writes it: plain
// decimal with at least one digit after the point when 1e-5 <= |v| < 1e16
// ("2.0", "0.5", "-0.0"), otherwise the significant digits with a point after
// the first (none for a single digit), "e" and the exponent ("1e16", "1.5e-7").
// With `exponent_plus` a positive exponent carries its sign ("1e+16").
// Non-finite values give "null".
std::string format_shortest_float(double value, bool exponent_plus = false);

// The fewest digits that read back to the same double, in plain decimal
// notation without exponent, a trailing ".0" dropped: 1.5 -> "1.5", 2.0 -> "2",
// 1e20 -> "100000000000000000000".
std::string format_plain_decimal(double value);

// Truncation toward zero into a signed 64-bit integer, saturating at both
// ends; NaN gives 0.
std::int64_t truncate_saturating(double value);

// Reads a whole text as a decimal double: optional sign, digits with an
// optional point and fraction (either side may be empty, not both), optional
// exponent; "inf", "infinity" and "nan" in any letter case. A value beyond the
// range reads as infinity, one below it as zero. Errors: "cannot parse float
// from empty string", "invalid float literal".
Result<double> parse_decimal_float(std::string_view text);

// Reads a whole text as a signed 64-bit decimal integer with an optional
// leading "+" or "-" (ASCII digits only). Errors: "cannot parse integer from
// empty string", "invalid digit found in string", "number too large to fit in
// target type", "number too small to fit in target type".
Result<std::int64_t> parse_decimal_i64(std::string_view text);

// Reads a whole text as an unsigned decimal integer of at most `max` (a
// narrower type's range) with an optional leading "+" (ASCII digits only).
// Errors: "cannot parse integer from empty string", "invalid digit found in
// string" (also for "+" alone and any sign "-"), "number too large to fit in
// target type" (as soon as the digits read so far pass `max`).
Result<std::uint64_t> parse_decimal_u64(std::string_view text,
                                        std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// Bijective base 26 with the digits a to z, as affiliation labels count:
// 1 "a", 26 "z", 27 "aa", 703 "aaa"; 0 gives the empty text.
std::string letter_label(std::uint64_t n);

}  // namespace dorvel::core
