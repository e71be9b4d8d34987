/*
 * Checks how the labels in a reply letter are replaced by what the manuscript prints for them.
 * Most tests hand a letter and a map from label to printed text to apply_reply_answers and compare
 * the rewritten letter; the others call the helpers for label collection, bracket groups, reader
 * formats and caption numbers directly. The answers are written by hand, so a failure points at
 * the rewriting and not at a manuscript. Expected letters are exact, blanks included, except for
 * the DOCX equation, which is matched by fragments.
 */
#include "dorvel/reply/labels.hpp"
#include "dorvel/reply/references.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::reply {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One row of the table. The keys of `answer` are labels without the at sign, and an empty map
// stands for a manuscript that knows none of the labels in the letter.
struct Case {
    const char* name;
    const char* letter;
    ReferenceAnswer answer;
    const char* expected;
};

// Runs the whole pass with default settings and without citation answers. Warnings are dropped
// here, so a test about them has to call apply_reply_answers itself.
Result<std::string> rewrite(std::string_view text, const ReferenceAnswer& answer, bool docx = false) {
    return apply_reply_answers(text, answer, CitationAnswers{}, core::default_settings().values, docx,
                               [](const std::string&) {});
}

// A word before a reference is dropped only when the answer starts with it: "Section" before
// "Section 2" gives "Section 2", but before "Sec. 2" both stay. A full stop belongs to the label
// in `@sec:intro.details` and to the sentence in `@sec:intro. Then`. Captions get the answer in
// front unless they already carry a number, even another one such as Table S2.
TEST(ReplyReferences, RewritesAsTheManuscriptPrints) {
    // The literal_dollar row keeps answers from being read as regex replacements: `$1` and `\2`
    // must reach the letter as they stand.
    const Case cases[] = {
        {"bare",
         "We revised @sec:introduction to connect",
         {{"sec:introduction", "Section 1"}},
         "We revised Section 1 to connect"},
        {"bracketed",
         "[@sec:discussion] discusses the findings",
         {{"sec:discussion", "Section 4"}},
         "Section 4 discusses the findings"},
        {"worded_bare", "as shown in Section @sec:methods", {{"sec:methods", "Section 2"}}, "as shown in Section 2"},
        {"worded_any_case", "see section [@sec:methods].", {{"sec:methods", "Section 2"}}, "see Section 2."},
        {"word_kept_when_answer_differs",
         "see Section @sec:methods",
         {{"sec:methods", "Sec. 2"}},
         "see Section Sec. 2"},
        {"full_stop_stays", "defined in @sec:methods.", {{"sec:methods", "Section 2"}}, "defined in Section 2."},
        {"dotted_label",
         "in @sec:intro.details and @sec:intro. Then",
         {{"sec:intro", "Section 1"}, {"sec:intro.details", "Section 1.1"}},
         "in Section 1.1 and Section 1. Then"},
        {"longer_label_first",
         "@fig:a-b and @fig:a",
         {{"fig:a", "Figure 1"}, {"fig:a-b", "Figure 2"}},
         "Figure 2 and Figure 1"},
        {"figure_caption", "![A plot.](a.png){#fig:x}", {{"fig:x", "Figure 3"}}, "![Figure 3 A plot.](a.png){#fig:x}"},
        {"empty_caption_blanks_dropped", "![](a.png) {#fig:x}", {{"fig:x", "Figure 3"}}, "![Figure 3](a.png){#fig:x}"},
        {"numbered_figure_kept",
         "![Figure 3 A plot.](a.png){#fig:x}",
         {{"fig:x", "Figure 3"}},
         "![Figure 3 A plot.](a.png){#fig:x}"},
        {"table_colon",
         ": Experimental setup configuration {#tbl:setup}",
         {{"tbl:setup", "Table 1"}},
         ": Table 1 Experimental setup configuration {#tbl:setup}"},
        {"table_word",
         "Table: Results {#tbl:results}",
         {{"tbl:results", "Table 4"}},
         "Table: Table 4 Results {#tbl:results}"},
        {"table_in_quote",
         "> : Results {#tbl:results}",
         {{"tbl:results", "Table 4"}},
         "> : Table 4 Results {#tbl:results}"},
        {"numbered_table_kept",
         "Table: Table S2 Results {#tbl:results}",
         {{"tbl:results", "Table 4"}},
         "Table: Table S2 Results {#tbl:results}"},
        // A reference to a label the manuscript lacks shows it as the
        // manuscript's cross-references do; its figure stays as written.
        {"unresolved_shown",
         "see @fig:missing and ![x](a.png)  {#fig:missing}",
         {},
         "see \u00bffig:missing? and ![x](a.png)  {#fig:missing}"},
        {"literal_dollar", "cost @eq:c", {{"eq:c", "Equation $1\\2"}}, "cost Equation $1\\2"},
    };
    for (const auto& c : cases) {
        auto out = rewrite(c.letter, c.answer);
        // A failed result has no text to read, so this ends the test; a mere difference in text
        // below lets the remaining rows run.
        ASSERT_TRUE(out.ok()) << c.name;
        EXPECT_EQ(*out, c.expected) << c.name;
    }
}

