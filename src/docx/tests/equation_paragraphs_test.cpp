/*
 * Exercises the pass that finds equation paragraphs in the document body and moves them onto a
 * shared "Para Equation" style with a centre and a right tab stop. Small XML trees for the
 * document and the styles go in, the pass changes both in place, and the tests compare the
 * serialized XML. Selection comes first: a body without a matching paragraph needs neither a body
 * style nor a section. Otherwise the stops come from the section's page width and margins, and the
 * style is based on the body text style. A failed call must leave the document as it was.
 */
#include <gtest/gtest.h>

#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

// The usual shape of a numbered equation: a tab run, the math, a second tab run and the number. It
// has no w:pPr, so any paragraph properties found afterwards come from the pass.
const std::string kTabbedEquation =
    "<w:p><w:r><w:tab/></w:r>" + omml("x") + "<w:r><w:tab/></w:r>" + run("(1)") + "</w:p>";
// The text width here is 11906 - 1080 - 1080 = 9746, which puts the right stop at 9746 and the
// centre stop at 9746 / 2 = 4873.
const std::string kSection = R"(<w:sectPr><w:pgSz w:w="11906"/><w:pgMar w:left="1080" w:right="1080"/></w:sectPr>)";
const std::string kBodyText =
    R"(<w:style w:type="paragraph" w:styleId="BodyText"><w:name w:val="Body Text"/></w:style>)";

// Looks the style up by its display name, because the id can differ: a new style gets
// ParaEquation, while an existing one may carry another id such as PE. An empty string means that
// there is no such style.
std::string equation_style(const XmlNode& styles) {
    auto index = find_style_index(styles.children, "Para Equation");
    return index ? write_xml_node(styles.children[*index]) : std::string();
}

// A paragraph qualifies when an equation meets a tab, either a tab run or a stop in its own
// properties. With the ParaEquation style an embedded equation object qualifies without a tab.
TEST(EquationParagraphs, Selection) {
    const std::string ole = R"(<w:r><w:object><o:OLEObject ProgID="{}"/></w:object></w:r>)";
    auto object = [&](const std::string& prog_id) {
        std::string s = ole;
        return s.replace(s.find("{}"), 2, prog_id);
    };
    struct Case {
        const char* name;
        std::string paragraph;
        bool selected;
    };
    // The two styled objects differ only in the ProgID: "Equation.DSMT4" is accepted and
    // "Equation" is not, so the dot matters.
    const Case cases[] = {
        {"equation between tabs", kTabbedEquation, true},
        {"tab stops only",
         R"(<w:p><w:pPr><w:tabs><w:tab w:pos="1" w:val="left"/></w:tabs></w:pPr>)" + omml("x") + "</w:p>", true},
        {"styled MathType object", para(object("Equation.DSMT4"), "ParaEquation"), true},
        {"MathType in the ProgID", "<w:p><w:r><w:tab/></w:r>" + object("MathType.7") + "</w:p>", true},
        {"ProgID without the dot", para(object("Equation"), "ParaEquation"), false},
        {"equation without a tab", para(omml("x")), false},
        {"tab without an equation", "<w:p><w:r><w:tab/></w:r>" + run("x") + "</w:p>", false},
    };
    for (const auto& c : cases) {
        XmlNode doc = document_tree(c.paragraph + kSection);
        // The indices count the children of w:body. The tested paragraph is child 0 and the
        // section properties are child 1, so a match gives {0} and anything else an empty list.
        auto indices = equation_paragraph_indices(doc.first_child("w:body")->children);
        EXPECT_EQ(indices, c.selected ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}) << c.name;
    }
    // Paragraphs in table cells are not the pass's business.
    XmlNode doc = document_tree("<w:tbl><w:tr><w:tc>" + kTabbedEquation + "</w:tc></w:tr></w:tbl>" + kSection);
    // The body style and the section are both present, so a pass that did reach into the table
    // cell would succeed and show up as a changed body or a new style.
    XmlNode styles = styles_tree(kBodyText);
    const std::string before = body_xml(doc);
    ASSERT_TRUE(format_equation_paragraphs(doc, styles).ok());
    EXPECT_EQ(body_xml(doc), before);
    EXPECT_EQ(equation_style(styles), "");  // nothing to do creates no style
}

