// PNG fallbacks of SVG pictures: what the pass asks the rasteriser for and
// what it puts into the package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docx_fixture.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kImageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr const char* kSvgExtension =
    R"(<a:extLst><a:ext uri="{96DAC541-7B7A-43D3-8B79-37D633B846F1}"><asvg:svgBlip r:embed="%ID%" )"
    R"(xmlns:asvg="http://schemas.microsoft.com/office/drawing/2016/SVG/main"/></a:ext></a:extLst>)";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A picture as Pandoc writes it: `blip` inside pic:blipFill, `cx` EMU wide.
std::string picture(const std::string& blip, const std::string& cx, const std::string& name = "figs/plot.svg") {
    return R"(<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:nvPicPr><pic:cNvPr descr=")" +
           name + R"(" id="1" name="Picture"/></pic:nvPicPr><pic:blipFill>)" + blip +
           R"(</pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx=")" + cx +
           R"(" cy="100"/></a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
}

std::string svg_blip(const std::string& id) {
    return "<a:blip>" + replace_all(kSvgExtension, "%ID%", id) + "</a:blip>";
}

struct Fixture {
    DocxPackage package;
    std::vector<SvgRendering> asked;
    std::vector<std::string> warnings;

    explicit Fixture(const std::string& body, const std::string& relationships) {
        package = minimal_package(body, "");
        // The drawing namespaces Pandoc declares on the document root.
        std::string document = *package.find("word/document.xml");
        document = replace_all(document, "<w:document ",
                               R"(<w:document xmlns:wp="urn:wp" xmlns:a="urn:a" xmlns:pic="urn:pic" )");
        package.insert("word/document.xml", document);
        package.insert("word/_rels/document.xml.rels", relationships_xml(relationships));
        package.insert("word/media/rId5.svg", "<svg/>");
    }

    std::string run(const SvgRasteriser& rasterise) {
        XmlNode document = part_tree(package, "word/document.xml");
        auto done = add_svg_png_fallbacks(package, document, rasterise, 300,
                                          [&](const std::string& line) { warnings.push_back(line); });
        EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().display());
        return body_of(document);
    }

    SvgRasteriser png_of_width() {
        return [this](const SvgRendering& r) -> Result<std::string> {
            asked.push_back(SvgRendering{r.svg, r.description, r.width_pixels, r.dpi});
            return "PNG " + std::to_string(r.width_pixels);
        };
    }
};

std::string image_relationship(const std::string& id, const std::string& target) {
    return R"(<Relationship Id=")" + id + R"(" Target=")" + target + R"(" Type=")" + kImageType + R"("/>)";
}

TEST(SvgFallbacks, EverySvgPictureGetsAPngAtItsDisplayedWidth) {
    // Two pictures of one SVG at two inches, one at one inch.
    Fixture f(picture(svg_blip("rId5"), "1828800") + picture(svg_blip("rId5"), "1828800") +
                  picture(svg_blip("rId5"), "914400", "other.svg"),
              relationship("rId1", "styles.xml") + image_relationship("rId5", "media/rId5.svg"));
    const std::string body = f.run(f.png_of_width());
    // One rendering per width, at 300 dpi, with the picture's file name.
    ASSERT_EQ(f.asked.size(), 2u);
    EXPECT_EQ(f.asked[0].svg, "<svg/>");
    EXPECT_EQ(f.asked[0].description, "figs/plot.svg");
    EXPECT_EQ(f.asked[0].width_pixels, 600u);
    EXPECT_EQ(f.asked[0].dpi, 300u);
    EXPECT_EQ(f.asked[1].width_pixels, 300u);
    EXPECT_EQ(*f.package.find("word/media/rId5.png"), "PNG 600");
    EXPECT_EQ(*f.package.find("word/media/rId5-2.png"), "PNG 300");
    // The PNG goes into the blip, the SVG stays in its extension.
    EXPECT_THAT(body, HasSubstr(R"(<a:blip r:embed="rId2"><a:extLst>)"));
    EXPECT_THAT(body, HasSubstr(R"(<a:blip r:embed="rId3"><a:extLst>)"));
    EXPECT_THAT(body, HasSubstr(R"(<asvg:svgBlip r:embed="rId5")"));
    const std::string rels = *f.package.find("word/_rels/document.xml.rels");
    EXPECT_THAT(rels, HasSubstr(image_relationship("rId2", "media/rId5.png")));
    EXPECT_THAT(rels, HasSubstr(image_relationship("rId3", "media/rId5-2.png")));
    EXPECT_TRUE(f.warnings.empty());
}

TEST(SvgFallbacks, SvgAsTheBlipItselfMovesIntoTheExtension) {
    Fixture f(picture(R"(<a:blip r:embed="rId5"/>)", "914400"),
              relationship("rId1", "styles.xml") + image_relationship("rId5", "media/rId5.svg"));
    const std::string body = f.run(f.png_of_width());
    EXPECT_THAT(body,
                HasSubstr(R"(<a:blip r:embed="rId2"><a:extLst><a:ext uri="{96DAC541-7B7A-43D3-8B79-37D633B846F1}">)"
                          R"(<asvg:svgBlip r:embed="rId5")"));
}

TEST(SvgFallbacks, PicturesThatNeedNoneOrCannotHaveOne) {
    const std::string rels = relationship("rId1", "styles.xml") + image_relationship("rId5", "media/rId5.svg") +
                             image_relationship("rId6", "media/rId6.png");
    // A PNG picture, and an SVG picture with its PNG fallback already there.
    const std::string png_blip = R"(<a:blip r:embed="rId6"/>)";
    const std::string with_fallback = replace_all(svg_blip("rId5"), "<a:blip>", R"(<a:blip r:embed="rId6">)");
    Fixture untouched(picture(png_blip, "914400") + picture(with_fallback, "914400"), rels);
    const std::string before = body_of(part_tree(untouched.package, "word/document.xml"));
    EXPECT_EQ(untouched.run(untouched.png_of_width()), before);
    EXPECT_TRUE(untouched.asked.empty());

    // A renderer that fails leaves the SVG alone and says so.
    Fixture failing(picture(svg_blip("rId5"), "914400"), rels);
    const std::string failing_before = body_of(part_tree(failing.package, "word/document.xml"));
    EXPECT_EQ(
        failing.run([](const SvgRendering&) -> Result<std::string> { return Error("no SVG renderer was found"); }),
        failing_before);
    EXPECT_THAT(failing.warnings,
                ElementsAre("[DOCX] SVG figure figs/plot.svg has no PNG fallback: no SVG renderer was found"));
    EXPECT_FALSE(failing.package.contains("word/media/rId5.png"));
}

}  // namespace
}  // namespace dorvel::docx
