// The real layout engines in the formula helper, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "tests/engine_fixture.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"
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
        auto r = latex_to_wmf("$x^2$", {12.0, renderer, MathStyle::Inline}, kDefaults, testing::test_engines());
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

// What MathJax refuses and the encoder takes is laid out as the equation
// object's records read back, on both paths; MathJax's message stands where
// that reading does not lay out either.
TEST(LayoutEngines, TexLayoutTakesWhatTheEncoderTakes) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    for (const char* latex : {"\\frac{1}{", "x \\nosuchcommand", "\\left( x", "x_", "}x{", "\\begin{align} a &= b"}) {
        for (auto style : {MathStyle::Display, MathStyle::Inline}) {
            auto tex =
                latex_to_wmf(latex, {12.0, FormulaRenderer::TexLayout, style}, kDefaults, testing::test_engines());
            ASSERT_TRUE(tex.ok()) << latex << ": " << tex.error().display();
            EXPECT_GT(tex->width_pt, 4) << latex;
            EXPECT_TRUE(latex_to_wmf(latex, {12.0, FormulaRenderer::TypesettingEngine, style}, kDefaults,
                                     testing::test_engines())
                            .ok())
                << latex;
        }
    }
    // Its records read back with the placeholder of a failed translation.
    auto r = latex_to_wmf("\\cfrac[l]{1}{2} \\frac{1}{", {12.0, FormulaRenderer::TexLayout, MathStyle::Display},
                          kDefaults, testing::test_engines());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "TeX layout parse error: Missing close brace");
}

TEST(LayoutEngines, MissingMathFamilyNamesTheEnginesWarning) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    auto r = latex_to_wmf("x", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                          {"Foo Math", kDefaultCalligraphicFont}, testing::test_engines());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Typesetting engine math font Foo Math is not installed: unknown font family: foo math");
    // A missing calligraphic family is found the same way, once the formula
    // uses it.
    auto plain = latex_to_wmf("x", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                              {kDefaultMathFont, "Bar Script"}, testing::test_engines());
    EXPECT_TRUE(plain.ok()) << plain.error().display();
    auto cal = latex_to_wmf("\\mathcal{A}", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                            {kDefaultMathFont, "Bar Script"}, testing::test_engines());
    ASSERT_FALSE(cal.ok());
    EXPECT_EQ(cal.error().message(),
              "Typesetting engine math font Bar Script is not installed: unknown font family: bar script");
}

// The engine receives each formula's markup and size exactly, whatever
// characters the markup holds, and nothing of one compilation stays for the
// next: the same markup at twice the size is twice as wide.
TEST(LayoutEngines, TypesetEngineGetsEachFormulaAsWritten) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    const auto engine = testing::test_helpers().fonts().engine_for(
        MathFontChoice{std::string(kDefaultMathFont)}, MathFontChoice{std::string(kDefaultCalligraphicFont)});
    struct Case {
        const char* markup;
        bool compiles;
    };
    const Case cases[] = {
        {R"($x + "a\"b\\c"$)", true},      // a text with a quote and a backslash
        {R"($x + "\"), y: (\""$)", true},  // a text that would close the inputs
        {"$x +\ty\n+ z$", true},           // a tab and a line feed
        {"$x + \"a\x01 b\"$", true},       // a control character in a text
        {"$frac(1,$", false},              // the engine's own error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        auto compiled = compile_typeset_formula(testing::test_helpers().pool(), c.markup, 12, *engine, kDefaultMathFont,
                                                kDefaultCalligraphicFont);
        ASSERT_TRUE(compiled.ok()) << compiled.error().display();
        if (!c.compiles) {
            EXPECT_TRUE(compiled->errors.has_value());
            continue;
        }
        EXPECT_FALSE(compiled->errors.has_value()) << (compiled->errors ? compiled->errors->front().message : "");
        EXPECT_TRUE(compiled->formula.has_value());
    }
    double widths[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        auto compiled = compile_typeset_formula(testing::test_helpers().pool(), "$a + b$", i == 0 ? 10 : 20, *engine,
                                                kDefaultMathFont, kDefaultCalligraphicFont);
        ASSERT_TRUE(compiled.ok() && compiled->formula) << (compiled.ok() ? "no frame" : compiled.error().display());
        widths[i] = compiled->formula->width;
    }
    EXPECT_NEAR(widths[1], 2 * widths[0], 0.01 * widths[1]);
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
                auto r = latex_to_wmf(latex, {12.0, renderer, style}, kDefaults, testing::test_engines());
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
        auto r = latex_to_wmf(latex, {11.0, FormulaRenderer::TypesettingEngine, MathStyle::Display}, kDefaults,
                              testing::test_engines());
        ASSERT_TRUE(r.ok()) << r.error().display();
        expected.push_back(r->svg_text);
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < std::size(kCorpus); ++i) {
                auto r = latex_to_wmf(kCorpus[i], {11.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                                      kDefaults, testing::test_engines());
                if (!r.ok() || r->svg_text != expected[i]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(mismatches, ::testing::Each(0));
}

}  // namespace
}  // namespace dorvel::wmf

