// Hostile input ends with a message of its own, never with a crash or a
// run that does not end: nesting deeper than the limit, and unbalanced
// input whose re-reading would take exponential time.
#include <gtest/gtest.h>

#include "parse_helpers.hpp"

namespace dorvel::math::testing {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string too_deep = "error: equation nests too deeply (more than 128 levels)";
const std::string too_complex = "error: equation is too complex to parse within the work limit";

struct LimitCase {
    const char* name;
    std::string latex;
    std::string expected;
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndWithTheirMessage) { EXPECT_EQ(parsed(GetParam().latex), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(LimitCase{"hundred_thousand_open_braces", repeat("{", 100'000), too_deep},
                      LimitCase{"fifty_unclosed_braces", repeat("{", 50) + "x", too_complex},
                      LimitCase{"forty_nested_fractions", repeat("\\frac{", 40) + "x", too_complex},
                      LimitCase{"ten_thousand_roots", repeat("\\sqrt", 10'000), too_deep},
                      LimitCase{"nested_unclosed_environments", repeat("\\begin{matrix}", 30), too_complex},
                      LimitCase{"long_script_chain", "x" + repeat("_a", 300), too_deep},
                      LimitCase{"infix_chain", "{" + repeat("a \\atop ", 300) + "b}", too_deep},
                      LimitCase{"nested_macro_arguments", "\\def\\m#1{x}" + repeat("\\m{", 300) + repeat("}", 300),
                                too_complex}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Limits, TypicalNestingStaysFarBelow) {
    // Balanced nesting a manuscript would never reach still parses.
    std::string nested = repeat("\\frac{", 60) + "x" + repeat("}{y}", 60);
    auto result = parsed(nested);
    EXPECT_EQ(result.rfind("[Frac(", 0), 0u) << result.substr(0, 80);
    EXPECT_EQ(parsed(repeat("{", 100) + "x" + repeat("}", 100)).rfind("[[[[", 0), 0u);
}

TEST(Limits, BracketRunsCostLinearTime) {
    // Unmatched "[" after atoms could each scan to the end of the input.
    EXPECT_EQ(parsed(repeat("x[", 20'000)).substr(0, 15), "['x', '[', 'x',");
}

}  // namespace
}  // namespace dorvel::math::testing