TEST(ReplyReferences, LabelsTheManuscriptLacksAreWarned) {
    std::vector<std::string> warnings;
    // The empty answer makes both labels unknown, one used as a reference and one attached to a
    // figure.
    auto out = apply_reply_answers("see Section @sec:gone and ![x](a.png){#fig:gone}", {}, CitationAnswers{},
                                   core::default_settings().values, false,
                                   [&](const std::string& line) { warnings.push_back(line); });
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "see Section \u00bfsec:gone? and ![x](a.png){#fig:gone}");
    // ElementsAre fixes the order too: the figure is warned of first although the reference comes
    // first in the letter.
    EXPECT_THAT(warnings, ElementsAre("[WARN] Reply reference was not resolved from manuscript: fig:gone",
                                      "[WARN] Reply reference sec:gone is not a label of the manuscript: the letter "
                                      "shows \u00bfsec:gone?, as the manuscript's cross-references show an unknown "
                                      "label"));
}

// The letter is read as the manuscript's build reads Markdown: a line break
// between two Chinese characters joins them.
TEST(ReplyReferences, ReaderFormatJoinsEastAsianLines) {
    // Each pair is the given format and the one used for a letter with wide characters. The
    // extension goes after those already named; a format that mentions it, even to switch it off,
    // is kept. markdown_strict is kept as well, so a check for the prefix "markdown" would not be
    // enough.
    const std::pair<const char*, const char*> cases[] = {
        {"markdown", "markdown+east_asian_line_breaks"},
        {"markdown+smart", "markdown+smart+east_asian_line_breaks"},
        {"markdown-east_asian_line_breaks", "markdown-east_asian_line_breaks"},
        {"markdown_strict", "markdown_strict"},
        {"commonmark", "commonmark"},
    };
    for (const auto& [given, read] : cases) EXPECT_EQ(letter_reader_format(given, true), read) << given;
    // Texts without a wide character are read as given: the pass would change nothing.
    for (const auto& [given, read] : cases) EXPECT_EQ(letter_reader_format(given, false), given) << given;
}

// A bracket of references is asked as one and answered as the manuscript
// prints it; a bracket that also cites, or holds one reference, is not one.
TEST(ReplyReferences, GroupsOfReferences) {
    const std::string letter =
        "panels [@fig:a; @fig:b], again [@fig:a;@fig:b] and [ @Sec:x ; @tbl:y ], not [@fig:a] nor "
        "[@fig:a; @smith2020] nor [see @fig:a; @fig:b]; [@fig:a; @fig:b] once more";
    const auto groups = reference_groups(letter);
    // The first group occurs twice in the letter but is listed once. Spelling counts: the same
    // labels without the blank after the semicolon form a group of their own.
    EXPECT_THAT(groups, ElementsAre("[@fig:a; @fig:b]", "[@fig:a;@fig:b]", "[ @Sec:x ; @tbl:y ]"));
    // The keys are positions in `groups`, written as text. Position 1 has no answer, so
    // `[@fig:a;@fig:b]` stays as written, while the answer for 0 replaces both places where its
    // group stands.
    EXPECT_EQ(rewrite_reference_groups(letter, groups, {{"0", "Figure 2 (a), 2 (b)"}, {"2", "Section 1, Table 3"}}),
              "panels Figure 2 (a), 2 (b), again [@fig:a;@fig:b] and Section 1, Table 3, not [@fig:a] nor "
              "[@fig:a; @smith2020] nor [see @fig:a; @fig:b]; Figure 2 (a), 2 (b) once more");
}

