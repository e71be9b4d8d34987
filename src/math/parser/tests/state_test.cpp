// The state primitives that other steps build on: spacing texts, letter
// runs, plain-text detection and the debug form of characters in messages.
#include <gtest/gtest.h>

#include "fake_encoder.hpp"
#include "internal.hpp"

namespace dorvel::math {
namespace {

ParserState at(std::string_view text, std::size_t cursor) {
    ParserState s = nested_parser(text, testing::windows_1252());
    s.cursor = cursor;
    return s;
}

TEST(ParserState, SpacingTexts) {
    EXPECT_EQ(normalize_space_text(" \r\n "), " nn ");
    EXPECT_EQ(trailing_whitespace_before_cursor(at(" x", 0)), "");
    EXPECT_EQ(trailing_whitespace_before_cursor(at("x \r\n", 4)), " nn");
    EXPECT_EQ(trailing_whitespace_before_cursor(at("x y", 1)), "");
    auto s = at("\xE3\x80\x80 x", 0);
    EXPECT_EQ(skip_whitespace(s), "\xE3\x80\x80 ");
    EXPECT_EQ(s.cursor, 2u);
    EXPECT_EQ(peek_non_space(at("  \t", 0)), std::nullopt);
}

TEST(ParserState, LetterRuns) {
    auto s = at("x2y+1", 0);
    EXPECT_EQ(read_letters(s), "x2y");
    EXPECT_EQ(s.cursor, 3u);
    EXPECT_FALSE(is_plain_text(""));
    EXPECT_FALSE(is_plain_text("a$b"));
    EXPECT_TRUE(is_plain_text("two words"));
}

TEST(ParserState, DebugFormOfCharacters) {
    EXPECT_EQ(debug_char(std::nullopt), "None");
    EXPECT_EQ(debug_char(U'\''), R"(Some('\''))");
    EXPECT_EQ(debug_char(U'\\'), R"(Some('\\'))");
    EXPECT_EQ(debug_char(U'\t'), R"(Some('\t'))");
    EXPECT_EQ(debug_char(U'\u0301'), R"(Some('\u{301}'))");
    EXPECT_EQ(debug_char(U'\u00E9'), "Some('\xC3\xA9')");
}

TEST(ParserState, NestedParseKeepsDefinitionsToItself) {
    auto parent = at("", 0);
    auto child = parse_nested_text(parent, R"(\def\q{x})");
    ASSERT_TRUE(child.ok());
    EXPECT_TRUE(parent.macros.empty());
    // Input is left over only after a placeholder ends the group early.
    auto leftover = parse_nested_text(parent, R"(\color x \\ y)");
    ASSERT_FALSE(leftover.ok());
    EXPECT_EQ(leftover.error().message(), R"(unexpected character in macro replacement Some('\\'))");
}

}  // namespace
}  // namespace dorvel::math
