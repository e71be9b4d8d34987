// Decimal forms of doubles used in the generated SVG, the metrics JSON and
// messages. All start from the shortest digit string that reads back to the
// same double.
#pragma once

#include <string>

namespace dorvel::wmf {

// Plain notation, no exponent, no fraction part for whole values: "12",
// "12.5", "0.0001", "1e21" as "1000000000000000000000"; "NaN", "inf", "-inf".
std::string format_plain_shortest(double v);

// The JSON form: whole values get ".0" ("12.0"), plain notation for
// 1e-5 <= |v| < 1e16, exponent notation outside it ("1e-7", "1.5e20").
// Only for finite values.
std::string format_json_number(double v);

// Two digits after the decimal point, rounded from the exact binary value.
std::string format_fixed2(double v);

}  // namespace dorvel::wmf
