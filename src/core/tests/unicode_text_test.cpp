// Which texts count as holding a wide character: the test that decides
// whether a manuscript is read with the East Asian line-break pass.
#include "dorvel/core/unicode_text.hpp"

#include <gtest/gtest.h>

namespace dorvel::core {
namespace {

TEST(HasWideCharacter, EastAsianAndPictographicTextIsWideOtherTextIsNot) {
    struct Case {
        const char* text;
        bool wide;
    };
    const Case cases[] = {
        {"", false},
        {"plain English, with $x^2$ and a line\nbreak", false},
        {"Latin and Greek: café, naïve, Ωμέγα, – — … “quotes”", false},
        {"math symbols: ∑ ∫ → ≤ ∞ ×", false},
        {"\xff\xfe broken bytes \xe4\xb8", false},  // malformed UTF-8 is not a character
        {"中文", true},
        {"English then 汉", true},
        {"fullwidth comma，", true},
        {"ideographic space\u3000", true},
        {"Hangul 한국어", true},
        {"kana かな", true},
        {"emoji \U0001F600", true},
        {"watch \u231A", true},  // wide since Unicode 9
        {"CJK extension B \U00020000", true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_wide_character(c.text), c.wide) << c.text;
}

}  // namespace
}  // namespace dorvel::core
