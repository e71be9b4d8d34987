// The real layout engines in the formula helper, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "tests/engine_fixture.hpp"
#include "tests/wmf_test_support.hpp"

namespace dorvel::wmf {
namespace {

const FormulaFonts kDefaults{kDefaultMathFont, kDefaultCalligraphicFont};

bool on_grid(double v) { return std::fabs(v * 2 - std::round(v * 2)) < 1e-9; }

// The canvas and the baseline of a finished picture lie on the half-point
// grid, and the metafile reads back.
void expect_sound_picture(const RenderedFormula& r) {
    EXPECT_GT(r.width_pt, 0);
    EXPECT_GT(r.height_pt, 0);
    EXPECT_GT(r.height_pt, r.baseline_from_bottom_pt);
    EXPECT_TRUE(testing::reads_back_with_wmf2svg(r.wmf_bytes));
}

TEST(LayoutEngines, InlineSquareOnBothPaths) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    for (auto renderer : {FormulaRenderer::TypesettingEngine, FormulaRenderer::TexLayout}) {
        SCOPED_TRACE(renderer == FormulaRenderer::TexLayout ? "TeX layout" : "typesetting engine");
        auto r = latex_to_wmf("$x^2$", {12.0, renderer, MathStyle::Inline}, kDefaults);
        ASSERT_TRUE(r.ok()) << r.error().display();
        expect_sound_picture(*r);
        // Width, ascent and descent on the half-point grid: the inline
        // baseline grid applies on both paths.
        EXPECT_TRUE(on_grid(r->width_pt)) << r->width_pt;
        EXPECT_TRUE(on_grid(r->baseline_from_bottom_pt)) << r->baseline_from_bottom_pt;
        EXPECT_TRUE(on_grid(r->height_pt - r->baseline_from_bottom_pt)) << r->height_pt;
        // A 12-point x with its exponent: about one em wide, less than two high.
        EXPECT_GT(r->width_pt, 8);
        EXPECT_LT(r->width_pt, 20);
        EXPECT_GT(r->height_pt, 8);
        EXPECT_LT(r->height_pt, 20);
        EXPECT_NE(r->metadata_json.find("\"math_style\": \"inline\""), std::string::npos);
    }
}

TEST(LayoutEngines, TexLayoutReportsTheEnginesParseError) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    auto r = latex_to_wmf("\\frac{1}{", {12.0, FormulaRenderer::TexLayout, MathStyle::Display}, kDefaults);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "TeX layout parse error: Missing close brace");
    auto undefined = latex_to_wmf("x \\nosuchcommand", {12.0, FormulaRenderer::TexLayout, MathStyle::Display}, kDefaults);
    ASSERT_FALSE(undefined.ok());
    EXPECT_EQ(undefined.error().message(), "TeX layout parse error: Undefined control sequence \\nosuchcommand");
}

TEST(LayoutEngines, MissingMathFamilyNamesTheEnginesWarning) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    auto r = latex_to_wmf("x", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                          {"Foo Math", kDefaultCalligraphicFont});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Typesetting engine math font Foo Math is not installed: unknown font family: foo math");
    // A missing calligraphic family is found the same way, once the formula
    // uses it.
    auto plain = latex_to_wmf("x", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                              {kDefaultMathFont, "Bar Script"});
    EXPECT_TRUE(plain.ok()) << plain.error().display();
    auto cal = latex_to_wmf("\\mathcal{A}", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                            {kDefaultMathFont, "Bar Script"});
    ASSERT_FALSE(cal.ok());
    EXPECT_EQ(cal.error().message(),
              "Typesetting engine math font Bar Script is not installed: unknown font family: bar script");
}

// What authors write, inline and display, through both paths: every formula
// lays out, and its metafile reads back.
const char* const kCorpus[] = {
    "\\int_0^\\infty e^{-x^2}\\,dx",
    "\\sum_{i=1}^{n} a_i = \\frac{n(n+1)}{2}",
    "\\sqrt[3]{x+1} + \\sqrt{\\frac{a}{b}}",
    "\\left( \\frac{a}{b} \\right)^2",
    "\\mathcal{A} + \\mathbb{R} + \\mathbf{v} + \\mathrm{d}x",
    "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
    "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
    "\\hat{x} + \\bar{y} + \\vec{v} + \\tilde{w}",
    "\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1",
    "\\overbrace{a+b}^{n} + \\underbrace{c+d}_{m}",
    "\\binom{n}{k} \\xrightarrow{f} \\overset{!}{=}",
    "\\begin{aligned} a &= b + c \\\\ d &= e \\end{aligned}",
    "\\alpha\\beta\\gamma \\leq \\Omega \\neq \\infty",
    "\\color{red}{x} + \\mathscr{L}",
    "\\frac{\\partial^2 u}{\\partial t^2} = c^2 \\nabla^2 u",
    "\\oint_C \\vec{F} \\cdot d\\vec{r}",
};

TEST(LayoutEngines, CorpusOnBothPaths) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    for (const char* latex : kCorpus) {
        for (auto renderer : {FormulaRenderer::TypesettingEngine, FormulaRenderer::TexLayout}) {
            for (auto style : {MathStyle::Inline, MathStyle::Display}) {
                SCOPED_TRACE(std::string(latex) + (renderer == FormulaRenderer::TexLayout ? " tex" : " typeset") +
                             (style == MathStyle::Inline ? " inline" : " display"));
                auto r = latex_to_wmf(latex, {12.0, renderer, style}, kDefaults);
                ASSERT_TRUE(r.ok()) << r.error().display();
                expect_sound_picture(*r);
            }
        }
    }
}

TEST(LayoutEngines, ConcurrentCallersGetTheSamePictures) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    std::vector<std::string> expected;
    for (const char* latex : kCorpus) {
        auto r = latex_to_wmf(latex, {11.0, FormulaRenderer::TypesettingEngine, MathStyle::Display}, kDefaults);
        ASSERT_TRUE(r.ok()) << r.error().display();
        expected.push_back(r->svg_text);
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < std::size(kCorpus); ++i) {
                auto r = latex_to_wmf(kCorpus[i], {11.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                                      kDefaults);
                if (!r.ok() || r->svg_text != expected[i]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(mismatches, ::testing::Each(0));
}

}  // namespace
}  // namespace dorvel::wmf
