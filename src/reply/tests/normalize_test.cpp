#include "dorvel/reply/normalize.hpp"

#include <gtest/gtest.h>

namespace dorvel::reply {
namespace {

TEST(ReplyNormalize, PlainTextForReading) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"answer_block", "::: {custom-style='Reply to Reviewers'}\n_Answer:_\n\nWe revised Section 1.\n:::\n",
         "_Answer:_\n\nWe revised Section 1.\n"},
        {"answer_block_variants", "A\n  :::{ .x custom-style = \"Reply to Reviewers\" lang=en }\nB\n:::\nC",
         "A\nB\nC\n"},
        {"header_block_kept", "::: {custom-style=\"Reply Header\"}\nJournal\n:::\n",
         "::: {custom-style=\"Reply Header\"}\nJournal\n:::\n"},
        {"fence_inside_answer_closes_it",
         "::: {custom-style=\"Reply to Reviewers\"}\n::: {custom-style=\"Reply Header\"}\nX\n:::\n:::\n",
         "::: {custom-style=\"Reply Header\"}\nX\n:::\n"},
        {"html_breaks", "a<br>b<BR/>c\n\n<br />\n\nd", "abc\n\nd\n"},
        {"escaped_list_marker", "1\\. The introduction does not\n2\\.5 kg", "1. The introduction does not\n2\\.5 kg\n"},
        {"list_spacing", "We changed:\n1. first\n2. second\n\n3. third",
         "We changed:\n\n1. first\n2. second\n\n3. third\n"},
        {"image_alt", "![A plot of results.](images/a.png){#fig:x width=85%}", "[Image: A plot of results.]\n"},
        {"image_target", "![ ](images/a.png 'Title')", "[Image: images/a.png]\n"},
        {"image_empty", "![]()", "[Image: image]\n"},
        {"equation_label", "$$\nE = mc^2\n$$ {#eq:energy}\n", "$$\nE = mc^2\n$$\n"},
        {"caption_label", ": Experimental setup configuration {#tbl:setup}\nTable: R {#tbl:r}",
         ": Experimental setup configuration\nTable: R\n"},
        {"caption_without_label_kept", ": Setup {revision_rows=3}", ": Setup {revision_rows=3}\n"},
        {"label_line", "A\n{#eq:loss}\nB", "A\nB\n"},
        {"blank_runs", "A\n\n\n\n\n\nB\n\n\n", "A\n\nB\n"},
        {"only_blank", "\n\n\n\n", ""},
        {"crlf", "A\r\n\r\n\r\n\r\nB\r\n", "A\n\nB\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_reply_markdown(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace dorvel::reply
