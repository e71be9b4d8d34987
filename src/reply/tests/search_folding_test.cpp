/*
 * Checks how passages quoted in a reply letter are found in the printed lines of the manuscript.
 * The lines are joined into one folded text whose entries remember where each line starts; a
 * pattern is folded to suit, and the offset of its match leads back to a line number. Text and
 * pattern have to be folded alike or nothing matches, so the tests check each side alone and both
 * together. The last test covers placeholders that are never closed.
 */
#include "dorvel/reply/line_placeholders.hpp"
#include "dorvel/reply/search_folding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::reply {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Printed lines 1 to 4 of a manuscript as the PDF reader gives them.
const std::vector<NumberedLine> kPrinted = {
    {1, "The method doesn\u2019t converge \u2014 see the \u201Cbaseline\u201D results\u2026"},
    {2, "for 1990\u20132000, with cross-"},
    {3, "references and a hyphen\u00ADated word, then \u6211\u4EEC\u7684\u6A21"},
    {4, "\u578B\u5728 \u4E24 \u4E2A\u6570\u636E\u96C6 \u4E0A, using Dorvel \u64B0\u5199\u3002"},
};

TEST(SearchFolding, PassagesQuotedAsTheMarkdownReadsAreFound) {
    const LineSearchIndex index = build_line_search_index(kPrinted);
    struct Case {
        const char* name;
        const char* pattern;
        const char* line;
    };
    const Case cases[] = {
        {"straight_apostrophe", "doesn't converge", "(Line 1)"},
        {"straight_quotes_and_dots", "\"baseline\" results...", "(Line 1)"},
        {"markdown_dashes", "converge --- see", "(Line 1)"},
        {"en_dash_as_two_hyphens", "1990--2000", "(Line 2)"},
        {"hyphen_at_the_line_end", "with cross-references and", "(Line 2)"},
        {"the_word_without_its_hyphen", "crossreferences", "(Line 2)"},
        {"soft_hyphen", "hyphenated word", "(Line 3)"},
        {"wrapped_in_the_letter", "a\n   hyphenated", "(Line 3)"},
        {"chinese_across_lines", "\u6211\u4EEC\u7684\u6A21\u578B\u5728", "(Line 3)"},
        {"chinese_wrapped_in_the_letter", "\u4E24\u4E2A\u6570\n\u636E\u96C6\u4E0A", "(Line 4)"},
        {"latin_beside_chinese", "Dorvel\u64B0\u5199", "(Line 4)"},
        {"regex_keeps_its_meaning", "doesn.t\\s+converge", "(Line 1)"},
        {"class_with_a_curly_quote", "doesn[\u2019]t", "(Line 1)"},
        {"escaped_and_quoted", "\\Q(baseline\\E|\\Q\u201Cbaseline\u201D\\E", "(Line 1)"},
        {"quantified_character_kept", "cross-?references", "(Line 2)"},
    };
    std::vector<std::string> patterns;
    for (const auto& c : cases) patterns.push_back(c.pattern);
    std::vector<std::string> warnings;
    const auto resolved =
        resolve_line_patterns(patterns, index, [&](const std::string& line) { warnings.push_back(line); });
    for (const auto& c : cases) {
        auto it = resolved.find(c.pattern);
        // The end check has to come first, as an unresolved pattern has no entry to read; the
        // message adds the folded text that was searched.
        EXPECT_TRUE(it != resolved.end() && it->second == c.line)
            << c.name << ": " << (it == resolved.end() ? "unresolved" : it->second) << " in " << index.text;
    }
    EXPECT_THAT(warnings, IsEmpty());
}

// Literal characters are folded, while groups, counts and escapes stay. What folding puts in must
// remain literal: an ellipsis becomes three escaped dots, and the dash in `[a–z]` an escaped
// hyphen, since a bare one would turn the class into a range.
TEST(SearchFolding, PatternSyntaxIsLeftAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\u2019b", "a'b"},
        {"[a\u2013z]", "[a\\-z]"},                                     // the dash in the class is a character, folded
        {"(?<name>x)\\d{2,3} \u2014?", "(?<name>x)\\d{2,3} \u2014?"},  // a quantified dash stays
        {"(?i:ab)", "(?i:ab)"},
        {"\\x{2019}\\p{L}\u2026", "\\x{2019}\\p{L}\\.\\.\\."},
        {"a  \n b", "a b"},
        {"\u6570 \u636E (?:x)", "\u6570\u636E(?:x)"},
        {"well-known", "wellknown"},
        {"[[:alpha:]-]", "[[:alpha:]-]"},
    };
    for (const auto& [pattern, folded] : cases) EXPECT_EQ(fold_search_pattern(pattern), folded) << pattern;
}

TEST(SearchFolding, LinesJoinAsAReaderJoinsThem) {
    const LineSearchIndex index =
        build_line_search_index({{7, "a cross-"}, {8, "reference"}, {9, "\u6570\u636E"}, {10, "\u96C6 and"}});
    EXPECT_EQ(index.text, "a crossreference\u6570\u636E\u96C6and");
    std::vector<std::uint64_t> starts;
    for (const auto& entry : index.entries) starts.push_back(line_at(index, entry.offset));
    EXPECT_THAT(starts, ElementsAre(7, 8, 9, 10));
    EXPECT_EQ(line_at(index, index.text.find("reference")), 8u);
}

TEST(SearchFolding, UnclosedPlaceholdersAreWarned) {
    // A closing mark on the next line does not close `foo bar`, which is reported up to its line
    // end. The last one has its backtick but lacks the parenthesis, so it counts as open.
    EXPECT_THAT(unterminated_placeholders("ok (Line `a`) bad (Line `foo bar\nnext (Line ``) (Line `x`"),
                ElementsAre("(Line `foo bar", "(Line `x`"));
    std::vector<std::string> warnings;
    // The paths lead nowhere on purpose: a letter whose only placeholder is open must succeed
    // without a readable PDF.
    auto r = resolve_line_placeholders("see (Line `open\nand more", "/nonexistent.pdf", "/nonexistent", {},
                                       [&](const std::string& line) { warnings.push_back(line); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "see (Line `open\nand more");
    EXPECT_THAT(warnings, ElementsAre("[WARN] Line placeholder is not closed with `); left as written: (Line `open"));
}

}  // namespace
}  // namespace dorvel::reply
