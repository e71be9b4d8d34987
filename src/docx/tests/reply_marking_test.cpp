#include <gtest/gtest.h>

#include "dorvel/docx/passes.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

constexpr const char* kBlueItalic = R"(<w:rPr><w:i/><w:color w:val="0000FF"/></w:rPr>)";

std::string style(const std::string& id, const std::string& name) {
    return R"(<w:style w:type="paragraph" w:styleId=")" + id + R"("><w:name w:val=")" + name + R"("/></w:style>)";
}

TEST(ReplyMarking, CaptionStyles) {
    XmlNode styles = styles_tree(style("Caption", "caption") + style("TC", "Table Caption") + style("TZ", "题注") +
                                 style("Captions", "captions") + style("FC", "figure caption") +
                                 style("PW", "Para Where") + R"(<w:style w:styleId="X"/>)");
    XmlNode doc = document_tree("");
    mark_reply_captions_and_tables(doc, styles);
    std::vector<std::string> marked;
    for (const auto& s : styles.children) {
        const XmlNode* properties = s.first_child("w:rPr");
        marked.push_back(properties == nullptr ? "-" : write_xml_node(*properties));
    }
    EXPECT_EQ(marked, (std::vector<std::string>{kBlueItalic, kBlueItalic, kBlueItalic, "-", "-",
                                                R"(<w:rPr><w:color w:val="0000FF"/></w:rPr>)", "-"}));
}

TEST(ReplyMarking, CaptionParagraphsAndTables) {
    const std::string caption_paragraph =
        R"(<w:p><w:pPr><w:pStyle w:val="Caption"/></w:pPr><w:r><w:rPr><w:i w:val="0"/></w:rPr><w:t>Figure 1</w:t></w:r>)"
        R"(<w:hyperlink><w:r><w:t>deep</w:t></w:r></w:hyperlink></w:p>)";
    const std::string where = para(run("where x is"), "PW");
    const std::string equation = table({"1", "1", "1"}, {"", "$", "(1)"});
    const std::string ordinary = "<w:tbl><w:tr><w:tc><w:p><w:hyperlink>" + run("cell") +
                                 "</w:hyperlink></w:p><w:tbl><w:tr><w:tc>" + para(run("nested")) +
                                 "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>";
    XmlNode doc = document_tree(caption_paragraph + where + equation + ordinary);
    XmlNode styles = styles_tree(style("Caption", "caption") + style("PW", "Para Where"));
    mark_reply_captions_and_tables(doc, styles);
    std::vector<std::string> marked;
    for_each_element(doc, [&](const XmlNode& e) {
        if (e.name != "w:r") return;
        std::string text;
        collect_text(e, text);
        const XmlNode* properties = e.first_child("w:rPr");
        if (properties != nullptr && write_xml_node(*properties) == kBlueItalic) marked.push_back(text);
    });
    // Direct caption runs, every run of the ordinary table (nested ones too);
    // not the hyperlink run of the caption, the explanation or the equation table.
    EXPECT_EQ(marked, (std::vector<std::string>{"Figure 1", "cell", "nested"}));
}

}  // namespace
}  // namespace dorvel::docx
