// Chinese text as the Chinese sample writes it: where the source only
// breaks the line between two Chinese characters (or after Chinese
// punctuation), every output joins them without the space that Chinese
// typesetting never has.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/docx/package.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;

std::string without_tags(const std::string& html) {
    std::string text;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        if (!in_tag) text += c;
        if (c == '>') in_tag = false;
    }
    return text;
}

TEST(ChineseText, LineBreaksBetweenChineseCharactersJoinWithoutSpaces) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    ASSERT_EQ(box.run({"init", ".", "--lang", "zh-cn"}).exit_code, 0);
    const std::string source = box.read("manuscript.md");
    // The sample does break lines there (after a comma, after an
    // enumeration mark), so the outputs below have something to show.
    ASSERT_THAT(gaps_at_line_breaks(source, source),
                ::testing::IsSupersetOf({"\xEF\xBC\x8C \xE6\xB3\xA8", "\xE3\x80\x81 \xE5\xB8\xA6"}));

    auto docx = box.run({"build", "docx", "--no-mathtype"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
    auto package = docx::read_docx_package(box.dir() / "output/docx/manuscript.docx");
    ASSERT_TRUE(package.ok()) << package.error().display();
    auto document = docx::parse_docx_part(*package, "word/document.xml");
    ASSERT_TRUE(document.ok());
    std::vector<std::string> in_docx;
    std::size_t paragraphs = 0;
    docx::for_each_element(*document, [&](const docx::XmlNode& e) {
        if (e.name != "w:p") return;
        ++paragraphs;
        std::string text;
        docx::collect_text(e, text);
        for (std::string& gap : gaps_at_line_breaks(source, text)) in_docx.push_back(std::move(gap));
    });
    EXPECT_GT(paragraphs, 20u);
    EXPECT_THAT(in_docx, ::testing::IsEmpty());

    auto html = box.run({"build", "html"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(html.exit_code, 0) << html.err;
    EXPECT_THAT(gaps_at_line_breaks(source, without_tags(box.read("output/html/manuscript.html"))),
                ::testing::IsEmpty());

    auto latex = box.run({"build", "latex"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(latex.exit_code, 0) << latex.err;
    EXPECT_THAT(gaps_at_line_breaks(source, box.read("output/latex/manuscript.tex")), ::testing::IsEmpty());
}

}  // namespace
}  // namespace dorvel::e2e
