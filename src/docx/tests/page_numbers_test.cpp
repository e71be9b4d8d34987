#include <gtest/gtest.h>

#include "docx_fixture.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

const std::string kPageStyle = character_style("PageNumber", "page number");

std::string footer_xml(const std::string& paragraphs) {
    return std::string(R"(<w:ftr xmlns:w=")") + kWNs + R"(">)" + paragraphs + "</w:ftr>";
}

std::string complex_field(const std::string& instruction, const std::string& shown) {
    return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve">)" + instruction +
           R"(</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>)" + shown +
           R"(</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
}

const std::string kPageRuns =
    R"(<w:r><w:rPr><w:rStyle w:val="PageNumber"/></w:rPr><w:fldChar w:fldCharType="begin"/></w:r>)"
    R"(<w:r><w:rPr><w:rStyle w:val="PageNumber"/></w:rPr><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
    R"(<w:r><w:rPr><w:rStyle w:val="PageNumber"/></w:rPr><w:fldChar w:fldCharType="separate"/></w:r>)"
    R"(<w:r><w:rPr><w:rStyle w:val="PageNumber"/></w:rPr><w:t>1</w:t></w:r>)"
    R"(<w:r><w:rPr><w:rStyle w:val="PageNumber"/></w:rPr><w:fldChar w:fldCharType="end"/></w:r>)";

struct Run {
    DocxPackage pkg;
    XmlNode document;
    XmlNode styles;
    Status status;
};

Run run_pass(DocxPackage pkg, std::optional<bool> state) {
    Run r{std::move(pkg), {}, {}, {}};
    r.document = part_tree(r.pkg, "word/document.xml");
    r.styles = part_tree(r.pkg, "word/styles.xml");
    r.status = add_page_number_footer(r.pkg, r.document, r.styles, state);
    return r;
}

TEST(PageInstruction, MatchesOnlyThePageField) {
    for (const char* yes : {"PAGE", " page \\* MERGEFORMAT", "=PAGE+1", "Page"})
        EXPECT_TRUE(is_page_instruction(yes)) << yes;
    for (const char* no : {"PAGEREF x", "NUMPAGES", "SECTIONPAGES", "PAGES", ""})
        EXPECT_FALSE(is_page_instruction(no)) << no;
}

TEST(PageFooter, UnsetLeavesFootersByteForByte) {
    auto pkg = minimal_package("<w:sectPr/>", kPageStyle);
    const std::string bytes = "<w:ftr xmlns:w=\"x\">  <w:p/>\n</w:ftr>";
    pkg.insert("word/footer1.xml", bytes);
    auto r = run_pass(pkg, std::nullopt);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(*r.pkg.find("word/footer1.xml"), bytes);
    EXPECT_EQ(r.pkg.parts(), pkg.parts());
}

TEST(PageFooter, TrueWithoutFootersCreatesTheFooterPart) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        const char* expected_id;
    };
    const Case cases[] = {
        {"ids rId1 to rId7 give rId8", {"rId1", "rId2", "rId3", "rId4", "rId5", "rId6", "rId7"}, "rId8"},
        {"a gap is filled first", {"rId1", "rId3"}, "rId2"},
    };
    for (const auto& c : cases) {
        auto pkg = minimal_package(
            R"(<w:p><w:pPr><w:sectPr><w:pgSz w:w="11906"/></w:sectPr></w:pPr></w:p><w:sectPr><w:pgSz/></w:sectPr>)",
            kPageStyle);
        std::string rels;
        for (const auto& id : c.ids) rels += relationship(id, "x.xml");
        pkg.insert("word/_rels/document.xml.rels", relationships_xml(rels));
        auto r = run_pass(pkg, true);
        ASSERT_TRUE(r.status.ok()) << c.name << ": " << r.status.error().display();

        XmlNode footer = part_tree(r.pkg, "word/footer1.xml");
        EXPECT_EQ(footer.attributes.size(), 18u) << c.name;
        EXPECT_EQ(*footer.attr("mc:Ignorable"), "w14 wp14");
        std::string paragraph;
        for (const auto& child : footer.children) write_xml_node(child, paragraph);
        EXPECT_EQ(paragraph,
                  R"(<w:p><w:pPr><w:pStyle w:val="Footer"/><w:jc w:val="center"/></w:pPr>)" + kPageRuns + "</w:p>")
            << c.name;

        XmlNode rels_tree = part_tree(r.pkg, "word/_rels/document.xml.rels");
        const XmlNode& added = rels_tree.children.back();
        EXPECT_EQ(*added.attr("Id"), c.expected_id) << c.name;
        EXPECT_EQ(*added.attr("Target"), "footer1.xml");
        EXPECT_EQ(*added.attr("Type"), "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer");

        EXPECT_EQ(
            body_of(r.document),
            std::string(R"(<w:p><w:pPr><w:sectPr><w:footerReference r:id=")") + c.expected_id +
                R"(" w:type="default"/><w:pgSz w:w="11906"/></w:sectPr></w:pPr></w:p><w:sectPr><w:pgSz/></w:sectPr>)")
            << c.name;

        XmlNode types = part_tree(r.pkg, "[Content_Types].xml");
        EXPECT_EQ(
            write_xml_node(types.children.back()),
            R"(<Override ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml" PartName="/word/footer1.xml"/>)");
    }
}