TEST(ReplyReferences, LabelsAskedFor) {
    const std::string letter =
        "@sec:b and [@tbl:t] @sec:b\n![c](x.png){#fig:f}\n: Cap {#tbl:cap}\n"
        "$$ x $$ {#eq:e}\nsee @eq:r. mail a@b.org\n";
    // Labels come sorted and once each, though `@sec:b` stands twice. Labels attached to figures
    // and table captions are asked for like references, the full stop after `@eq:r` is left out,
    // and the mail address yields nothing.
    EXPECT_THAT(reply_reference_labels(letter, false), ElementsAre("eq:r", "fig:f", "sec:b", "tbl:cap", "tbl:t"));
    // Only a DOCX letter numbers its display equations.
    EXPECT_THAT(reply_reference_labels(letter, true),
                ElementsAre("eq:e", "eq:r", "fig:f", "sec:b", "tbl:cap", "tbl:t"));
    // A capitalised reference is asked as written; the manuscript answers it.
    EXPECT_THAT(reply_reference_labels("@Tbl:t and @Eq:e; @TBL:x is a citation", false), ElementsAre("Eq:e", "Tbl:t"));
}

TEST(ReplyReferences, TextLetterKeepsItsDisplayEquations) {
    const std::string letter = "$$ x $$ {#eq:e} and @eq:e";
    const ReferenceAnswer answer{{"eq:e", "Equation 3"}};
    auto text = rewrite(letter, answer, false);
    ASSERT_TRUE(text.ok());
    // The label attached to the equation survives; only the reference after it is rewritten.
    EXPECT_EQ(*text, "$$ x $$ {#eq:e} and Equation 3");
    auto docx = rewrite(letter, answer, true);
    ASSERT_TRUE(docx.ok());
    // Without MathType objects the equation is the manuscript's table.
    EXPECT_THAT(*docx, HasSubstr("| $$x$$ "));
    // The cell shows the bare number from "Equation 3", in parentheses. The letter holds a single
    // backslash here, which makes the parenthesis a plain character in Markdown.
    EXPECT_THAT(*docx, HasSubstr("| \\(3)    |\n+-------+"));
    // The blank line parts the table from the rest of the sentence, which would otherwise run on
    // directly below its border.
    EXPECT_THAT(*docx, HasSubstr("\n\n and Equation 3"));
}

TEST(ReplyReferences, BareTextAndNumberedCaptions) {
    // The display word goes together with the blanks after it, whatever its case, but an
    // abbreviation such as "Sec." is not that word and leaves the text whole.
    EXPECT_EQ(bare_text("sec:m", "Section 2"), "2");
    EXPECT_EQ(bare_text("sec:m", "section   3.1"), "3.1");
    EXPECT_EQ(bare_text("sec:m", "Sec. 2"), "Sec. 2");
    EXPECT_EQ(bare_text("eq:l", "Equation (1)"), "(1)");
    EXPECT_EQ(bare_text("fig:x", "Figure 3"), "3");
    EXPECT_EQ(bare_text("lst:x", " Listing 3 "), " Listing 3 ");  // no display word: unchanged

    // A caption counts as numbered when, after leading blanks, the display word is followed by a
    // number, a form like S2 or a reference; case does not matter. This is what keeps a second
    // number from being put in front.
    EXPECT_TRUE(caption_is_numbered("  Figure 3", "Figure 3", "Figure", "fig"));
    EXPECT_TRUE(caption_is_numbered("figure S2: x", "Figure 3", "Figure", "fig"));
    EXPECT_TRUE(caption_is_numbered("Figure [@fig:y] x", "Figure 3", "Figure", "fig"));
    EXPECT_TRUE(caption_is_numbered("Figure 30 plots", "Figure 3", "Figure", "fig"));  // another number
    // The word has to end before the number: the "s" of "Figures" makes this ordinary prose.
    EXPECT_FALSE(caption_is_numbered("Figures of merit", "Figure 3", "Figure", "fig"));
    EXPECT_FALSE(caption_is_numbered("Table 3 x", "Figure 3", "Figure", "fig"));
}

}  // namespace
}  // namespace dorvel::reply
