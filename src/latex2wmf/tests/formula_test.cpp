#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/svg_to_wmf.hpp"
#include "wmf_test_support.hpp"

namespace dorvel::wmf {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ParseMathStyle, Words) {
    struct Case {
        const char* word;
        MathStyle style;
    };
    const Case cases[] = {{"inline", MathStyle::Inline},
                          {"text", MathStyle::Inline},
                          {" TEXT\t", MathStyle::Inline},
                          {"display", MathStyle::Display},
                          {"\nBlock ", MathStyle::Display},
                          {"\xE3\x80\x80"
                           "Display",
                           MathStyle::Display}};
    for (const Case& c : cases) {
        auto style = parse_math_style(c.word);
        ASSERT_TRUE(style.ok()) << c.word;
        EXPECT_EQ(*style, c.style) << c.word;
    }
}

TEST(ParseMathStyle, UnknownWordsAreQuotedAsGiven) {
    struct Case {
        const char* word;
        const char* message;
    };
    const Case cases[] = {
        {"displaystyle", R"(unsupported math style "displaystyle"; expected inline or display)"},
        {"", R"(unsupported math style ""; expected inline or display)"},
        {" in\"line\t", R"(unsupported math style " in\"line\t"; expected inline or display)"},
        {"a\\b\x01", R"(unsupported math style "a\\b\u{1}"; expected inline or display)"},
        {"行内", "unsupported math style \"行内\"; expected inline or display"},
        // A cut sequence: each of its bytes reads as U+FFFD.
        {"x\xE4\xB8y", "unsupported math style \"x\xEF\xBF\xBD\xEF\xBF\xBDy\"; expected inline or display"},
    };
    for (const Case& c : cases) {
        auto style = parse_math_style(c.word);
        ASSERT_FALSE(style.ok()) << c.word;
        EXPECT_EQ(style.error().message(), c.message);
    }
}

TEST(CeilToHalfPoint, Grid) {
    struct Case {
        double in, out;
    };
    const Case cases[] = {{9.0, 9.0}, {3.5, 3.5},  {8.64, 9.0},  {8.500000001, 9.0}, {8.5000000004, 8.5},
                          {0.0, 0.0}, {-0.2, 0.0}, {-0.7, -0.5}, {0.01, 0.5}};
    for (const Case& c : cases) {
        const double r = ceil_to_half_point(c.in);
        EXPECT_EQ(r, c.out) << c.in;
        EXPECT_FALSE(std::signbit(r) && r == 0) << "negative zero for " << c.in;
    }
}

TEST(RawLength, ThirtySecondsOfAPoint) {
    EXPECT_EQ(raw_length(12.5), 400);
    EXPECT_EQ(raw_length(3.0), 96);
    EXPECT_EQ(raw_length(1.0 / 64), 1);  // 0.5 rounds away from zero
    EXPECT_EQ(raw_length(-1.0 / 64), -1);
    EXPECT_EQ(raw_length(kNaN), 0);
    EXPECT_EQ(raw_length(kInf), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(raw_length(-kInf), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(raw_length(1e300), std::numeric_limits<std::int64_t>::max());
}

// The document of a 12-point inline formula on the TeX-style path.
constexpr const char* kTexLayoutMetadata = R"({
  "bounds": {
    "width_pt": 12.5,
    "height_pt": 12.0
  },
  "mathtype": {
    "width_raw": 400,
    "height_raw": 384,
    "baseline_from_bottom_raw": 96,
    "width_pt": 12.5,
    "height_pt": 12.0,
    "baseline_from_bottom_pt": 3.0,
    "horiz_pos_type": 0,
    "horiz_pos": 0
  },
  "renderer": {
    "svg_backend": "texlayout",
    "math_font": "KaTeX",
    "math_style": "inline",
    "baseline_source": "layout-depth",
    "font_size_pt": 12.0,
    "wmf_geometry": "flattened-svg-paths"
  }
})";

TEST(FormulaMetadata, TexLayoutExampleByteForByte) {
    const FormulaSvg picture{"", "layout-depth", 12.5, 12.0, 3.0, false};
    const FormulaRenderOptions options{12.0, FormulaRenderer::TexLayout, MathStyle::Inline};
    EXPECT_EQ(formula_metadata_json(picture, options, {"XITS Math", "New Computer Modern Math"}), kTexLayoutMetadata);
}