TEST(PageFooter, TrueAddsTheFieldOnlyWhereItIsMissing) {
    auto pkg = minimal_package("<w:sectPr/>", kPageStyle);
    pkg.insert("word/footer1.xml", footer_xml("<w:p>" + complex_field(" PAGE ", "3") + "</w:p>"));
    pkg.insert("word/footer2.xml", footer_xml(R"(<w:p><w:r><w:t>Draft </w:t></w:r></w:p><w:p/>)"));
    pkg.insert("word/footer3.xml", footer_xml(R"(<w:p><w:fldSimple w:instr=" page "/></w:p>)"));
    const std::string rels_before = *pkg.find("word/_rels/document.xml.rels");
    auto r = run_pass(pkg, true);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(write_xml_node(part_tree(r.pkg, "word/footer1.xml")),
              write_xml_node(parse_or_fail(*pkg.find("word/footer1.xml"))));
    EXPECT_EQ(write_xml_node(part_tree(r.pkg, "word/footer3.xml")),
              write_xml_node(parse_or_fail(*pkg.find("word/footer3.xml"))));
    XmlNode footer2 = part_tree(r.pkg, "word/footer2.xml");
    std::string inner;
    for (const auto& child : footer2.children) write_xml_node(child, inner);
    EXPECT_EQ(inner,
              R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>Draft </w:t></w:r>)" + kPageRuns + "</w:p><w:p/>");
    EXPECT_EQ(*r.pkg.find("word/_rels/document.xml.rels"), rels_before);
    EXPECT_EQ(body_of(r.document), "<w:sectPr/>");
}

TEST(PageFooter, PageNumberStyleIsRequiredAndItsIdUsed) {
    auto without = run_pass(minimal_package("<w:sectPr/>", paragraph_style("Normal", "Normal")), true);
    ASSERT_FALSE(without.status.ok());
    EXPECT_EQ(without.status.error().message(),
              "DOCX reference document must define the `page number` character style");

    auto no_id = run_pass(minimal_package("<w:sectPr/>", R"(<w:style><w:name w:val="page number"/></w:style>)"), true);
    ASSERT_TRUE(no_id.status.ok());
    std::string footer = write_xml_node(part_tree(no_id.pkg, "word/footer1.xml"));
    EXPECT_NE(footer.find(R"(<w:rStyle w:val="page number"/>)"), std::string::npos);
}

