// Pictures whose bytes are no picture become their description.
#include <gtest/gtest.h>

#include "docx_fixture.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

constexpr const char* kImageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// A run showing a picture as Pandoc writes it.
std::string picture_run(const std::string& id, const std::string& description) {
    // Both arguments go into the markup as they are, so a description with a quote or an ampersand
    // would have to be passed in already escaped.
    return R"(<w:r><w:drawing><wp:inline><wp:docPr descr=")" + description +
           R"(" id="1" name="Picture"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=")" + id +
           R"("/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
}

std::string image_relationship(const std::string& id, const std::string& target) {
    return R"(<Relationship Id=")" + id + R"(" Target=")" + target + R"(" Type=")" + kImageType + R"("/>)";
}

TEST(UnreadablePictures, ABrokenPictureBecomesItsDescription) {
    DocxPackage package = minimal_package(
        "<w:p>" + picture_run("rId5", "A broken plot") + picture_run("rId6", "A good plot") + "</w:p>", "");
    std::string document = *package.find("word/document.xml");
    // The searched text "<w:document " is 12 characters long, so only the opening of the tag is
    // swapped and its own declarations follow the new ones. Without wp, a and pic bound here, the
    // XML reader would refuse the part for an unbound prefix.
    document.replace(document.find("<w:document "), 12,
                     R"(<w:document xmlns:wp="urn:wp" xmlns:a="urn:a" xmlns:pic="urn:pic" )");
    package.insert("word/document.xml", document);
    package.insert("word/_rels/document.xml.rels",
                   relationships_xml(relationship("rId1", "styles.xml") + image_relationship("rId5", "media/a.png") +
                                     image_relationship("rId6", "media/b.gif")));
    package.insert("word/media/a.png", "not a png");
    package.insert("word/media/b.gif", "GIF89a\x01");

    // Parsed after the part has its final form. The pass edits this tree, and the body is read
    // back from it, not from the package.
    XmlNode tree = part_tree(package, "word/document.xml");
    ASSERT_TRUE(replace_unreadable_pictures(package, tree).ok());
    const std::string body = body_of(tree);
    EXPECT_NE(body.find(R"(<w:r><w:t xml:space="preserve">A broken plot</w:t></w:r>)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"(r:embed="rId6")"), std::string::npos) << body;
    EXPECT_EQ(body.find(R"(r:embed="rId5")"), std::string::npos) << body;
    EXPECT_FALSE(package.contains("word/media/a.png"));
    // The GIF is its signature and one more byte, so a picture need not be complete to be kept.
    EXPECT_TRUE(package.contains("word/media/b.gif"));
    const std::string relationships = *package.find("word/_rels/document.xml.rels");
    // The relationship has to go together with the media part, or it would name a target the
    // package no longer holds.
    EXPECT_EQ(relationships.find("rId5"), std::string::npos);
    EXPECT_NE(relationships.find("rId6"), std::string::npos);
}

}  // namespace
}  // namespace dorvel::docx
