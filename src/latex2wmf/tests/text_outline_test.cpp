// Text outlined with FreeType: what MathJax leaves as <text> becomes paths
// drawn from the built-in math font, with a system font for characters that
// font lacks.
#include <gtest/gtest.h>

#include <filesystem>

#include "dorvel/latex2wmf/svg_document.hpp"
#include "tests/ink_pieces.hpp"
#include "text_outline.hpp"

namespace dorvel::wmf {
namespace {

bool fonts_installed() {
    return std::filesystem::exists(std::filesystem::path(DORVEL_MATH_FONT_DIR) / "XITSMath-Regular.otf");
}

TextOutliner& outliner() {
    static TextOutliner outliner({std::filesystem::path(DORVEL_MATH_FONT_DIR) / "XITSMath-Regular.otf",
                                  std::filesystem::path(DORVEL_MATH_FONT_DIR) / "STIXTwoMath-Regular.otf"});
    return outliner;
}

std::string svg(const std::string& body) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3000 1000" width="3000pt" height="1000pt">)" + body +
           "</svg>";
}

TEST(TextOutline, MetricsOfTheCharactersOutsideAscii) {
    if (!fonts_installed()) GTEST_SKIP() << "scripts/setup.sh has not fetched the math fonts";
    // é from XITS Math, 中 from an installed Chinese font; ASCII is
    // MathJax's own and is not measured.
    const std::string json = text_metrics_json("\\text{é中} + x", outliner());
    ASSERT_EQ(json.substr(0, 7), "{\"233\":") << json;
    ASSERT_NE(json.find(",\"20013\":[1,"), std::string::npos) << json;  // a full-width advance
    auto e = outliner().measure(U'é');
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->advance, 0.444, 0.05);
    EXPECT_GT(e->ascent, 0.6);  // the accent rises above the x-height
    EXPECT_LT(e->descent, 0.05);
}

TEST(TextOutline, TextBecomesPathsWithItsTransformAndPaint) {
    if (!fonts_installed()) GTEST_SKIP() << "scripts/setup.sh has not fetched the math fonts";
    const std::string in = svg(R"~(<g fill="red"><text data-variant="normal" transform="translate(100,800)" )~"
                               R"~(font-size="1000px" font-family="serif">é&amp;中</text></g><path d="M0 0H1V1z"/>)~");
    auto out = outline_svg_text(in, outliner());
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(out->find("<text"), std::string::npos);
    EXPECT_NE(out->find(R"~(<path transform="translate(100,800)" d="M)~"), std::string::npos) << *out;
    EXPECT_NE(out->find(R"~(</g><path d="M0 0H1V1z"/></svg>)~"), std::string::npos);  // the rest kept byte for byte
    // Three glyphs side by side on the baseline: é in two pieces (the e and
    // its accent), &, 中; the run starts at the text's origin. The first
    // piece is the unit square drawn after the text.
    auto pieces = testing::ink_pieces(*out);
    ASSERT_TRUE(pieces.ok()) << pieces.error().display();
    ASSERT_EQ(pieces->size(), 5u);
    EXPECT_NEAR(pieces->front().right, 1, 1e-3);  // the unit square
    EXPECT_NEAR((*pieces)[1].left, 100, 60);
    EXPECT_LT(pieces->back().right, 100 + 2600);
    EXPECT_GT(pieces->back().right, 100 + 1700);
    for (const auto& b : *pieces) EXPECT_LE(b.bottom, 800 + 150);  // no glyph hangs far below the baseline
}

TEST(TextOutline, BoldAndItalicAreSynthesized) {
    if (!fonts_installed()) GTEST_SKIP() << "scripts/setup.sh has not fetched the math fonts";
    auto width = [](const char* attributes) {
        auto out = outline_svg_text(
            svg(std::string("<text font-size=\"1000px\" y=\"800\" ") + attributes + ">l</text>"), outliner());
        EXPECT_TRUE(out.ok());
        auto pieces = testing::ink_pieces(*out);
        return pieces && pieces->size() == 1 ? pieces->front().right - pieces->front().left : 0.0;
    };
    const double plain = width(""), bold = width("font-weight=\"bold\""), italic = width("font-style=\"italic\"");
    EXPECT_GT(plain, 100);
    EXPECT_GT(bold, plain + 20);    // thicker stem
    EXPECT_GT(italic, plain + 60);  // the slanted stem spans more
}

TEST(TextOutline, Refusals) {
    if (!fonts_installed()) GTEST_SKIP() << "scripts/setup.sh has not fetched the math fonts";
    struct Case {
        const char* name;
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"a character no font has", "<text>\xF4\x8F\xBF\xBD</text>", "no installed font has a glyph for U+10FFFD"},
        {"nested elements", "<text>a<tspan>b</tspan></text>", "SVG text with nested elements cannot be outlined"},
        {"an unclosed element", "<text>abc", "SVG text element is not closed"},
        {"an unknown entity", "<text>&nbsp;</text>", "SVG text holds an unknown entity &nbsp;"},
        {"a malformed attribute", "<text font-size=1000>a</text>", "SVG text element has a malformed attribute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = outline_svg_text(svg(c.body), outliner());
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message(), c.error);
    }
    // Elements whose names only begin with "text" are not text.
    auto kept = outline_svg_text(svg("<textPath/>"), outliner());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, svg("<textPath/>"));
}

}  // namespace
}  // namespace dorvel::wmf