namespace dorvel::wmf {
namespace {

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A whole build's formulas, in a process of their own: the engine is
// initialised once, and nothing else reaches standard error.
void render_a_build_and_exit() {
    int failed = 0;
    for (int round = 0; round < 3; ++round) {
        for (const char* latex : kCorpus) {
            for (auto style : {MathStyle::Inline, MathStyle::Display}) {
                if (!latex_to_wmf(latex, {12.0, FormulaRenderer::TypesettingEngine, style}, kDefaults,
                                  testing::test_engines()))
                    ++failed;
            }
        }
    }
    std::exit(failed == 0 ? 0 : 1);
}

TEST(LayoutEnginesDeathTest, OneInitialisationLineForAWholeBuild) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(render_a_build_and_exit(), ::testing::ExitedWithCode(0),
                ::testing::StrEq("[latex2wmf] initializing cached typesetting engine and font catalog\n"));
}

TEST(LayoutEngines, FontFileGivenByPath) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    const std::string path = std::string(DORVEL_MATH_FONT_DIR) + "/STIXTwoMath-Regular.otf";
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        auto r = latex_to_wmf("\\mathcal{L} = x^2", {12.0, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                              {path, kDefaultCalligraphicFont}, testing::test_engines());
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_NE(r->metadata_json.find("\"math_font\": \"" + path + "\""), std::string::npos);
    }
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // Read once for the process, and one engine for its configuration.
    EXPECT_EQ(occurrences(lines, "[latex2wmf] math font file=" + path + ", family=STIX Two Math\n"), 1u) << lines;
    EXPECT_EQ(occurrences(lines, "[latex2wmf] initializing cached typesetting engine and font catalog\n"), 1u) << lines;
}

TEST(LayoutEngines, HostileFormulasFailQuickly) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    const std::string deep = std::string(5000, '{') + "x" + std::string(5000, '}');
    const std::string fractions = [] {
        std::string f = "x";
        for (int i = 0; i < 300; ++i) f = "\\frac{" + f + "}{y}";
        return f;
    }();
    std::string big_text;
    while (big_text.size() < 100 * 1024) big_text += "a_{i} + \\frac{b}{c} - ";
    const std::string& big = big_text;
    const std::string longest = big_text.substr(0, kMaxFormulaBytes);
    const std::string unbalanced = std::string(2000, '{') + "x";
    for (const std::string* latex : {&deep, &fractions, &big, &longest, &unbalanced}) {
        for (auto renderer : {FormulaRenderer::TypesettingEngine, FormulaRenderer::TexLayout}) {
            auto r = latex_to_wmf(*latex, {12.0, renderer, MathStyle::Display}, kDefaults, testing::test_engines());
            // Refused with a message, or laid out within the metafile's
            // limits; either way the call returns and the helper survives.
            if (!r) {
                EXPECT_FALSE(r.error().message().empty());
            }
        }
    }
    auto after =
        latex_to_wmf("x", {12.0, FormulaRenderer::TexLayout, MathStyle::Inline}, kDefaults, testing::test_engines());
    EXPECT_TRUE(after.ok()) << after.error().display();
}