TEST(FormulaMetadata, TypesetPathNamesItsFontsLast) {
    const FormulaSvg picture{"", "frame-baseline+ink-bounds", 30.5, kInf, kNaN, false};
    const FormulaRenderOptions options{10.5, FormulaRenderer::TypesettingEngine, MathStyle::Display};
    const std::string json = formula_metadata_json(picture, options, {"Fira \"Math\"", "C:\\fonts\\cal.otf"});
    EXPECT_EQ(json, R"({
  "bounds": {
    "width_pt": 30.5,
    "height_pt": null
  },
  "mathtype": {
    "width_raw": 976,
    "height_raw": 9223372036854775807,
    "baseline_from_bottom_raw": 0,
    "width_pt": 30.5,
    "height_pt": null,
    "baseline_from_bottom_pt": null,
    "horiz_pos_type": 0,
    "horiz_pos": 0
  },
  "renderer": {
    "svg_backend": "typeset",
    "math_font": "Fira \"Math\"",
    "math_style": "display",
    "baseline_source": "frame-baseline+ink-bounds",
    "font_size_pt": 10.5,
    "wmf_geometry": "flattened-svg-paths",
    "calligraphic_font": "C:\\fonts\\cal.otf"
  }
})");
}

TEST(FormulaMetadata, NumberForms) {
    struct Case {
        double size;
        const char* written;
    };
    const Case cases[] = {{12.0, "12.0"},
                          {30.5, "30.5"},
                          {1e-7, "1e-7"},
                          {0.0001, "0.0001"},
                          {1e-5, "0.00001"},
                          {1.5e20, "1.5e20"},
                          {1e16, "1e16"},
                          {123456789012345.0, "123456789012345.0"},
                          {0.1 + 0.2, "0.30000000000000004"},
                          {5e-324, "5e-324"}};
    for (const Case& c : cases) {
        const FormulaSvg picture{"", "layout-depth", 1, 1, 0, false};
        const FormulaRenderOptions options{c.size, FormulaRenderer::TexLayout, MathStyle::Display};
        const std::string json = formula_metadata_json(picture, options, {"m", "c"});
        EXPECT_NE(json.find(std::string("\"font_size_pt\": ") + c.written + ",\n"), std::string::npos)
            << c.written << "\n"
            << json;
    }
}

TEST(PlaceTexLayout, WorkedExample) {
    const TexLayoutBox box{1.0, 0.7, 0.2, R"(<svg viewBox="0 0 12 12"><path d="M0 0h12v1H0z"/></svg>)"};
    auto picture = place_tex_layout(box, 12);
    ASSERT_TRUE(picture.ok()) << picture.error().display();
    EXPECT_EQ(picture->width_pt, 12.5);
    EXPECT_EQ(picture->height_pt, 12.0);
    EXPECT_EQ(picture->baseline_from_bottom_pt, 3.0);
    EXPECT_EQ(picture->baseline_source, "layout-depth");
    EXPECT_FALSE(picture->allow_empty);
    EXPECT_EQ(picture->svg,
              R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
              R"(viewBox="0 0 12.5 12" width="12.5pt" height="12pt">)"
              R"x(<g transform="translate(0.25 0.6000000000000014)"><path d="M0 0h12v1H0z"/></g></svg>)x");
}

TEST(PlaceTexLayout, NegativeDepthCountsAsNone) {
    auto picture = place_tex_layout({1.0, 0.7, -0.3, "<svg></svg>"}, 12);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture->baseline_from_bottom_pt, 0.5);  // the padding alone, rounded up
}

TEST(PlaceTexLayout, EmptyBoxIsRefused) {
    auto picture = place_tex_layout({-1.0, 0.0, 0.0, "<svg></svg>"}, 12);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message(), "TeX layout produced an empty formula box");
}

// Engines that hand back prepared pictures, for the steps after the layout.
struct FakeEngines {
    FormulaSvg typeset_picture;
    TexLayoutBox tex_box;
    std::string seen_latex;
    FormulaFonts seen_fonts;
    bool seen_display = false;

    FormulaLayoutEngines engines() {
        return {[this](std::string_view latex, double, MathStyle) -> Result<TexLayoutBox> {
                    seen_latex = latex;
                    if (latex == "\\bad") return Error("Undefined control sequence: \\bad");
                    return tex_box;
                },
                [this](std::string_view latex, double, bool display, const FormulaFonts& fonts) -> Result<FormulaSvg> {
                    seen_latex = latex;
                    seen_fonts = fonts;
                    seen_display = display;
                    return typeset_picture;
                }};
    }
};

// A square of ink at (x, y) of side s on a w × h point canvas.
FormulaSvg ink_picture(double w, double h, double x, double y, double s, double baseline) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(w) + " " +
                      std::to_string(h) + "\" width=\"" + std::to_string(w) + "pt\" height=\"" + std::to_string(h) +
                      "pt\"><path d=\"M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(s) + "v" +
                      std::to_string(s) + "h-" + std::to_string(s) + "z\"/></svg>";
    return FormulaSvg{svg, "frame-baseline+ink-bounds", w, h, baseline, false};
}