// Each case adds a fresh style and checks its whole XML, so the order of the elements counts as
// well as the tab positions.
TEST(EquationParagraphs, StyleTabsFromGeometryAndInheritance) {
    struct Case {
        const char* name;
        std::string styles;
        std::string section;
        std::string tabs;
        std::string based_on;
    };
    // BodyText would pass these stops on to the new style. The one at 720 has to be cleared, 4873
    // is where the new centre stop goes and so gets no clear entry, and the position "x" is not a
    // number and is passed over.
    const std::string normal_tabs =
        R"(<w:style w:type="paragraph" w:styleId="Normal"><w:name w:val="Normal"/><w:pPr><w:tabs>)"
        R"(<w:tab w:pos="720" w:val="left"/><w:tab w:pos="4873" w:val="clear"/><w:tab w:pos="x"/></w:tabs></w:pPr></w:style>)";
    const std::string based =
        R"(<w:style w:type="paragraph" w:styleId="BodyText"><w:name w:val="Body Text"/><w:basedOn w:val="Normal"/></w:style>)";
    // BodyText is based on A and A on BodyText again. The walk up the chain has to stop at a style
    // it has already seen, having collected 100 and 200 once each.
    const std::string cycle =
        R"(<w:style w:type="paragraph" w:styleId="BodyText"><w:name w:val="Body Text"/><w:basedOn w:val="A"/><w:pPr><w:tabs><w:tab w:pos="100"/></w:tabs></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="A"><w:name w:val="A"/><w:basedOn w:val="BodyText"/><w:pPr><w:tabs><w:tab w:pos="200"/></w:tabs></w:pPr></w:style>)";
    // Writes w:pos before w:val because the serialized XML has its attributes in name order,
    // whatever their order in the input.
    auto tab = [](const char* kind, int pos) {
        return std::string(R"(<w:tab w:pos=")") + std::to_string(pos) + R"(" w:val=")" + kind + R"("/>)";
    };
    // In the rounding case the width is 11906 - 1800 - 1417 = 8689. Its half, 4344.5, goes to the
    // even 4344, where rounding half up would give 4345. In the fractional case 1440.5 is not a
    // whole number, so the left margin becomes 1080 and the stops are again 4873 and 9746.
    const Case cases[] = {
        {"A4 with 1080 margins", kBodyText, kSection, tab("center", 4873) + tab("right", 9746), "BodyText"},
        {"inherited tab cleared, equal positions skipped", based + normal_tabs, kSection,
         tab("clear", 720) + tab("center", 4873) + tab("right", 9746), "BodyText"},
        {"centre rounds ties to even", kBodyText,
         R"(<w:sectPr><w:pgSz w:w="11906"/><w:pgMar w:left="1800" w:right="1417"/></w:sectPr>)",
         tab("center", 4344) + tab("right", 8689), "BodyText"},
        {"a fractional margin falls back to 1080", kBodyText,
         R"(<w:sectPr><w:pgSz w:w="11906"/><w:pgMar w:left="1440.5" w:right="1080"/></w:sectPr>)",
         tab("center", 4873) + tab("right", 9746), "BodyText"},
        {"a based-on cycle ends", cycle, kSection,
         tab("clear", 100) + tab("clear", 200) + tab("center", 4873) + tab("right", 9746), "BodyText"},
        {"the Chinese body style",
         R"(<w:style w:type="paragraph" w:styleId="zwwb"><w:name w:val="正文文本"/></w:style>)", kSection,
         tab("center", 4873) + tab("right", 9746), "zwwb"},
    };
    for (const auto& c : cases) {
        XmlNode doc = document_tree(kTabbedEquation + c.section);
        XmlNode styles = styles_tree(c.styles);
        ASSERT_TRUE(format_equation_paragraphs(doc, styles).ok()) << c.name;
        EXPECT_EQ(
            equation_style(styles),
            R"(<w:style w:customStyle="1" w:styleId="ParaEquation" w:type="paragraph"><w:name w:val="Para Equation"/>)"
            R"(<w:basedOn w:val=")" +
                c.based_on + R"("/><w:qFormat/><w:pPr><w:tabs>)" + c.tabs +
                R"(</w:tabs><w:spacing w:afterAutospacing="0" w:afterLines="50" w:line="240" w:lineRule="auto"/>)"
                R"(<w:textAlignment w:val="center"/></w:pPr></w:style>)")
            << c.name;
        // The paragraph keeps no tabs or spacing of its own, since direct properties would
        // override those of the style.
        EXPECT_EQ(first_xml(doc, "w:pPr"), R"(<w:pPr><w:pStyle w:val="ParaEquation"/></w:pPr>)") << c.name;
    }
}