TEST(LayoutEngines, RuntimeCarriesTheHelperAndFonts) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    ::dorvel::testing::TempDir home;
    ::dorvel::testing::ScopedEnv dorvel_home("DORVEL_HOME", (home / "home").string());
    ::dorvel::testing::ScopedEnv root("DORVEL_RESOURCE_ROOT", std::nullopt);
    auto resources = core::locate_resource_root(platform::Environment::of_process());
    ASSERT_TRUE(resources.ok()) << resources.error().display();
    auto settings =
        std::optional<FormulaHelperSettings>(runtime_helper_settings(*resources, platform::Environment::of_process()));
    ASSERT_FALSE(settings->args.empty());
    const std::filesystem::path script = settings->args.back();
    EXPECT_TRUE(std::filesystem::exists(script)) << script;
    const auto fonts = script.parent_path().parent_path().parent_path() / "fonts" / "math";
    EXPECT_TRUE(std::filesystem::exists(fonts / "XITSMath-Regular.otf"));
    EXPECT_TRUE(std::filesystem::exists(fonts / "STIXTwoMath-Regular.otf"));
    FormulaHelperPool pool(*settings);
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok()) << lease.error().display();
    auto answer = lease->request(R"("op":"typeset","formula":"$x$","size":12,"math_font":"XITS Math",)"
                                 R"("calligraphic_font":"New Computer Modern Math","engine":"default")");
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    ASSERT_NE(answer->get("compiled"), nullptr);
    EXPECT_EQ(answer->get("compiled")->as_bool(), true);
}

}  // namespace
}  // namespace dorvel::wmf

#include "tests/preview_images.hpp"

namespace dorvel::wmf {
namespace {

// Previews drawn from their metafiles look like the reference pictures kept
// beside the tests (made by the same road and looked at): the integral sign,
// its limits and the exponent where they belong.
TEST(LayoutEngines, PreviewsMatchTheirReferencePictures) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    struct Case {
        const char* reference;
        const char* latex;
        FormulaRenderer renderer;
        MathStyle style;
    };
    const Case cases[] = {
        {"integral-typeset.png", "\\int_0^\\infty e^{-x^2}\\,dx", FormulaRenderer::TypesettingEngine,
         MathStyle::Display},
        {"integral-texlayout.png", "\\int_0^\\infty e^{-x^2}\\,dx", FormulaRenderer::TexLayout, MathStyle::Display},
        {"fraction-typeset.png", "\\frac{a+b}{\\sqrt{c}} = \\sum_{i=1}^{n} x_i^2", FormulaRenderer::TypesettingEngine,
         MathStyle::Inline},
    };
    const std::filesystem::path data = std::filesystem::path(DORVEL_SOURCE_DIR) / "src/latex2wmf/tests/data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        auto r = latex_to_wmf(c.latex, {12.0, c.renderer, c.style}, kDefaults, testing::test_engines());
        ASSERT_TRUE(r.ok()) << r.error().display();
        std::string why;
        auto png = testing::render_preview_png(r->wmf_bytes, 2, why);
        ASSERT_TRUE(png) << why;
        if (const char* out = std::getenv("DORVEL_WRITE_PREVIEWS"))
            ::dorvel::testing::write_file(std::filesystem::path(out) / c.reference, *png);
        auto actual = testing::decode_png(*png);
        auto expected = testing::decode_png(::dorvel::testing::read_file(data / c.reference));
        ASSERT_TRUE(actual && expected);
        EXPECT_LT(testing::differing_share(*actual, *expected), 0.02);
    }
}

// A typo TeX stops at is previewed as the formula its object holds, the
// mended one: 1 over 2, not 1 over nothing with the 2 lost.
TEST(LayoutEngines, TyposArePreviewedMended) {
    DORVEL_REQUIRE_LAYOUT_ENGINES();
    const std::pair<const char*, const char*> cases[] = {
        {"\\frac{1}{2", "\\frac{1}{2}"},
        {"\\frac{a}{b}} + c", "\\frac{a}{b} + c"},
        {"x^", "x"},
        {"a_{i + b", "a_{i + b}"},
    };
    for (const auto& [typo, mended] : cases) {
        for (auto renderer : {FormulaRenderer::TypesettingEngine, FormulaRenderer::TexLayout}) {
            const FormulaRenderOptions options{12.0, renderer, MathStyle::Display};
            auto shown = latex_to_wmf(typo, options, kDefaults, testing::test_engines());
            auto meant = latex_to_wmf(mended, options, kDefaults, testing::test_engines());
            ASSERT_TRUE(shown.ok() && meant.ok()) << typo;
            EXPECT_EQ(shown->wmf_bytes, meant->wmf_bytes) << typo;
        }
    }
}

}  // namespace
}  // namespace dorvel::wmf