TEST(LatexToWmf, ChecksFontsAndSizeFirst) {
    FakeEngines fake;
    fake.typeset_picture = ink_picture(10, 10, 2, 2, 5, 2);
    struct Case {
        const char* name;
        FormulaRenderer renderer;
        double size;
        FormulaFonts fonts;
        const char* error;
    };
    const Case cases[] = {
        {"blank math font on the TeX path",
         FormulaRenderer::TexLayout,
         12,
         {"  ", "Cal"},
         "math font must not be blank"},
        {"both blank: the math font first",
         FormulaRenderer::TypesettingEngine,
         12,
         {"", "\t"},
         "math font must not be blank"},
        {"blank calligraphic font",
         FormulaRenderer::TypesettingEngine,
         12,
         {"Math", " "},
         "calligraphic math font must not be blank"},
        {"zero size",
         FormulaRenderer::TexLayout,
         0,
         {"Math", "Cal"},
         "font size must be a positive finite point value"},
        {"negative size",
         FormulaRenderer::TexLayout,
         -12,
         {"Math", "Cal"},
         "font size must be a positive finite point value"},
        {"NaN size",
         FormulaRenderer::TypesettingEngine,
         kNaN,
         {"Math", "Cal"},
         "font size must be a positive finite point value"},
        {"infinite size",
         FormulaRenderer::TypesettingEngine,
         kInf,
         {"Math", "Cal"},
         "font size must be a positive finite point value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = latex_to_wmf("x", {c.size, c.renderer, MathStyle::Display}, c.fonts, fake.engines());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
    }
    // A positive subnormal size passes the check.
    auto tiny =
        latex_to_wmf("x", {5e-324, FormulaRenderer::TypesettingEngine, MathStyle::Display}, {"M", "C"}, fake.engines());
    EXPECT_TRUE(tiny.ok()) << tiny.error().display();
}

TEST(LatexToWmf, TexLayoutPathEndToEnd) {
    FakeEngines fake;
    fake.tex_box = {1.0, 0.7, 0.2, R"(<svg viewBox="0 0 12 12"><path d="M0 -8.4h12v10.8H0z"/></svg>)"};
    auto r = latex_to_wmf(" $x$ ", {12, FormulaRenderer::TexLayout, MathStyle::Inline}, {" Fira Math ", "Cal"},
                          fake.engines());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(fake.seen_latex, "x");  // delimiters removed before the engine sees it
    EXPECT_EQ(r->metadata_json, kTexLayoutMetadata);
    EXPECT_EQ(r->width_pt, 12.5);
    EXPECT_EQ(r->height_pt, 12.0);
    EXPECT_EQ(r->baseline_from_bottom_pt, 3.0);
    EXPECT_EQ(testing::u16_at(r->wmf_bytes, 10), 250);  // 12.5 pt in twips
    EXPECT_EQ(testing::u16_at(r->wmf_bytes, 12), 240);
    EXPECT_TRUE(testing::reads_back_with_wmf2svg(r->wmf_bytes));

    auto bad = latex_to_wmf("\\bad", {12, FormulaRenderer::TexLayout, MathStyle::Inline}, {"M", "C"}, fake.engines());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "TeX layout parse error: Undefined control sequence: \\bad");
}

TEST(LatexToWmf, TexLayoutBoxWithoutInkFailsInTheConversion) {
    FakeEngines fake;
    fake.tex_box = {0.5, 0.0, 0.0, "<svg viewBox=\"0 0 1 1\"></svg>"};
    auto r = latex_to_wmf("\\quad", {12, FormulaRenderer::TexLayout, MathStyle::Display}, {"M", "C"}, fake.engines());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "generated SVG contains no supported vector paths");
}

TEST(LatexToWmf, TypesetPathPassesTheFormulaAndTrimmedFonts) {
    FakeEngines fake;
    fake.typeset_picture = ink_picture(10, 10, 2, 2, 5, 2);
    auto r = latex_to_wmf("$$ a $$", {12, FormulaRenderer::TypesettingEngine, MathStyle::Display},
                          {" XITS Math\n", "\tNew Computer Modern Math "}, fake.engines());
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(fake.seen_latex, "$$ a $$");
    EXPECT_EQ(fake.seen_fonts.math_font, "XITS Math");
    EXPECT_EQ(fake.seen_fonts.calligraphic_font, "New Computer Modern Math");
    EXPECT_TRUE(fake.seen_display);
    EXPECT_NE(r->metadata_json.find("\"math_font\": \"XITS Math\""), std::string::npos);
    EXPECT_TRUE(r->metadata_json.ends_with("\"calligraphic_font\": \"New Computer Modern Math\"\n  }\n}"));
}

