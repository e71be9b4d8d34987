// Chapter-numbered labels the build printed stay on one line; what the
// author typed stays as written.
#include <gtest/gtest.h>

#include "dorvel/docx/passes.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

constexpr const char* kNbsp = "\xC2\xA0";

TEST(ChapterNumbers, HyphensAndLabelSpacesThatDoNotBreak) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const std::string t = R"(<w:t xml:space="preserve">)";
    const Case cases[] = {
        {"a caption's number, the space before it joined",
         R"(<w:p><w:pPr><w:pStyle w:val="TableCaption"/></w:pPr><w:r><w:t>表</w:t></w:r>)"
         R"(<w:r><w:t xml:space="preserve"> 2-1 </w:t></w:r><w:r><w:t>实验设置</w:t></w:r></w:p>)",
         R"(<w:p><w:pPr><w:pStyle w:val="TableCaption"/></w:pPr><w:r><w:t>表</w:t></w:r><w:r>)" + t + kNbsp +
             "2</w:t><w:noBreakHyphen/>" + t + R"(1 </w:t></w:r><w:r><w:t>实验设置</w:t></w:r></w:p>)"},
        {"a cross-reference link, the space before it and before its letter",
         R"(<w:p><w:r><w:t>图</w:t></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r><w:hyperlink w:anchor="fig_a">)"
         R"(<w:r><w:t>3-2 (a)</w:t></w:r></w:hyperlink></w:p>)",
         R"(<w:p><w:r><w:t>图</w:t></w:r><w:r><w:t xml:space="preserve">)" + std::string(kNbsp) +
             R"(</w:t></w:r><w:hyperlink w:anchor="fig_a"><w:r>)" + t + "3</w:t><w:noBreakHyphen/>" + t + "2" + kNbsp +
             "(a)</w:t></w:r></w:hyperlink></w:p>"},
        {"an equation number of three parts", R"(<w:p><w:r><w:t>(1-2-3)</w:t></w:r></w:p>)",
         "<w:p><w:r>" + t + "(1</w:t><w:noBreakHyphen/>" + t + "2</w:t><w:noBreakHyphen/>" + t +
             "3)</w:t></w:r></w:p>"},
        {"a range the author typed in the text stays", R"(<w:p><w:r><w:t>in 1990-2000 (see 3-2)</w:t></w:r></w:p>)",
         R"(<w:p><w:r><w:t>in 1990-2000 (see 3-2)</w:t></w:r></w:p>)"},
        {"a caption without chapters keeps the range of its title",
         R"(<w:p><w:pPr><w:pStyle w:val="ImageCaption"/></w:pPr><w:r><w:t>Figure 1 Rates 2020-2021</w:t></w:r></w:p>)",
         R"(<w:p><w:pPr><w:pStyle w:val="ImageCaption"/></w:pPr><w:r><w:t>Figure 1 Rates 2020-2021</w:t></w:r></w:p>)"},
        {"a link to another document stays",
         R"(<w:p><w:hyperlink r:id="rId9"><w:r><w:t>3-2</w:t></w:r></w:hyperlink></w:p>)",
         R"(<w:p><w:hyperlink r:id="rId9"><w:r><w:t>3-2</w:t></w:r></w:hyperlink></w:p>)"},
        {"a plain-text reference across runs, with a sub-figure's letter",
         R"(<w:p><w:r><w:t>见图</w:t></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r>)"
         R"(<w:r><w:t xml:space="preserve">3-2 (a)，及</w:t></w:r></w:p>)",
         R"(<w:p><w:r><w:t>见图</w:t></w:r><w:r>)" + t + kNbsp + R"(</w:t></w:r><w:r>)" + t +
             "3</w:t><w:noBreakHyphen/>" + t + "2" + kNbsp + "(a)，及</w:t></w:r></w:p>"},
        {"a label word in the middle of one run",
         R"(<w:p><w:r><w:t xml:space="preserve">as Table 2-1 shows</w:t></w:r></w:p>)",
         "<w:p><w:r>" + t + "as Table" + kNbsp + "2</w:t><w:noBreakHyphen/>" + t + "1 shows</w:t></w:r></w:p>"},
        {"a word that only ends like a label stays",
         R"(<w:p><w:r><w:t xml:space="preserve">Subtable 2-1, 图2-1</w:t></w:r></w:p>)",
         R"(<w:p><w:r><w:t xml:space="preserve">Subtable 2-1, 图2-1</w:t></w:r></w:p>)"},
        {"a hidden marker's LaTeX stays",
         R"(<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>MTLATEX:inline:表 2-1</w:t></w:r></w:p>)",
         R"(<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>MTLATEX:inline:表 2-1</w:t></w:r></w:p>)"},
    };
    const std::vector<std::string> labels = {"图", "表", "Table"};
    for (const Case& c : cases) {
        XmlNode document = document_tree(c.body);
        keep_chapter_numbers_whole(document, labels);
        EXPECT_EQ(body_xml(document), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace dorvel::docx
