// Chapter-numbered labels stay on one line of the page; their text stays.
#include "dorvel/html/chapter_labels.hpp"

#include <gtest/gtest.h>

#include "dorvel/core/json.hpp"
#include "dorvel/html/postprocess.hpp"

namespace dorvel::html {
namespace {

const std::string kNowrap = R"(<span style="white-space: nowrap">)";

std::string kept_whole(const std::string& body) {
    auto top = parse_html("<p>" + body + "</p>");
    EXPECT_TRUE(top.ok());
    if (!top.ok() || top->empty()) return {};
    HtmlNode& p = top->front();
    const std::vector<std::string> labels = {"图", "表", "Figure"};
    keep_chapter_labels_whole(p, labels);
    const std::string html = serialize_html(p);
    return html.substr(3, html.size() - 7);
}

TEST(HtmlChapterLabels, LabelAndNumberInOneSpan) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"a reference: the label ending the text before the link joins it",
         "指向图（图\u00A0<a href=\"#fig:a\">3-1</a>）",
         "指向图（" + kNowrap + "图\u00A0<a href=\"#fig:a\">3-1</a></span>）"},
        {"a sub-figure's reference, the link alone in the text", "<a href=\"#fig:b\">3-2 (a)</a> 和",
         kNowrap + "<a href=\"#fig:b\">3-2 (a)</a></span> 和"},
        {"a caption's label and number, the title outside", "表 2-1 实验设置", kNowrap + "表 2-1</span> 实验设置"},
        {"plain-text references with a sub-figure's letter", "见图 3-2 (a) 与 Figure 4-1.",
         "见" + kNowrap + "图 3-2 (a)</span> 与 " + kNowrap + "Figure 4-1</span>."},
        {"a range, a number without label and an outside link stay",
         "1990-2000, <a href=\"https://x.org\">3-1</a>, Subfigure 2-1",
         "1990-2000, <a href=\"https://x.org\">3-1</a>, Subfigure 2-1"},
        {"a number without chapters stays", "图 3 与 <a href=\"#fig:a\">3</a>", "图 3 与 <a href=\"#fig:a\">3</a>"},
        {"a formula's tag stays", R"(<span class="math display">\tag{图 2-1}</span>)",
         R"(<span class="math display">\tag{图 2-1}</span>)"},
    };
    for (const Case& c : cases) EXPECT_EQ(kept_whole(c.body), c.expected) << c.name;
}

TEST(HtmlChapterLabels, PostProcessingTakesTheLabelsFromTheMetadata) {
    auto metadata = core::read_json(R"({"figureTitle": "图", "figPrefix": "图"})");
    ASSERT_TRUE(metadata.ok());
    auto out = postprocess_html(
        "<html><head><title>图 3-1</title></head><body><figcaption>图 3-1 损失</figcaption></body></html>", *metadata,
        true, [](const std::string&) {});
    ASSERT_TRUE(out.ok());
    EXPECT_NE(out->find("<figcaption>" + kNowrap + "图 3-1</span> 损失</figcaption>"), std::string::npos) << *out;
    EXPECT_NE(out->find("<title>图 3-1</title>"), std::string::npos) << *out;
}

}  // namespace
}  // namespace dorvel::html
