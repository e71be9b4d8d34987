/*
 * Formats doubles as decimal text in plain, JSON and two-decimal forms. The first two get their
 * digits and a power of ten from shortest_decimal and differ in where they put the point and when
 * they switch to an exponent. The sign is written separately, since the digits are those of the
 * absolute value. The two-decimal form goes through snprintf instead.
 */
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace dorvel::wmf {
namespace {

// The shortest round-trip digits of |v| and the decimal exponent k such that
// |v| = digits × 10^k. `v` must be finite and not zero.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

Decimal shortest_decimal(double v) {
    // Shortest scientific text needs at most 17 digits plus point and exponent, so 64 bytes
    // suffice and the error code can be ignored.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    (void)ec;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));  // d.ddde±xx
    const auto e = text.find('e');
    Decimal out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    const int sci = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The text puts the point after the first digit, while the digits here form a whole number.
    // For 12.5 the text is 1.25e+01, giving digits 125 and exponent 1 - 3 + 1 = -1.
    out.exponent = sci - static_cast<int>(out.digits.size()) + 1;
    return out;
}

}  // namespace

std::string format_plain_shortest(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // signbit also sees negative zero, which comes out as "-0".
    std::string out = std::signbit(v) ? "-" : "";
    if (v == 0) return out + "0";
    const Decimal d = shortest_decimal(v);
    const int length = static_cast<int>(d.digits.size());
    const int point = length + d.exponent;  // digits before the decimal point
    if (d.exponent >= 0) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent), '0');
    } else if (point > 0) {
        out += d.digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(point));
    } else {
        out += "0.";
        // For 0.00012 the digits are 12 and the exponent is -5, so point is -3 and three zeros
        // follow "0.".
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    }
    return out;
}

std::string format_json_number(double v) {
    std::string out = std::signbit(v) ? "-" : "";
    if (v == 0) return out + "0.0";
    const Decimal d = shortest_decimal(v);
    const int length = static_cast<int>(d.digits.size());
    const int k = d.exponent;
    const int kk = length + k;  // 10^(kk-1) <= |v| < 10^kk
    // 1e15 has kk = 16 and stays plain; 1e16 has kk = 17 and becomes "1e16".
    if (k >= 0 && kk <= 16) {
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += d.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    } else {
        out += d.digits[0];
        if (length > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string format_fixed2(double v) {
    // The largest double has 309 digits before the point, so sign, fraction and terminator fit
    // too.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace dorvel::wmf
