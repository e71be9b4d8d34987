/*
 * Checks the text handling around a generated formula: taking the dollar signs off its source,
 * putting its SVG body under a new root element, and padding the canvas. Padding works in place on
 * a formula record and goes through the same wrapping, so wrapping errors come out of it too. Its
 * size, baseline and SVG text have to change together or not at all. The numbers are mostly exact
 * binary fractions, which allows comparison without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dorvel/latex2wmf/svg_backend.hpp"

namespace dorvel::wmf {
namespace {

TEST(StripMathDelimiters, RemovesOnePairAndWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A double pair is tried before a single one, and a pair needs separate opening and closing
    // signs. "$$$" is too short for two double signs, so one single pair goes and "$" stays;
    // "$$x$" does not end in a double sign and loses one on each side, giving "$x". A lone "$" has
    // no partner and is kept. White space inside the pair is trimmed as well as outside.
    const Case cases[] = {
        {"  $$ x^2 $$\n", "x^2"},
        {"\t$x^2$ ", "x^2"},
        {"x^2", "x^2"},
        {"\xE3\x80\x80$x$\xC2\xA0", "x"},  // ideographic and no-break spaces are white space
        {"$$$$", ""},
        {"$$$", "$"},
        {"$$", ""},
        {"$", "$"},
        {"$$x$", "$x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_math_delimiters(c.in), c.out) << "input: " << c.in;
}

TEST(WrapFormulaSvg, ReRootsTheBodyByteForByte) {
    const std::string svg = R"x(<?xml version="1.0"?><svg viewBox="0 0 1 1" width="1pt"><path d="M0 0"/> <g/></svg>)x";
    // The arguments are width, height, and the x and y shift. The size goes into both the viewBox
    // and the pt attributes, so one user unit is one point.
    auto out = wrap_formula_svg(svg, 12.0, 12.5, 0.25, -0.0625);
    ASSERT_TRUE(out.ok()) << out.error().display();
    // The body starts after the first ">" of the text, which here closes the
    // XML declaration.
    EXPECT_EQ(*out, R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )x"
                    R"x(viewBox="0 0 12 12.5" width="12pt" height="12.5pt"><g transform="translate(0.25 -0.0625)">)x"
                    R"x(<svg viewBox="0 0 1 1" width="1pt"><path d="M0 0"/> <g/></g></svg>)x");
}

TEST(WrapFormulaSvg, NumbersInShortestPlainForm) {
    // The sum needs 17 digits to read back as the same double, and neither the huge nor the tiny
    // value may turn to exponent form.
    auto out = wrap_formula_svg("<svg></svg>", 0.1 + 0.2, 1e21, 1e-7, 3);
    ASSERT_TRUE(out.ok());
    EXPECT_NE(out->find(R"x(viewBox="0 0 0.30000000000000004 1000000000000000000000")x"), std::string::npos);
    EXPECT_NE(out->find(R"x(translate(0.0000001 3))x"), std::string::npos);
}

TEST(WrapFormulaSvg, RefusesMalformedDocuments) {
    struct Case {
        const char* svg;
        const char* error;
    };
    // In "</svg>" the first ">" belongs to the closing tag itself, so the body would start at
    // offset 6, after the closing element at offset 0.
    const Case cases[] = {
        {"no tags at all", "generated formula SVG is missing its opening element"},
        {"<svg>", "generated formula SVG is missing its closing element"},
        {"</svg>", "generated formula SVG has an invalid element order"},
    };
    for (const Case& c : cases) {
        auto out = wrap_formula_svg(c.svg, 1, 1, 0, 0);
        ASSERT_FALSE(out.ok()) << c.svg;
        EXPECT_EQ(out.error().message(), c.error);
    }
}

// The size fields agree with the SVG's own width and height, and the baseline sits 2 points above
// the bottom edge.
FormulaSvg picture() {
    return FormulaSvg{R"x(<svg viewBox="0 0 10 8" width="10pt" height="8pt"><path d="M1 1h2v2z"/></svg>)x",
                      "layout-depth",
                      10,
                      8,
                      2,
                      false};
}

TEST(PadSvgCanvas, GrowsTheCanvasAndLiftsTheBaseline) {
    FormulaSvg p = picture();
    // Left and right add to the width, 10 + 0.5 + 0.25, and top and bottom to the height, 8 + 1 +
    // 1.5. The baseline is measured from the bottom, so just the bottom padding raises it, 2 +
    // 1.5. The drawing moves by left and top.
    ASSERT_TRUE(pad_svg_canvas(p, 0.5, 1, 0.25, 1.5).ok());
    EXPECT_EQ(p.width_pt, 10.75);
    EXPECT_EQ(p.height_pt, 10.5);
    EXPECT_EQ(p.baseline_from_bottom_pt, 3.5);
    EXPECT_EQ(p.baseline_source, "layout-depth");
    EXPECT_NE(
        p.svg.find(R"x(viewBox="0 0 10.75 10.5" width="10.75pt" height="10.5pt"><g transform="translate(0.5 1)">)x"),
        std::string::npos);
    EXPECT_NE(p.svg.find(R"x(<path d="M1 1h2v2z"/>)x"), std::string::npos);
}

TEST(PadSvgCanvas, ZeroPaddingOnlyReWraps) {
    FormulaSvg p = picture();
    ASSERT_TRUE(pad_svg_canvas(p, 0, -0.0, 0, 0).ok());  // negative zero is accepted
    EXPECT_EQ(p.width_pt, 10);
    EXPECT_EQ(p.height_pt, 8);
    EXPECT_EQ(p.baseline_from_bottom_pt, 2);
    // The sign of the negative zero survives into the text, where it is still a valid SVG number.
    EXPECT_NE(p.svg.find(R"x(<g transform="translate(0 -0)">)x"), std::string::npos);
}

TEST(PadSvgCanvas, RefusalsLeaveThePictureUnchanged) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        FormulaSvg picture;
        double l, t, r, b;
        const char* error;
    };
    FormulaSvg broken = picture();
    // The padding for this case is valid, so the failure comes from wrapping; the new size must
    // not be stored before that has succeeded.
    broken.svg = "<svg>";
    FormulaSvg huge = picture();
    // Width and padding are each finite, but their sum overflows to infinity, so the result has to
    // be checked as well as the arguments.
    huge.width_pt = std::numeric_limits<double>::max();
    const Case cases[] = {
        {"negative", picture(), -1, 0, 0, 0, "SVG canvas padding must use finite non-negative point values"},
        {"infinite", picture(), 0, inf, 0, 0, "SVG canvas padding must use finite non-negative point values"},
        {"not a number", picture(), 0, 0, 0, nan, "SVG canvas padding must use finite non-negative point values"},
        {"overflowing width", huge, 0, 0, std::numeric_limits<double>::max(), 0,
         "SVG canvas padding produced invalid formula dimensions"},
        {"unwrappable SVG", broken, 1, 1, 1, 1, "generated formula SVG is missing its closing element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Padding works on a copy, which leaves the case's picture as the reference for the
        // comparisons below.
        FormulaSvg p = c.picture;
        auto status = pad_svg_canvas(p, c.l, c.t, c.r, c.b);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), c.error);
        EXPECT_EQ(p.svg, c.picture.svg);
        EXPECT_EQ(p.width_pt, c.picture.width_pt);
        EXPECT_EQ(p.baseline_from_bottom_pt, c.picture.baseline_from_bottom_pt);
    }
}

}  // namespace
}  // namespace dorvel::wmf
