// Which texts count as holding a wide character: the test that decides
// whether a manuscript is read with the East Asian line-break pass.
#include "dorvel/core/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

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

// The columns of a grid-table cell as Pandoc measures them.
TEST(UnicodeText, MonospaceWidth) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t columns;
    };
    const Case cases[] = {
        {"ascii", "$$a=b$$", 7},
        {"chinese_two_each", "\u635F\u5931", 4},
        {"fullwidth_paren",
         "\uFF08"
         "1\uFF09",
         5},
        {"latin_accent_one", "caf\u00E9", 4},
        {"combining_mark_none", "e\u0301", 1},
        {"zero_width_joiner_none", "a\u200Db", 2},
        {"greek_one", "\u03B8", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(monospace_width(c.text), c.columns) << c.name;
}

// Every run of Unicode white space becomes one blank, none at the ends, on
// every kind of space, on characters that look like spaces but are not, and
// on bytes that are not UTF-8 (which count as text); the pieces are what
// the blanks stand between.
TEST(UnicodeSpace, RunsOfWhiteSpaceCollapseToOneBlank) {
    const struct {
        std::string text;
        std::string collapsed;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"one", "one"},
        {"  two  words  ", "two words"},
        {"tab\tline\nfeed\rreturn\x0B\x0C"
         "end",
         "tab line feed return end"},
        {"info\x1C\x1D\x1E\x1Fseparators", "info\x1C\x1D\x1E\x1Fseparators"},
        {"ideographic\xE3\x80\x80space and\xC2\xA0no-break and\xC2\x85next", "ideographic space and no-break and next"},
        {"\xE2\x80\xA8line\xE2\x80\xA9par\xE2\x80\x89thin\xE2\x80\x8Bzero", "line par thin\xE2\x80\x8Bzero"},
        {"bad \xFF byte \xE3\x80 cut \xC2", "bad \xFF byte \xE3\x80 cut \xC2"},
        {"\xE3\x80\x80\xE3\x80\x80lead and trail\xE3\x80\x80", "lead and trail"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collapse_unicode_space(c.text), c.collapsed) << c.text;
        std::string joined;
        for (std::string_view piece : split_unicode_space(c.text))
            joined += (joined.empty() ? "" : " ") + std::string(piece);
        EXPECT_EQ(joined, c.collapsed) << c.text;
    }
}

}  // namespace
}  // namespace dorvel::core