TEST(PageFooter, FalseRemovesOnlyPageFields) {
    struct Case {
        const char* name;
        std::string paragraph;
        std::string expected;
    };
    const std::string numpages = complex_field(" NUMPAGES ", "10");
    const Case cases[] = {
        {"page of pages keeps the page count",
         "<w:p><w:r><w:t>Page </w:t></w:r>" + complex_field(" PAGE ", "3") + "<w:r><w:t> of </w:t></w:r>" + numpages +
             "</w:p>",
         "<w:p><w:r><w:t>Page </w:t></w:r><w:r><w:t> of </w:t></w:r>" + numpages + "</w:p>"},
        {"simple field goes, other simple fields stay",
         R"(<w:p><w:fldSimple w:instr="PAGE"><w:r><w:t>1</w:t></w:r></w:fldSimple><w:fldSimple w:instr="DATE"/><w:fldSimple/></w:p>)",
         R"(<w:p><w:fldSimple w:instr="DATE"/><w:fldSimple/></w:p>)"},
        {"page field nested in IF removes the whole IF once",
         R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>IF </w:instrText></w:r>)" +
             complex_field("PAGE", "1") +
             R"(<w:r><w:instrText> = 1 "x"</w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t>b</w:t></w:r></w:p>)",
         "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
        {"field in a table cell paragraph",
         "<w:tbl><w:tr><w:tc><w:p>" + complex_field("PAGE", "1") + "</w:p></w:tc></w:tr></w:tbl>",
         "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
        {"unbalanced marks are left alone",
         R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>)",
         R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>)"},
    };
    for (const auto& c : cases) {
        auto pkg = minimal_package("<w:sectPr/>", kPageStyle);
        pkg.insert("word/footer1.xml", footer_xml(c.paragraph));
        auto r = run_pass(pkg, false);
        ASSERT_TRUE(r.status.ok()) << c.name;
        XmlNode footer = part_tree(r.pkg, "word/footer1.xml");
        std::string inner;
        for (const auto& child : footer.children) write_xml_node(child, inner);
        EXPECT_EQ(inner, c.expected) << c.name;
    }
    auto none = minimal_package("<w:sectPr/>", kPageStyle);
    auto r = run_pass(none, false);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.pkg.parts(), none.parts());
}

TEST(LineNumbers, RestartWordsInEveryLanguage) {
    struct Case {
        const char* text;
        std::optional<std::string> restart;
    };
    const Case cases[] = {
        {"", std::nullopt},       {"off", std::nullopt},      {"0", std::nullopt},
        {"关闭", std::nullopt},   {" FALSE ", std::nullopt},  {"true", "continuous"},
        {"连续", "continuous"},   {"newPage", "newPage"},     {"New Page", "newPage"},
        {"new_page", "newPage"},  {"NEW-PAGE", "newPage"},    {"restart_each_page", "newPage"},
        {"newpage\t", "newPage"}, {"每节重编", "newSection"}, {"Restart Each Section", "newSection"},
    };
    for (const auto& c : cases) {
        auto r = line_number_restart_for_text(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(*r, c.restart) << c.text;
    }
    for (auto [text, shown] : {std::pair{" Every Page ", "every-page"}, {"new\tpage", "new\tpage"}, {"2", "2"}}) {
        auto r = line_number_restart_for_text(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().message(), std::string("Unsupported docxShowLineNumbers value: ") + shown);
    }
}

TEST(LineNumbers, EverySectionGetsNumbering) {
    XmlNode document = parse_or_fail(document_xml(
        R"(<w:p><w:pPr><w:sectPr><w:pgMar w:top="1"/><w:cols/></w:sectPr></w:pPr></w:p>)"
        R"(<w:p><w:pPr><w:sectPr><w:lnNumType w:distance="720" w:restart="newPage"/></w:sectPr></w:pPr></w:p>)"
        R"(<w:sectPr/>)"));
    set_line_numbering(document, "continuous");
    EXPECT_EQ(
        body_of(document),
        R"(<w:p><w:pPr><w:sectPr><w:pgMar w:top="1"/><w:lnNumType w:countBy="1" w:restart="continuous"/><w:cols/></w:sectPr></w:pPr></w:p>)"
        R"(<w:p><w:pPr><w:sectPr><w:lnNumType w:countBy="1" w:distance="720" w:restart="continuous"/></w:sectPr></w:pPr></w:p>)"
        R"(<w:sectPr><w:lnNumType w:countBy="1" w:restart="continuous"/></w:sectPr>)");
}

}  // namespace
}  // namespace dorvel::docx
