#include "dorvel/core/number_text.hpp"
#include "dorvel/platform/ascii.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace dorvel::core {

namespace {

// The shortest round-trip digits of a finite, non-zero |value| as an integer
// digit string D and an exponent k with |value| = D * 10^k.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

Decimal shortest_decimal(double magnitude) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = text.find('e');
    Decimal d;
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits.push_back(c);
    }
    int exp10 = 0;
    std::string_view exp_text = text.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    // Trailing zeros of the digit string belong in the exponent.
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.exponent = exp10 - static_cast<int>(d.digits.size() - 1);
    return d;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string format_shortest_float(double value, bool exponent_plus) {
    if (!std::isfinite(value)) return "null";
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        out += "0.0";
        return out;
    }
    Decimal d = shortest_decimal(magnitude);
    const int length = static_cast<int>(d.digits.size());
    const int k = d.exponent;
    const int kk = length + k;  // 10^(kk-1) <= magnitude < 10^kk
    if (k >= 0 && kk <= 16) {
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(d.digits, 0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    } else {
        out.push_back(d.digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(d.digits, 1);
        }
        out.push_back('e');
        int exponent = kk - 1;
        if (exponent >= 0 && exponent_plus) out.push_back('+');
        out += std::to_string(exponent);
    }
    return out;
}

std::string format_plain_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(value)) out.push_back('-');
    double magnitude = std::fabs(value);
    if (magnitude == 0.0) return out + "0";
    Decimal d = shortest_decimal(magnitude);
    const int length = static_cast<int>(d.digits.size());
    const int kk = length + d.exponent;
    if (d.exponent >= 0) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent), '0');
    } else if (kk > 0) {
        out.append(d.digits, 0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(kk));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    }
    return out;
}

std::int64_t truncate_saturating(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

Result<double> parse_decimal_float(std::string_view text) {
    if (text.empty()) return Error("cannot parse float from empty string");
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (platform::equal_ignoring_ascii_case(body, "inf") || platform::equal_ignoring_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (platform::equal_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Validate the grammar ourselves; from_chars alone would accept forms the
    // grammar refuses and refuses a leading "+".
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return Error("invalid float literal");
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        std::size_t exp_start = i;
        while (i < body.size() && is_digit(body[i])) {
            if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        if (i == exp_start) return Error("invalid float literal");
        if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return Error("invalid float literal");

    double value = 0.0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude:
        // the position of the first significant digit relative to the point.
        long long order = 0;
        bool found = false;
        long long pos = 0;
        for (std::size_t j = 0; j < body.size() && body[j] != 'e' && body[j] != 'E'; ++j) {
            if (body[j] == '.') continue;
            if (!found && body[j] != '0') {
                found = true;
                order = static_cast<long long>(int_digits) - pos;
            }
            ++pos;
        }
        order += exponent;
        value = (found && order > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return Error("invalid float literal");
    }
    return negative ? -value : value;
}

Result<std::int64_t> parse_decimal_i64(std::string_view text) {
    if (text.empty()) return Error("cannot parse integer from empty string");
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return Error("invalid digit found in string");
    }
    // Accumulate toward the sign so that the smallest value is representable.
    std::int64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return Error("invalid digit found in string");
        int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
                return Error("number too small to fit in target type");
            }
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                return Error("number too large to fit in target type");
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

Result<std::uint64_t> parse_decimal_u64(std::string_view text, std::uint64_t max) {
    if (text.empty()) return Error("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return Error("invalid digit found in string");
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return Error("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (digit > max || value > (max - digit) / 10) return Error("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

std::string letter_label(std::uint64_t n) {
    std::string label;
    while (n > 0) {
        --n;
        label.insert(label.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    }
    return label;
}

}  // namespace dorvel::core