// An existing style is updated in place: it keeps its id PE and its w:before of 60, while its
// tabs, line spacing and space after are replaced. It also loses w:semiHidden, has w:qFormat
// switched on and gains a w:basedOn.
TEST(EquationParagraphs, ExistingStyleAndParagraphSpacing) {
    const std::string existing =
        R"(<w:style w:type="paragraph" w:styleId="PE"><w:name w:val="Para Equation"/><w:semiHidden/>)"
        R"(<w:qFormat w:val="0"/><w:pPr><w:tabs><w:tab w:pos="5" w:val="left"/></w:tabs>)"
        R"(<w:spacing w:after="100" w:before="60"/></w:pPr></w:style>)";
    // Selected through the stop in its properties, as it has no tab run. Its w:spacing holds
    // nothing but w:after, so the whole element has to go rather than stay behind empty.
    const std::string only_after = R"(<w:p><w:pPr><w:tabs><w:tab w:pos="1"/></w:tabs><w:spacing w:after="120"/>)"
                                   R"(<w:jc w:val="left"/><w:textAlignment w:val="top"/></w:pPr>)" +
                                   omml("x") + "</w:p>";
    // Here w:spacing must survive with w:before alone, because w:after and w:line now belong to
    // the style.
    const std::string with_before =
        R"(<w:p><w:pPr><w:spacing w:after="120" w:before="30" w:line="300"/></w:pPr><w:r><w:tab/></w:r>)" + omml("y") +
        "</w:p>";
    XmlNode doc = document_tree(only_after + with_before + kSection);
    XmlNode styles = styles_tree(kBodyText + existing);
    ASSERT_TRUE(format_equation_paragraphs(doc, styles).ok());
    EXPECT_EQ(
        equation_style(styles),
        R"(<w:style w:styleId="PE" w:type="paragraph"><w:name w:val="Para Equation"/><w:basedOn w:val="BodyText"/>)"
        R"(<w:qFormat/><w:pPr><w:tabs><w:tab w:pos="4873" w:val="center"/><w:tab w:pos="9746" w:val="right"/></w:tabs>)"
        R"(<w:spacing w:afterAutospacing="0" w:afterLines="50" w:before="60" w:line="240" w:lineRule="auto"/>)"
        R"(<w:textAlignment w:val="center"/></w:pPr></w:style>)");
    const XmlNode& body = *doc.first_child("w:body");
    // The direct w:jc stays, while the tabs, the spacing and w:textAlignment are gone.
    EXPECT_EQ(write_xml_node(*body.children[0].first_child("w:pPr")),
              R"(<w:pPr><w:pStyle w:val="PE"/><w:jc w:val="left"/></w:pPr>)");
    EXPECT_EQ(write_xml_node(*body.children[1].first_child("w:pPr")),
              R"(<w:pPr><w:pStyle w:val="PE"/><w:spacing w:before="30"/></w:pPr>)");
}

