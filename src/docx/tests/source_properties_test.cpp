// The front matter a build keeps in the custom document properties: the
// record in pieces Word keeps whole, read back as it was written, with the
// digests of the paragraphs printed from it.
#include <gtest/gtest.h>

#include "docx_fixture.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/docx/source_properties.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

core::MetadataValue json(const std::string& text) {
    auto value = core::read_json(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : core::MetadataValue();
}

std::string part_text(const DocxPackage& package, std::string_view name) {
    const std::string* bytes = package.find(name);
    return bytes != nullptr ? *bytes : std::string();
}

// The body of a build: the front matter's paragraphs, then the manuscript.
const std::string kBody = para(run("On Waves"), "Title") + R"(<w:bookmarkStart w:id="1" w:name="x"/>)" +
                          para(run("Ada") + run("a"), "Authors") + para(run("a Somewhere"), "Affiliation") +
                          para(run("Abstract"), "AbstractTitle") + para(run("First."), "Abstract") +
                          para(run("Second."), "Abstract") + para(run("Keywords: ") + run("waves"), "Keywords") +
                          para(run("Body."), "FirstParagraph") + para(run("Later."), "Abstract");

TEST(SourceProperties, PrintedGroupsAreTheLeadingFrontMatterParagraphs) {
    const XmlNode document = document_tree(kBody);
    const PrintedGroups groups = printed_front_matter(*document.first_child("w:body"));
    EXPECT_EQ(groups, (PrintedGroups{{"title", "On Waves\n"},
                                     {"authors", "Adaa\na Somewhere\n"},
                                     {"abstract-title", "Abstract\n"},
                                     {"abstract", "First.\nSecond.\n"},
                                     {"keywords", "Keywords: waves\n"}}))
        << "the author line and its affiliation are one group; a paragraph after the body's first is not read";
    // A body that begins with its text has no printed front matter.
    EXPECT_TRUE(
        printed_front_matter(*document_tree(para(run("Body."), "BodyText") + kBody).first_child("w:body")).empty());
}

TEST(SourceProperties, RecordReadsBackFromPiecesWordKeeps) {
    // Chinese text: three bytes a character, so a piece must not cut one.
    std::string abstract;
    for (int i = 0; i < 200; ++i) abstract += "摘要文字";
    const auto front = json(R"({"lang":"zh-Hans","title":"On Waves","authors":[{"name":"Ada","email":"a@x.org"}],)"
                            R"("abstract":")" +
                            abstract + R"(\n","bibliography":"refs.bib"})");
    DocxPackage package = minimal_package("", "");
    const XmlNode document = document_tree(kBody);
    ASSERT_TRUE(store_front_matter(package, document, front).ok());
    // Stored twice: the second record replaces the first.
    ASSERT_TRUE(store_front_matter(package, document, front).ok());

    ASSERT_TRUE(package.contains("docProps/custom.xml"));
    EXPECT_NE(part_text(package, "_rels/.rels").find(R"(Target="docProps/custom.xml")"), std::string::npos);
    EXPECT_NE(part_text(package, "[Content_Types].xml").find("/docProps/custom.xml"), std::string::npos);
    auto properties = read_custom_properties(part_text(package, "docProps/custom.xml"));
    ASSERT_TRUE(properties.ok()) << properties.error().display();
    EXPECT_GT(properties->size(), 10u);
    for (const auto& [name, text] : *properties) {
        EXPECT_TRUE(name.starts_with("dorvel-front-matter-")) << name;
        EXPECT_LE(text.size(), 255u) << name;
    }
    auto stored = stored_front_matter(*properties);
    ASSERT_TRUE(stored.ok()) << stored.error().display();
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->front_matter, front);
    EXPECT_EQ((*stored)->printed.at("title"), printed_digest("On Waves\n"));
    EXPECT_EQ((*stored)->printed.size(), 5u);
}

TEST(SourceProperties, OtherPropertiesStayAndBrokenRecordsAreErrors) {
    DocxPackage package = minimal_package("", "");
    package.insert(
        "docProps/custom.xml",
        R"(<?xml version="1.0"?><Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" )"
        R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
        R"(<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="7" name="figPrefix"><vt:lpwstr>Figure</vt:lpwstr></property></Properties>)");
    ASSERT_TRUE(store_front_matter(package, document_tree(kBody), json(R"({"title":"x"})")).ok());
    const std::string custom = part_text(package, "docProps/custom.xml");
    EXPECT_NE(custom.find(R"(name="figPrefix" pid="7")"), std::string::npos) << custom;
    EXPECT_NE(custom.find(R"(name="dorvel-front-matter-1" pid="8")"), std::string::npos) << custom;

    // No front matter, no record.
    DocxPackage empty = minimal_package("", "");
    ASSERT_TRUE(store_front_matter(empty, document_tree(kBody), json("{}")).ok());
    EXPECT_FALSE(empty.contains("docProps/custom.xml"));

    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> broken = {
        {"not JSON", {{"dorvel-front-matter-1", "{\"frontMatter\":"}}},
        {"a piece missing",
         {{"dorvel-front-matter-1", "{\"frontMatter\":{},"}, {"dorvel-front-matter-3", "\"printed\":{}}"}}},
        {"no printed digests", {{"dorvel-front-matter-1", "{\"frontMatter\":{}}"}}},
    };
    for (const auto& [what, properties] : broken) {
        auto stored = stored_front_matter(properties);
        ASSERT_FALSE(stored.ok()) << what;
        EXPECT_EQ(stored.error().message(),
                  "Cannot read the front matter stored in custom document property dorvel-front-matter-1")
            << what;
    }
    auto none = stored_front_matter({{"figPrefix", "Figure"}});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(SourceProperties, FrontMatterStylesPrintAsTheDefaultStyle) {
    XmlNode styles = styles_tree(
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Body"><w:name w:val="Normal"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Keywords"><w:name w:val="Keywords"/><w:rPr><w:b/></w:rPr></w:style>)");
    add_front_matter_styles(styles, document_tree(kBody));
    std::vector<std::string> added;
    for (const XmlNode& style : styles.children) added.push_back(write_xml_node(style));
    ASSERT_EQ(added.size(), 7u);  // Title, Authors, Affiliation, AbstractTitle, Abstract; Keywords kept
    EXPECT_EQ(
        added[1],
        R"(<w:style w:styleId="Keywords" w:type="paragraph"><w:name w:val="Keywords"/><w:rPr><w:b/></w:rPr></w:style>)");
    EXPECT_EQ(added[3], R"(<w:style w:customStyle="1" w:styleId="Authors" w:type="paragraph"><w:name w:val="Authors"/>)"
                        R"(<w:basedOn w:val="Body"/><w:qFormat/></w:style>)");
}

}  // namespace
}  // namespace dorvel::docx
