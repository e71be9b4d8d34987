/*
 * Checks the pass that refuses a final document in which Pandoc markup was left as plain text.
 * Most tests build a small body, run the check through check_body and reduce the status to the
 * bracketed label with finding, so a table row needs only a text and a label. The rest cover the
 * wording of the message, which text is exempt, the order in which the body and the other parts
 * are searched, and the time taken on a very long paragraph.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "docx_fixture.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/passes.hpp"
#include "pass_fixture.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

// The body is handed over as a parsed tree, while headers, footers and notes come from the
// package. With the default empty package only the body can give a finding.
Status check_body(const std::string& body, DocxPackage package = {}) {
    return check_unrendered_pandoc_syntax(package, document_tree(body));
}

// Cuts the label out of "... syntax (Pandoc citation syntax): See ..." by taking what lies between
// the first "(" and the first "): ". A message without that shape, such as a parse failure, comes
// back whole, so a comparison with a label fails and shows it.
std::string finding(const Status& status) {
    if (status.ok()) return "";
    const std::string& m = status.error().message();
    const auto open = m.find('(');
    const auto close = m.find("): ");
    return open == std::string::npos || close == std::string::npos ? m : m.substr(open + 1, close - open - 1);
}

TEST(UnrenderedSyntax, Findings) {
    struct Case {
        const char* text;
        const char* finding;  // "" for none
    };
    // The near misses fix the limits: a label glued to a word character or a slash is passed over,
    // and a Chinese character counts as a word character too. A key that begins with Chinese
    // characters is a citation only inside brackets. Where two kinds occur, as in "{#fig:a} @b",
    // the attribute block is the one reported.
    const Case cases[] = {
        {":::", "Pandoc fenced_divs marker"},
        {"::: {.note}", "Pandoc fenced_divs marker"},
        {"::: note", ""},
        {"text ::: text", ""},
        {"see {#fig:plot}", "Pandoc attribute block"},
        {"{#sec:intro .unnumbered}", "Pandoc attribute block"},
        {"{.unnumbered}", ""},
        {"see @fig:plot", "Pandoc cross-reference label"},
        {"#tbl:results", "Pandoc cross-reference label"},
        {"a/#fig:1", ""},
        {"x_@sec:a", ""},
        {"见@fig:x", ""},
        {"@ref2020 shows", "Pandoc citation syntax"},
        {"as shown (-@ref2020)", "Pandoc citation syntax"},
        {"[@a; @b]", "Pandoc citation syntax"},
        {"[@文献2020]", "Pandoc citation syntax"},
        {"see @文献2020", ""},
        {"write to jane.doe@example.org today", ""},
        {"<br>", "raw HTML tag"},
        {"a </span> b", "raw HTML tag"},
        {"<!-- note -->", "raw HTML tag"},
        {"a < b and c > d", ""},
        {"Figure Figure 2 shows it.", "duplicated reference label word"},
        {"Figure Table", ""},
        {"Figure Table Table", ""},
        {"figure Figure", ""},
        {"Equation (Equation 2.1)", "duplicated parenthesized reference label"},
        {"Table 2 Table 2", "duplicated numbered reference label"},
        {"Table 2 Table 3", ""},
        {"{#fig:a} @b", "Pandoc attribute block"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finding(check_body(para(run(c.text)))), c.finding) << c.text;
    }
}

TEST(UnrenderedSyntax, MessageQuotesTheNormalisedParagraph) {
    // The no-break space and the plain space after it collapse to one space, and the leading space
    // and the trailing tab are trimmed, which leaves "See [@ref2020]." in the message.
    auto status = check_body(para(run(" See\u00a0 [@ref2020].") + "<w:r><w:t>\t</w:t></w:r>"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Final DOCX still contains unrendered Pandoc syntax (Pandoc citation syntax): See [@ref2020].");
}

TEST(UnrenderedSyntax, HiddenAndInvisibleTextIsNotChecked) {
    const std::string hidden = R"(<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>MTLATEX:display:@fig:x</w:t></w:r></w:p>)";
    const std::string field = R"(<w:p><w:r><w:instrText>REF @fig:x \h</w:instrText></w:r></w:p>)";
    const std::string deleted = R"(<w:p><w:del><w:r><w:delText>@fig:x</w:delText></w:r></w:del></w:p>)";
    const std::string math = "<w:p>" + omml("&lt;br&gt;") + "</w:p>";
    // The four paragraphs are checked in one call, so a finding in any one of them fails the test.
    EXPECT_TRUE(check_body(hidden + field + deleted + math).ok());
    // Text in a table cell is checked.
    EXPECT_EQ(finding(check_body("<w:tbl><w:tr><w:tc>" + para(run("@fig:x")) + "</w:tc></w:tr></w:tbl>")),
              "Pandoc cross-reference label");
}

TEST(UnrenderedSyntax, MathTextIsNotChecked) {
    // Pandoc writes a formula it cannot lay out as its TeX between dollar
    // signs; the "@" of a commutative diagram is no citation.
    const std::string marker = R"(<w:r><w:rPr><w:vanish/></w:rPr><w:t>MTLATEX:display:A @VgVV B</w:t></w:r>)";
    struct Case {
        const char* name;
        std::string body;
        const char* finding;
    };
    // The exemption hangs on the dollar signs, not on the hidden marker: a formula is skipped
    // without a marker, and ordinary text after a marker is still checked. A formula may be split
    // over runs, so the dollars have to be matched across the paragraph.
    const Case cases[] = {
        {"TeX text after its marker, in two runs", para(marker + run("$$\\begin{CD} A @VgVV") + run(" B \\end{CD}$$")),
         ""},
        {"TeX text without a marker", para(run("$$A @VgVV B$$")), ""},
        {"text after the TeX text is checked", para(marker + run("$$A @VgVV B$$") + run(" see @ref2020")),
         "Pandoc citation syntax"},
        {"text after a marker that is no TeX text is checked", para(marker + run("see @ref2020")),
         "Pandoc citation syntax"},
        {"a dollar that opens no formula", para(run("$5 for @ref2020")), "Pandoc citation syntax"},
    };
    for (const auto& c : cases) EXPECT_EQ(finding(check_body(c.body)), c.finding) << c.name;
}

TEST(UnrenderedSyntax, OtherPartsAfterTheBody) {
    auto part = [](const char* root, const std::string& text) {
        return std::string("<") + root + " " + kNamespaces + ">" + para(run(text)) + "</" + root + ">";
    };
    DocxPackage package;
    package.insert("word/document.xml", "not even XML: Pandoc's bytes, never read");
    package.insert("word/header1.xml", part("w:hdr", "<b>"));
    package.insert("word/footer12.xml", part("w:ftr", "@fig:f"));
    package.insert("word/header.xml", part("w:hdr", ":::"));
    package.insert("word/comments.xml", part("w:comments", ":::"));
    package.insert("word/glossary/document.xml", part("w:document", ":::"));

    // The body's finding comes first; then the parts in name order.
    EXPECT_EQ(finding(check_body(para(run("Table 1 Table 1")), package)), "duplicated numbered reference label");
    EXPECT_EQ(finding(check_body(para(run("fine")), package)), "Pandoc cross-reference label");  // footer12 < header1
    package.erase("word/footer12.xml");
    EXPECT_EQ(finding(check_body(para(run("fine")), package)), "raw HTML tag");
    package.erase("word/header1.xml");
    // header.xml, comments.xml and glossary/document.xml still hold ":::" at this point, so the
    // pass shows that these names are outside the search.
    EXPECT_TRUE(check_body(para(run("fine")), package).ok());

    package.insert("word/footnotes.xml", "<w:footnotes");
    // A part that is searched but cannot be parsed is an error naming the part; it is not skipped
    // as if it held no finding.
    auto broken = check_body(para(run("fine")), package);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "Cannot parse DOCX part word/footnotes.xml");
}

TEST(UnrenderedSyntax, LongParagraphWithManyMatchesIsLinear) {
    // 100,000 at signs glued to words: each is a match that is passed over.
    // Re-checking the subject's UTF-8 for every match made this quadratic
    // (tens of seconds); it now takes milliseconds.
    std::string text;
    // Gives a single paragraph of 300,000 characters. The "x" before each at sign makes it part of
    // a word, so no match ends the search early.
    for (int i = 0; i < 100000; ++i) text += "x@a";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(check_body(para(run(text))).ok());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60.0);  // guards against a hang; not a timing measurement
}

}  // namespace
}  // namespace dorvel::docx