TEST(EquationParagraphs, RawTemplatePropertiesJoinThePandocOnes) {
    // The paragraph starts with two w:pPr elements, and each names a style. They must end up as
    // one: both style names give way to ParaEquation, the tabs are dropped, and the w:jc of the
    // second element is kept.
    const std::string two = R"(<w:p><w:pPr><w:pStyle w:val="ReplytoReviewers"/></w:pPr><w:pPr><w:tabs>)"
                            R"(<w:tab w:val="center" w:pos="4156"/></w:tabs><w:jc w:val="left"/>)"
                            R"(<w:pStyle w:val="Other"/></w:pPr><w:r><w:tab/></w:r>)" +
                            omml("x") + "</w:p>";
    XmlNode doc = document_tree(two + kSection);
    XmlNode styles = styles_tree(kBodyText);
    ASSERT_TRUE(format_equation_paragraphs(doc, styles).ok());
    const XmlNode& paragraph = doc.first_child("w:body")->children[0];
    EXPECT_EQ(std::count_if(paragraph.children.begin(), paragraph.children.end(),
                            [](const XmlNode& c) { return c.is_element("w:pPr"); }),
              1);
    EXPECT_EQ(write_xml_node(*paragraph.first_child("w:pPr")),
              R"(<w:pPr><w:pStyle w:val="ParaEquation"/><w:jc w:val="left"/></w:pPr>)");
}

TEST(EquationParagraphs, Errors) {
    struct Case {
        const char* name;
        std::string body;
        std::string styles;
        std::string message;
    };
    // The third case leaves 2000 - 1000 - 1000 = 0, and a width of zero is already an error. In
    // the last one the margins add up to more than a signed 64-bit integer holds, so a plain sum
    // would overflow instead of reporting the same message.
    const Case cases[] = {
        {"no body style", kTabbedEquation + kSection, "", "Neither 'Body Text' nor '正文文本' style was found"},
        {"no section", kTabbedEquation, kBodyText, "DOCX section dimensions are required for equation tabs"},
        {"margins fill the page",
         kTabbedEquation + R"(<w:sectPr><w:pgSz w:w="2000"/><w:pgMar w:left="1000" w:right="1000"/></w:sectPr>)",
         kBodyText, "DOCX margins leave no equation width"},
        {"margins overflow",
         kTabbedEquation + R"(<w:sectPr><w:pgMar w:left="9223372036854775807" w:right="9"/></w:sectPr>)", kBodyText,
         "DOCX margins leave no equation width"},
    };
    for (const auto& c : cases) {
        XmlNode doc = document_tree(c.body);
        XmlNode styles = styles_tree(c.styles);
        // A full copy taken before the call, so that any edit made ahead of the error shows up in
        // the comparison below.
        const XmlNode before = doc;
        auto status = format_equation_paragraphs(doc, styles);
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().message(), c.message) << c.name;
        EXPECT_EQ(doc, before) << c.name;
    }
    // Without equation paragraphs, missing styles and sections do not matter.
    XmlNode doc = document_tree(para(run("x")));
    XmlNode styles = styles_tree("");
    EXPECT_TRUE(format_equation_paragraphs(doc, styles).ok());
    // An empty w:sectPr still counts as a section: the missing values default to a page width of
    // 11906 and margins of 1080, the same numbers as in kSection.
    auto dimensions = section_dimensions(document_tree("<w:p/><w:sectPr/>"));
    ASSERT_TRUE(dimensions);
    EXPECT_EQ(dimensions->page_width, 11906);
    EXPECT_EQ(dimensions->margin_left, 1080);
}

}  // namespace
}  // namespace dorvel::docx