TEST(EdgeClearance, PadsInkNearAnEdge) {
    struct Case {
        const char* name;
        double x, y, size;     // the ink square on a 10 × 10 pt canvas
        double width, height;  // after the clearance
        double baseline;
    };
    const Case cases[] = {
        // 0.2 pt from the left is 4 twips: 6 more twips, 0.3 pt.
        {"ink 4 units from the left", 0.2, 3, 4, 10.3, 10, 2},
        {"ink 10 units or more from every edge", 0.5, 0.5, 9, 10, 10, 2},
        {"ink touching the bottom", 3, 5, 5, 10, 10.5, 2.5},
        {"ink over the top and right edges", 6, -1, 5, 11.5, 11.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormulaSvg picture = ink_picture(10, 10, c.x, c.y, c.size, 2);
        auto wmf = svg_to_wmf(picture);
        ASSERT_TRUE(wmf.ok()) << wmf.error().display();
        auto status = apply_edge_clearance(picture, *wmf);
        ASSERT_TRUE(status.ok()) << status.error().display();
        EXPECT_DOUBLE_EQ(picture.width_pt, c.width);
        EXPECT_DOUBLE_EQ(picture.height_pt, c.height);
        EXPECT_DOUBLE_EQ(picture.baseline_from_bottom_pt, c.baseline);
        auto extent = wmf_ink_extent(*wmf);
        ASSERT_TRUE(extent.ok() && extent->has_value());
        EXPECT_GE((*extent)->min_x, 10);
        EXPECT_GE((*extent)->min_y, 10);
        EXPECT_LE((*extent)->max_x, testing::u16_at(*wmf, 10) - 10);
        EXPECT_LE((*extent)->max_y, testing::u16_at(*wmf, 12) - 10);
        EXPECT_TRUE(testing::reads_back_with_wmf2svg(*wmf));
    }
}

TEST(EdgeClearance, GivesUpAfterTwoPasses) {
    // Ink sized in percentages of the canvas grows with it and never clears
    // the right edge.
    FormulaSvg picture{R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10pt" height="10pt">)"
                       R"(<rect x="20%" y="20%" width="100%" height="50%"/></svg>)",
                       "frame-baseline+ink-bounds",
                       10,
                       10,
                       2,
                       false};
    auto wmf = svg_to_wmf(picture);
    ASSERT_TRUE(wmf.ok());
    auto status = apply_edge_clearance(picture, *wmf);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(),
              "Typesetting engine WMF ink remained within 10 logical units of a canvas edge after 2 adaptive "
              "padding passes");
}

TEST(EdgeClearance, EmptyPictureNeedsNothing) {
    FormulaSvg picture{R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 6" width="4pt" height="6pt"></svg>)",
                       "font-strut-baseline",
                       4,
                       6,
                       1.5,
                       true};
    auto wmf = svg_to_wmf(picture);
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    const Bytes before = *wmf;
    ASSERT_TRUE(apply_edge_clearance(picture, *wmf).ok());
    EXPECT_EQ(*wmf, before);
    EXPECT_TRUE(testing::reads_back_with_wmf2svg(*wmf));
}

TEST(InlineBaseline, LiftsOntoTheHalfPointGrid) {
    FormulaSvg picture = ink_picture(10, 10, 3, 3, 4, 3.26);
    auto wmf = svg_to_wmf(picture);
    ASSERT_TRUE(wmf.ok());
    ASSERT_TRUE(align_inline_baseline(picture, *wmf).ok());
    EXPECT_DOUBLE_EQ(picture.baseline_from_bottom_pt, 3.5);
    EXPECT_DOUBLE_EQ(picture.height_pt, 10.24);
    EXPECT_EQ(testing::u16_at(*wmf, 12), 205);  // ceil(20 × 10.24)

    FormulaSvg on_grid = ink_picture(10, 10, 3, 3, 4, 3.5);
    auto same = svg_to_wmf(on_grid);
    const Bytes before = *same;
    ASSERT_TRUE(align_inline_baseline(on_grid, *same).ok());
    EXPECT_EQ(*same, before);
    EXPECT_EQ(on_grid.height_pt, 10);
}

TEST(LatexToWmf, OnlyInlineFormulasMoveTheirBaseline) {
    FakeEngines fake;
    fake.typeset_picture = ink_picture(10, 10, 3, 3, 4, 3.26);
    auto display =
        latex_to_wmf("x", {12, FormulaRenderer::TypesettingEngine, MathStyle::Display}, {"M", "C"}, fake.engines());
    ASSERT_TRUE(display.ok());
    EXPECT_EQ(display->baseline_from_bottom_pt, 3.26);
    auto inline_ =
        latex_to_wmf("x", {12, FormulaRenderer::TypesettingEngine, MathStyle::Inline}, {"M", "C"}, fake.engines());
    ASSERT_TRUE(inline_.ok());
    EXPECT_DOUBLE_EQ(inline_->baseline_from_bottom_pt, 3.5);
    EXPECT_NE(inline_->metadata_json.find("\"baseline_from_bottom_raw\": 112,"), std::string::npos);
}

}  // namespace
}  // namespace dorvel::wmf
