#include <gtest/gtest.h>

#include "dorvel/math/ole.hpp"

namespace dorvel::math {
namespace {

TEST(NormalizeSource, DelimitersWhiteSpaceAndLineBreaks) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const std::string bom = "\xEF\xBB\xBF";
    Case cases[] = {
        {"empty", "", ""},
        {"white space only", " \t\r\n ", ""},
        {"byte-order marks then white space", bom + bom + "  ", ""},
        {"double dollars", "$$", ""},
        {"BOM, space, BOM", bom + " " + bom, bom},
        {"lone dollar", "$", "$"},
        {"outer single dollars only", "$$x$", "$x"},
        {"letter in dollars", "$x$", "x"},
        {"letter in double dollars", "$$x$$", "x"},
        {"white space inside and outside", "  $ x $  ", "x"},
        {"CR LF inside", "$a\r\nb$", "a\r\nb"},
        {"CR inside", "$a\rb$", "a\r\nb"},
        {"LF inside", "$a\nb$", "a\r\nb"},
        {"line breaks kept without delimiters", "a\nb\rc", "a\nb\rc"},
        {"BOM after a leading space", " " + bom + "x", "x"},
        {"BOM after text stays", "x" + bom, "x" + bom},
        {"no-break space is white space", "\u00A0x\u3000", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_equation_source(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace dorvel::math
