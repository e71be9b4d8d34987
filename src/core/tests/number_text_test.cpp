#include "dorvel/core/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dorvel::core {
namespace {

struct FloatTextCase {
    const char* name;
    double value;
    const char* json;
    const char* plus;   // with a signed exponent
    const char* plain;  // plain decimal, trailing ".0" dropped
};

TEST(NumberText, ShortestFloatForms) {
    const FloatTextCase cases[] = {
        {"whole", 2.0, "2.0", "2.0", "2"},
        {"half", 0.5, "0.5", "0.5", "0.5"},
        {"zero", 0.0, "0.0", "0.0", "0"},
        {"minus_zero", -0.0, "-0.0", "-0.0", "-0"},
        {"tenth", 0.1, "0.1", "0.1", "0.1"},
        {"third", 1.0 / 3.0, "0.3333333333333333", "0.3333333333333333", "0.3333333333333333"},
        {"smallest_plain", 0.00001, "0.00001", "0.00001", "0.00001"},
        {"below_plain", 0.000001, "1e-6", "1e-6", "0.000001"},
        {"small_digits", 1.5e-7, "1.5e-7", "1.5e-7", "0.00000015"},
        {"largest_plain", 1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000"},
        {"sixteen_digits", 9999999999999998.0, "9999999999999998.0", "9999999999999998.0", "9999999999999998"},
        {"above_plain", 1e16, "1e16", "1e+16", "10000000000000000"},
        {"many_digits_large", 1.2345678901234568e17, "1.2345678901234568e17", "1.2345678901234568e+17",
         "123456789012345680"},
        {"negative", -12.25, "-12.25", "-12.25", "-12.25"},
        {"denormal", 5e-324, "5e-324", "5e-324", nullptr},
        {"max", 1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e+308", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_shortest_float(c.value), c.json) << c.name;
        EXPECT_EQ(format_shortest_float(c.value, true), c.plus) << c.name;
        if (c.plain) {
            EXPECT_EQ(format_plain_decimal(c.value), c.plain) << c.name;
        }
    }
    EXPECT_EQ(format_shortest_float(std::numeric_limits<double>::infinity()), "null");
}

TEST(NumberText, DecimalFloatReader) {
    struct Case {
        const char* text;
        double value;
    };
    const Case ok[] = {
        {"1.5", 1.5},       {".5", 0.5},       {"1.", 1.0},     {"+1", 1.0},  {"-2e3", -2000.0},
        {"1e+5", 100000.0}, {"1E5", 100000.0}, {"1e-999", 0.0}, {"007", 7.0},
    };
    for (const auto& c : ok) {
        auto r = parse_decimal_float(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(*r, c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(*parse_decimal_float("1e999")));
    EXPECT_TRUE(std::isinf(*parse_decimal_float("inf")));
    EXPECT_LT(*parse_decimal_float("-Infinity"), 0.0);
    EXPECT_TRUE(std::isnan(*parse_decimal_float("NaN")));
    EXPECT_EQ(parse_decimal_float("").error().message(), "cannot parse float from empty string");
    for (const char* bad : {".", "e5", "1e", "1e+", "1_0", " 1", "1 ", "0x10", "+", ".inf", "--1"}) {
        auto r = parse_decimal_float(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "invalid float literal") << bad;
    }
}

TEST(NumberText, DecimalIntegerReader) {
    EXPECT_EQ(*parse_decimal_i64("+5"), 5);
    EXPECT_EQ(*parse_decimal_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(*parse_decimal_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    struct Case {
        const char* text;
        const char* message;
    };
    const Case bad[] = {
        {"", "cannot parse integer from empty string"},
        {"a", "invalid digit found in string"},
        {"-", "invalid digit found in string"},
        {"1 ", "invalid digit found in string"},
        {"1.0", "invalid digit found in string"},
        {"9223372036854775808", "number too large to fit in target type"},
        {"-9223372036854775809", "number too small to fit in target type"},
    };
    for (const auto& c : bad) {
        auto r = parse_decimal_i64(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(NumberText, UnsignedDecimalIntegerReader) {
    EXPECT_EQ(*parse_decimal_u64("+5"), 5u);
    EXPECT_EQ(*parse_decimal_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    struct Case {
        const char* text;
        const char* message;
    };
    const Case bad[] = {
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"x", "invalid digit found in string"},
        {"18446744073709551616", "number too large to fit in target type"},
    };
    for (const auto& c : bad) {
        auto r = parse_decimal_u64(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(NumberText, UnsignedDecimalIntegerReaderOfANarrowerRange) {
    EXPECT_EQ(*parse_decimal_u64("65535", 0xFFFF), 65535u);
    EXPECT_EQ(*parse_decimal_u64("+0", 0), 0u);
    struct Case {
        const char* name;
        const char* text;
        std::uint64_t max;
        const char* message;
    };
    const Case bad[] = {
        {"one past the end", "65536", 0xFFFF, "number too large to fit in target type"},
        {"the range passed before a bad digit", "99999x", 0xFFFF, "number too large to fit in target type"},
        {"a bad digit before the range is passed", "9x99999", 0xFFFF, "invalid digit found in string"},
        {"a single digit past the end", "1", 0, "number too large to fit in target type"},
    };
    for (const auto& c : bad) {
        auto r = parse_decimal_u64(c.text, c.max);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST(NumberText, LetterLabels) {
    const std::pair<std::uint64_t, const char*> cases[] = {{1, "a"},   {26, "z"},   {27, "aa"},
                                                           {28, "ab"}, {702, "zz"}, {703, "aaa"}};
    for (const auto& [n, label] : cases) EXPECT_EQ(letter_label(n), label) << n;
}

}  // namespace
}  // namespace dorvel::core
