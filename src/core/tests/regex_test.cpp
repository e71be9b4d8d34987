#include "dorvel/core/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvel::core {
namespace {

std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.emplace_back(m.text());
    return out;
}

TEST(Regex, UnicodeClassesAndDollarAtEndOnly) {
    static const Regex digits = Regex::must_compile(R"(^\d+$)", "digits");
    EXPECT_TRUE(digits.full_match("١٢٣"));  // Arabic-Indic digits are \d
    EXPECT_FALSE(digits.search("123\n").has_value());
    static const Regex space = Regex::must_compile(R"(^\s+$)", "space");
    EXPECT_TRUE(space.full_match("\u3000 \t"));  // ideographic space
    auto caseless = Regex::compile("straße", RegexOptions{.caseless = true});
    ASSERT_TRUE(caseless.ok());
    EXPECT_TRUE(caseless->full_match("STRAßE"));
}

TEST(Regex, FullMatchTriesEveryAlternative) {
    auto r = Regex::compile("a|ab");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->full_match("ab"));
    EXPECT_FALSE(r->full_match("abc"));
}

TEST(Regex, GroupsByNumberAndName) {
    auto r = Regex::compile(R"((?<num>-?\d+)(?:\.(\d+))?\s*(pt)?)");
    ASSERT_TRUE(r.ok());
    auto m = r->search("x 12 pt");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->start(), 2u);
    EXPECT_EQ(m->group("num"), "12");
    EXPECT_FALSE(m->group(2).has_value());  // did not take part
    EXPECT_EQ(m->group(3), "pt");
    EXPECT_FALSE(m->group(9).has_value());
    EXPECT_FALSE(m->group("missing").has_value());
}

TEST(Regex, FindAllIsNonOverlappingAndStepsPastEmptyMatches) {
    auto r = Regex::compile("a*");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(texts(r->find_all("baaac")), (std::vector<std::string>{"", "aaa", "", ""}));
    auto word = Regex::compile(R"(\w+)");
    EXPECT_EQ(texts(word->find_all("中文 ab,c")), (std::vector<std::string>{"中文", "ab", "c"}));
    // An empty match before a multi-byte character steps over the whole character.
    auto empty = Regex::compile("");
    EXPECT_EQ(empty->find_all("é").size(), 2u);
}

TEST(Regex, ReplaceWithGroupsAndCallback) {
    auto r = Regex::compile(R"((?<k>\w+)=(\w+))");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r->replace_all("a=1, b=2", "$2:${k}$$"), "1:a$, 2:b$");
    EXPECT_EQ(*r->replace_first("a=1, b=2", "[$0]"), "[a=1], b=2");
    auto upper = r->replace_all("a=1, b=2", [](const RegexMatch& m) { return std::string(*m.group(2)) + "!"; });
    EXPECT_EQ(*upper, "1!, 2!");
    EXPECT_EQ(*r->replace_all("nothing here", "x"), "nothing here");
    std::string long_subject(5000, 'x');
    auto x = Regex::compile("x");
    EXPECT_EQ(*x->replace_all(long_subject, "yy"), std::string(10000, 'y'));
}

TEST(Regex, MatchLimitStopsCatastrophicBacktracking) {
    auto r = Regex::compile(R"((a+)+$)", RegexOptions{.match_limit = 10000});
    ASSERT_TRUE(r.ok());
    std::string subject = std::string(40, 'a') + "b";
    auto m = r->search_checked(subject);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "regular expression match limit exceeded");
    EXPECT_FALSE(r->search(subject).has_value());
}

TEST(Regex, CompileErrorsAndEscape) {
    auto bad = Regex::compile("a(b");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message().find("Invalid regular expression at offset 3"), std::string::npos);
    // The offset counts characters, not bytes.
    auto wide = Regex::compile("\xE5\xAE\x9E\xE9\xAA\x8C(b");
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().message(), "Invalid regular expression at offset 4: missing closing parenthesis");
    auto lit = Regex::compile(Regex::escape("pandoc.exe (1+2)?"));
    ASSERT_TRUE(lit.ok());
    EXPECT_TRUE(lit->full_match("pandoc.exe (1+2)?"));
    EXPECT_FALSE(lit->full_match("pandocXexe (1+2)?"));
}

TEST(Regex, InvalidUtf8SubjectIsAnErrorNotACrash) {
    auto r = Regex::compile("a");
    auto m = r->search_checked(
        "\xff"
        "a");
    EXPECT_FALSE(m.ok());
}

}  // namespace
}  // namespace dorvel::core
