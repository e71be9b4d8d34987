// A cursor over attribute text for the small grammars of SVG (numbers,
// lengths, lists, transforms, path data). Numbers follow the SVG number
// syntax, which allows the compact forms "1.5.5" (two numbers) and "1-2".
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include "dorvel/platform/ascii.hpp"

namespace dorvel::wmf {

class TextScanner {
public:
    explicit TextScanner(std::string_view text) : s_(text) {}

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[i_]; }
    void advance(std::size_t n = 1) { i_ = (i_ + n > s_.size()) ? s_.size() : i_ + n; }
    std::size_t position() const { return i_; }
    std::string_view rest() const { return s_.substr(i_); }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    void skip_spaces() {
        while (!at_end() && is_space(s_[i_])) ++i_;
    }
    // White space with at most one comma inside it.
    void skip_separators() {
        skip_spaces();
        if (!at_end() && s_[i_] == ',') {
            ++i_;
            skip_spaces();
        }
    }
    bool consume(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Consumes `word` when the text continues with it (ASCII, case-insensitive).
    bool consume_word(std::string_view word) {
        if (s_.size() - i_ < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (platform::ascii_lower(s_[i_ + k]) != word[k]) return false;
        }
        i_ += word.size();
        return true;
    }

    // One SVG number; nothing is consumed when none starts here. Values
    // outside the double range are refused.
    std::optional<double> number() {
        std::size_t j = i_;
        bool negative = false;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) {
            negative = s_[j] == '-';
            ++j;
        }
        const std::size_t digits_start = j;
        std::size_t int_digits = 0, frac_digits = 0;
        while (j < s_.size() && is_digit(s_[j])) ++j, ++int_digits;
        if (j < s_.size() && s_[j] == '.') {
            std::size_t k = j + 1;
            while (k < s_.size() && is_digit(s_[k])) ++k, ++frac_digits;
            if (frac_digits > 0 || int_digits > 0) j = k;
        }
        if (int_digits == 0 && frac_digits == 0) return std::nullopt;
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            std::size_t k = j + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
            if (k < s_.size() && is_digit(s_[k])) {
                while (k < s_.size() && is_digit(s_[k])) ++k;
                j = k;
            }
        }
        double value = 0;
        if (!fast_decimal(s_.substr(digits_start, j - digits_start), value)) {
            auto [ptr, ec] = std::from_chars(s_.data() + digits_start, s_.data() + j, value);
            if (ec != std::errc() || ptr != s_.data() + j || !std::isfinite(value)) return std::nullopt;
        }
        i_ = j;
        return negative ? -value : value;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The short decimals that fill path data ("12.375"), converted exactly:
    // with at most 15 digits and a power of ten up to 22 both operands are
    // exact doubles, so one multiplication or division rounds correctly.
    // Anything longer is left to from_chars.
    static bool fast_decimal(std::string_view text, double& out) {
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        std::uint64_t mantissa = 0;
        int digits = 0, scale = 0;
        bool fraction = false;
        std::size_t k = 0;
        for (; k < text.size(); ++k) {
            const char c = text[k];
            if (c == '.') {
                fraction = true;
                continue;
            }
            if (!is_digit(c)) break;
            if (mantissa == 0 && c == '0') {
                if (fraction) --scale;
                continue;
            }
            if (++digits > 15) return false;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            if (fraction) --scale;
        }
        if (k < text.size()) {  // an exponent
            ++k;
            bool minus = false;
            if (text[k] == '+' || text[k] == '-') minus = text[k++] == '-';
            int e = 0;
            for (; k < text.size(); ++k) {
                e = e * 10 + (text[k] - '0');
                if (e > 400) return false;
            }
            scale += minus ? -e : e;
        }
        if (mantissa == 0) {
            out = 0;
            return true;
        }
        if (scale < -22 || scale > 22) return false;
        out = scale >= 0 ? static_cast<double>(mantissa) * kPowers[scale]
                         : static_cast<double>(mantissa) / kPowers[-scale];
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace dorvel::wmf
