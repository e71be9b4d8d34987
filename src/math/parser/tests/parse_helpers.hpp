// Parsing an equation for a test: the printed tree, or "error: " and the
// message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dorvel/math/parser/parser.hpp"
#include "fake_encoder.hpp"

namespace dorvel::math::testing {

// The parser's own reading, before any typo is mended (mend_equation_source
// has tests of its own).
inline std::string parsed(std::string_view latex, const TexSourceEncoder& encoder = windows_1252()) {
    auto result = parse_latex(nested_parser(latex, encoder));
    if (!result.ok()) return "error: " + result.error().message();
    return print_expr(*result);
}

// One row of a table of parse cases.
struct ParseCase {
    const char* name;  // what the row shows
    const char* latex;
    const char* expected;  // printed tree, or "error: <message>"
};

inline std::string case_name(const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

}  // namespace dorvel::math::testing
