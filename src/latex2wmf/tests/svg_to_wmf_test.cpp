/*
 * Turns small SVG pictures into WMF and checks the result: exact bytes, header extents, polygon
 * records, colours and the messages of what is refused. Most tests build their input with
 * `picture`, convert it with svg_to_wmf, and read the result back through records_of and `of`. The
 * last tests hold the two forms of svg_to_wmf to each other: a tree parsed once, drawn through a
 * list of canvas wraps, must give the same bytes as parsing the wrapped text. For that the list
 * has to follow the text step by step, one wrap for each wrapping or padding, in the same order.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <tuple>

#include "dorvel/latex2wmf/svg_to_wmf.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "wmf_test_support.hpp"

namespace dorvel::wmf {
namespace {

using testing::reads_back_with_wmf2svg;
using testing::records_of;
using testing::u16_at;

// A picture of `body` on a canvas of w × h points whose viewBox has the
// same numbers, the form both layout paths produce.
FormulaSvg picture(const std::string& body, double w = 10, double h = 10, bool allow_empty = false) {
    // std::to_string writes six decimals, so 10 becomes "10.000000" and anything finer than a
    // millionth is lost in the text, though not in the width and height fields filled in below.
    const std::string W = std::to_string(w), H = std::to_string(h);
    // The raw strings carry a ~ in their delimiter because SVG attributes such as fill="url(#g)"
    // contain the two characters that would end a plain raw string.
    return FormulaSvg{R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )~" + W + " " + H + R"~(" width=")~" +
                          W + R"~(pt" height=")~" + H + R"~(pt">)~" + body + "</svg>",
                      "layout-depth",
                      w,
                      h,
                      0,
                      allow_empty};
}

// Picks the records of one function number, in file order, so an index into the result is the
// order of drawing. The pointers refer into `records`, which has to be a named vector that
// outlives them; a temporary would leave them dangling.
std::vector<const testing::Record*> of(const std::vector<testing::Record>& records, std::uint16_t function) {
    std::vector<const testing::Record*> out;
    for (const auto& r : records)
        if (r.function == function) out.push_back(&r);
    return out;
}

// The whole file is spelled out word by word. In the placeable header the last word is the XOR of
// the ten before it: 0xCDD7 ^ 0x9AC6 ^ 1440 gives 0x52B1, and the two extents of 200 cancel each
// other.
TEST(SvgToWmf, SquareByteForByte) {
    auto wmf = svg_to_wmf(picture(R"~(<path d="M1 1h2v2h-2z" fill="#102030"/>)~"));
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    // 10 pt is 200 twips; one viewBox unit is 20 twips.
    Bytes expected = testing::words({0xCDD7, 0x9AC6, 0, 0, 0, 200, 200, 1440, 0, 0, 200 ^ 200 ^ 0x52B1});
    // The standard header follows: type, its own nine words, the version, the file size in words,
    // the object count and the largest record. The sum lists the header and each record in turn,
    // 66 words in all, and leaves out the placeable header. A record added or resized below has to
    // change this sum too.
    testing::append_words(expected, {1, 9, 0x0300, 9 + 4 + 5 + 5 + 8 + 4 + 7 + 4 + 4 + 13 + 3, 0, 2, 13, 0, 0});
    // Each record starts with its length in words as a 32-bit value, low word first, then the
    // function number and its parameters. These three set the anisotropic mapping mode, the window
    // origin and the window extent, so one logical unit is one twip of the canvas.
    testing::append_words(expected, {4, 0, 0x0103, 8, 5, 0, 0x020B, 0, 0, 5, 0, 0x020C, 200, 200});
    // Pen style 5 draws nothing, so polygon edges gain no outline. The pen takes object slot 0,
    // which is why the brush selected below is slot 1.
    testing::append_words(expected, {8, 0, 0x02FA, 5, 0, 0, 0, 0, 4, 0, 0x012D, 0});
    // The colour is stored with red in the low byte: 0x2010 holds green 0x20 over red 0x10, and
    // the next word holds blue 0x30.
    testing::append_words(expected, {7, 0, 0x02FC, 0, 0x2010, 0x30, 0});  // the brush of #102030
    // Fill mode 2 is the winding rule, the SVG default for a path without a fill-rule.
    testing::append_words(expected, {4, 0, 0x0106, 2, 4, 0, 0x012D, 1});
    // One polygon of four points. The path visits (1,1), (3,1), (3,3) and (1,3), and times 20
    // these are the pairs here. The closing point is not repeated. At 13 words this is the longest
    // record, the number given in the header.
    testing::append_words(expected, {13, 0, 0x0538, 1, 4, 20, 20, 60, 20, 60, 60, 20, 60});
    testing::append_words(expected, {3, 0, 0});
    EXPECT_EQ(*wmf, expected);
    EXPECT_TRUE(reads_back_with_wmf2svg(*wmf));
}

// The extent is stored in signed 16-bit words, and the conversion stops at 32000 twips, which is
// 1600 pt. Fractions round up: 10.01 pt is 200.2 twips and becomes 201, and 0.07 pt is 1.4 and
// becomes 2.
TEST(SvgToWmf, CanvasExtent) {
    struct Case {
        const char* name;
        double w, h;
        std::int16_t twips_w, twips_h;  // when accepted
        // Null when the case is accepted; then the two twip fields are checked instead.
        const char* error;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"1600 pt is the largest extent", 1600, 10, 32000, 200, nullptr},
        {"a hundredth of a point is one twip", 0.01, 10, 1, 200, nullptr},
        {"a fraction of a twip rounds up", 10.01, 0.07, 201, 2, nullptr},
        {"past 1600 pt in width", 1600.01, 10, 0, 0,
         "formula extent 1600.01pt exceeds the WMF logical-coordinate limit"},
        {"past 1600 pt in height", 10, 2000, 0, 0, "formula extent 2000.00pt exceeds the WMF logical-coordinate limit"},
        {"zero", 0, 10, 0, 0, "formula dimensions must be positive finite point values"},
        {"negative", 10, -1, 0, 0, "formula dimensions must be positive finite point values"},
        {"not a number", nan, 10, 0, 0, "formula dimensions must be positive finite point values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the fields are changed after this; the text goes on declaring 10 by 10. The extents
        // found in the header therefore come from width_pt and height_pt and not from the SVG.
        FormulaSvg p = picture(R"~(<path d="M0 0h0.01v0.01h-0.01z"/>)~", 10, 10);
        p.width_pt = c.w;
        p.height_pt = c.h;
        auto wmf = svg_to_wmf(p);
        if (c.error) {
            // ASSERT leaves the whole test, so the cases after a failing one do not run. It is
            // needed here because reading the error of a successful result, or the bytes of a
            // failed one, makes no sense.
            ASSERT_FALSE(wmf.ok());
            EXPECT_EQ(wmf.error().message(), c.error);
        } else {
            ASSERT_TRUE(wmf.ok()) << wmf.error().display();
            // Bytes 10 and 12 are the right and bottom edges in the placeable header. Left and top
            // are zero, so they equal the width and height.
            EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wmf, 10)), c.twips_w);
            EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wmf, 12)), c.twips_h);
        }
    }
}

// A point is 20 twips and the result is rounded up, so 0.051 pt, which is 1.02 twips, becomes 2
// while 0.05 pt stays exactly 1.
TEST(SvgToWmf, PointsToTwips) {
    EXPECT_EQ(*points_to_twips(12.5), 250);
    EXPECT_EQ(*points_to_twips(0.01), 1);
    EXPECT_EQ(*points_to_twips(0.05), 1);  // one twip stays one
    EXPECT_EQ(*points_to_twips(0.051), 2);
    // A negative length is raised to one twip here and is no error; the refusal of negative
    // canvases seen in CanvasExtent comes from svg_to_wmf itself.
    EXPECT_EQ(*points_to_twips(-5), 1);  // never below one twip
    EXPECT_EQ(*points_to_twips(1600), 32000);
    // 1600.001 pt is 32000.02 twips, which rounds up past the limit of 32000.
    EXPECT_FALSE(points_to_twips(1600.001).ok());
}

TEST(SvgToWmf, Shapes) {
    struct Case {
        const char* name;
        std::string body;
        // Per POLYPOLYGON: the point count of each polygon.
        std::vector<std::vector<std::uint16_t>> polygons;
        // 1 is the alternate (even-odd) rule and 2 the winding rule. There is one entry for each
        // drawn shape, even when the mode does not change.
        std::vector<std::uint16_t> fill_modes;  // SETPOLYFILLMODE per shape
    };
    // Point counts show what was dropped or cut. A repeated start point is removed, and a filled
    // line without area leaves no record. The stroke of a closed square gives two rings of four
    // points in one record. In the nested viewport the triangle (0,0), (8,0), (0,8) is cut at x =
    // 4, which leaves (0,0), (4,0), (4,4), (0,8).
    const Case cases[] = {
        {"a triangle", R"~(<path d="M1 1L9 1L1 9Z"/>)~", {{3}}, {2}},
        {"its start repeated before the close", R"~(<path d="M1 1L9 1L1 9L1 1Z"/>)~", {{3}}, {2}},
        {"a fill-only two-point line adds nothing", R"~(<path d="M1 1L9 9"/><path d="M1 1L9 1L1 9Z"/>)~", {{3}}, {2}},
        {"even-odd stays even-odd", R"~(<path fill-rule="evenodd" d="M1 1H9V9H1Z M3 3H7V7H3Z"/>)~", {{4, 4}}, {1}},
        {"a stroke alone is one filled outline",
         R"~(<path d="M1 5H9" fill="none" stroke="#00f" stroke-width="1"/>)~",
         {{4}},
         {2}},
        {"fill and stroke: the fill first",
         R"~(<path d="M2 2H8V8H2Z" fill="red" stroke="blue"/>)~",
         {{4}, {4, 4}},
         {2, 2}},
        {"invisible paths are skipped",
         R"~(<path visibility="hidden" d="M1 1L9 1L1 9Z"/><path d="M1 1L9 1L1 9Z"/>)~",
         {{3}},
         {2}},
        {"paths without paint are skipped",
         R"~(<path fill="none" d="M1 1L9 1L1 9Z"/><path d="M1 1L9 1L1 9Z"/>)~",
         {{3}},
         {2}},
        // A stretched bar: a glyph scaled past a nested viewport that cuts
        // it to length; the triangle's tip is cut off into a quadrilateral.
        {"a nested viewport cuts what overflows it",
         R"~(<svg x="1" y="1" width="4" height="8"><path d="M0 0L8 0L0 8Z"/></svg>)~",
         {{4}},
         {2}},
        {"what lies wholly outside a viewport is left out",
         R"~(<svg width="2" height="2"><path d="M5 5H9V9H5Z"/></svg><path d="M1 1L9 1L1 9Z"/>)~",
         {{3}},
         {2}},
        {"a viewport whose overflow is visible cuts nothing",
         R"~(<svg width="2" height="2" overflow="visible"><path d="M1 1L9 1L1 9Z"/></svg>)~",
         {{3}},
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wmf = svg_to_wmf(picture(c.body));
        ASSERT_TRUE(wmf.ok()) << wmf.error().display();
        const auto records = records_of(*wmf);
        std::vector<std::vector<std::uint16_t>> polygons;
        // The parameters of a POLYPOLYGON are the number of polygons, then one point count for
        // each, then the coordinates. The slice taken here is the counts alone.
        for (const auto* r : of(records, kWmfPolyPolygon))
            polygons.emplace_back(r->params.begin() + 1, r->params.begin() + 1 + r->params[0]);
        EXPECT_EQ(polygons, c.polygons);
        std::vector<std::uint16_t> modes;
        for (const auto* r : of(records, kWmfSetPolyFillMode)) modes.push_back(r->params[0]);
        EXPECT_EQ(modes, c.fill_modes);
        EXPECT_TRUE(reads_back_with_wmf2svg(*wmf));
    }
}

// The path covers x 0 to 1 and y -2 to 10 inside a viewport placed at (2,1). On the canvas that is
// x 2 to 3 and y -1 to 11, and the viewport's height of 4 cuts y to 1 to 5. The width is not cut.
TEST(SvgToWmf, NestedViewportCutsTheInkToItsRectangle) {
    // A bar glyph drawn 8 units tall in a viewport 4 units tall, as MathJax
    // cuts the extender of a stretched delimiter: only 1..5 is drawn.
    auto wmf = svg_to_wmf(picture(R"~(<svg x="2" y="1" width="2" height="4"><path d="M0 -2H1V10H0Z"/></svg>)~"));
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    auto extent = wmf_ink_extent(*wmf);
    // Two checks in one: the measurement has to succeed, and it has to have found ink, before the
    // inner value may be read.
    ASSERT_TRUE(extent.ok() && *extent);
    EXPECT_EQ((*extent)->min_x, 40);   // 2 pt
    EXPECT_EQ((*extent)->max_x, 60);   // 3 pt
    EXPECT_EQ((*extent)->min_y, 20);   // 1 pt
    EXPECT_EQ((*extent)->max_y, 100);  // 5 pt
}

// A path with fill and stroke becomes two filled shapes, each with its own brush. Red is drawn
// first yet sits in slot 2, so the slots do not follow the order of drawing; the colour has to be
// looked up by slot.
TEST(SvgToWmf, StrokeTakesTheStrokeColour) {
    auto wmf = svg_to_wmf(picture(R"~(<path d="M2 2H8V8H2Z" fill="#ff0000" stroke="#000000"/>)~"));
    ASSERT_TRUE(wmf.ok());
    const auto records = records_of(*wmf);
    const auto selects = of(records, kWmfSelectObject);
    ASSERT_EQ(selects.size(), 3u);        // the pen, then one brush per shape
    EXPECT_EQ(selects[1]->params[0], 2);  // red fill: the second brush
    EXPECT_EQ(selects[2]->params[0], 1);  // black stroke: the first
}

// The messages are compared in full, so they are part of the contract. The pictures all leave
// allow_empty false, which makes a picture with nothing to draw an error.
TEST(SvgToWmf, Refusals) {
    struct Case {
        const char* name;
        FormulaSvg picture;
        std::string error;
    };
    // A path that leaves no polygon gives the same message as no path at all. Opacity 0.999 is
    // already refused, so there is no tolerance below full opacity. In the last case 9000 units
    // times 20 is 180000 twips, far over 16 bits, and the message prints the value as computed, so
    // a change in the arithmetic would show in its digits.
    const Case cases[] = {
        {"no paths", picture(""), "generated SVG contains no supported vector paths"},
        {"only degenerate paths", picture(R"~(<path d="M1 1L9 9"/>)~"),
         "generated SVG contains no supported vector paths"},
        {"a nearly opaque fill", picture(R"~(<path fill-opacity="0.999" d="M1 1L9 1L1 9Z"/>)~"),
         "transparent SVG paint is outside the formula WMF subset"},
        {"a transparent stroke", picture(R"~(<path stroke="#000" stroke-opacity="0.5" d="M1 1L9 1"/>)~"),
         "transparent SVG paint is outside the formula WMF subset"},
        {"a gradient", picture(R"~(<linearGradient id="g"/><path fill="url(#g)" d="M1 1L9 1L1 9Z"/>)~"),
         "SVG gradients and patterns are outside the formula WMF subset"},
        {"a pattern stroke", picture(R"~(<pattern id="p"/><path fill="none" stroke="url(#p)" d="M1 1L9 1"/>)~"),
         "SVG gradients and patterns are outside the formula WMF subset"},
        {"a half-transparent group", picture(R"~(<g opacity="0.5"><path d="M1 1L9 1L1 9Z"/></g>)~"),
         "SVG groups with clipping, masks, filters, or opacity are outside the formula WMF subset"},
        {"a clipped group", picture(R"~(<clipPath id="c"/><g clip-path="url(#c)"/>)~"),
         "SVG groups with clipping, masks, filters, or opacity are outside the formula WMF subset"},
        {"an image", picture(R"~(<image width="1" height="1" href="x.png"/>)~"),
         "SVG images are outside the formula WMF subset"},
        {"text", picture("<text>x</text>"), "SVG text must be outlined before WMF conversion"},
        {"the first offender decides", picture(R"~(<text>x</text><image width="1" height="1"/>)~"),
         "SVG text must be outlined before WMF conversion"},
        {"a zero-length butt-capped stroke", picture(R"~(<path fill="none" stroke="#000" d="M1 1L1 1"/>)~"),
         "failed to outline an SVG formula stroke"},
        {"unreadable SVG", FormulaSvg{"<svg", "layout-depth", 10, 10, 0, false},
         "failed to parse generated SVG: XML error at line 1: unclosed token"},
        {"an empty viewport",
         FormulaSvg{
             R"~(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="10"><path d="M1 1L9 1L1 9Z"/></svg>)~",
             "layout-depth", 10, 10, 0, false},
         "generated SVG has an empty viewport"},
        {"a coordinate beyond the metafile's range", picture(R"~(<path d="M1 1L9 1L1 9000Z"/>)~"),
         "SVG coordinate 180000.00429153454 exceeds the WMF range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wmf = svg_to_wmf(c.picture);
        ASSERT_FALSE(wmf.ok());
        EXPECT_EQ(wmf.error().message(), c.error);
    }
}

TEST(SvgToWmf, EmptyPictureWhenAllowed) {
    auto wmf = svg_to_wmf(picture("", 4, 6, true));
    ASSERT_TRUE(wmf.ok()) << wmf.error().display();
    // 22 bytes of placeable header and 38 words of metafile: 9 for the header, 4 + 5 + 5 for
    // mapping mode, origin and extent, 8 + 4 for the null pen and its selection, and 3 for the end
    // record. No brush is created.
    EXPECT_EQ(wmf->size(), 98u);
    EXPECT_EQ(u16_at(*wmf, 10), 80);
    EXPECT_EQ(u16_at(*wmf, 12), 120);
    EXPECT_TRUE(reads_back_with_wmf2svg(*wmf));
}

// A canvas that grows: the tree read once and the paddings taken over it
// give the metafile of each padded text read anew, fractional paddings,
// strokes, nested viewports, references and clipping included.
TEST(SvgToWmf, PaddingsOverTheTreeReadOnceGiveTheTextsOwnBytes) {
    // The `use` refers to a path that lies inside the nested viewport, so the same outline is
    // drawn once clipped and once free, and inherited paint and stroke width have to reach it both
    // ways.
    const std::string body =
        R"~(<g fill="#203040" stroke-width="0.3"><path d="M1.1 1.3C2 4 3 0.5 4.7 2.9Z" stroke="#000"/>)~"
        R"~(<svg x="2" y="1" width="3" height="2" viewBox="0 0 6 4"><path id="p" d="M0 -2H7V10H0Z"/></svg>)~"
        R"~(<use xlink:href="#p" x="0.37" y="1.9"/><rect x="0.2" y="6" width="5.3" height="0.07"/></g>)~";
    auto wrapped = wrap_formula_svg(picture(body, 9.5, 7.25).svg, 9.5, 7.25, 0.125, 0.375);
    ASSERT_TRUE(wrapped.ok());
    FormulaSvg canvas{*wrapped, "layout-depth", 9.5, 7.25, 1.5, false};
    // Parsed before the first padding and not again. The paddings below rewrite canvas.svg, while
    // the tree keeps the content as it was here.
    auto tree = SvgTree::parse(canvas.svg);
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    ASSERT_TRUE(tree->wrappable(0));
    std::vector<SvgCanvasWrap> wraps;
    // The first two numbers are the offset of the old picture in the new canvas and go into the
    // wrap directly; the other two reach the wrap only through the new canvas size. The paddings
    // add up: the last round draws through three wraps.
    const double paddings[][4] = {{0, 0, 0, 0}, {0.05, 0.1, 0.35, 0}, {0, 0.3333, 0.0001, 0.25}, {1.5, 0, 0, 0.7}};
    for (const auto& p : paddings) {
        if (p[0] + p[1] + p[2] + p[3] > 0) {
            // Padding comes first because it updates width_pt and height_pt, and the wrap made
            // next has to record the new size.
            ASSERT_TRUE(pad_svg_canvas(canvas, p[0], p[1], p[2], p[3]).ok());
            wraps.push_back(formula_canvas_wrap(canvas.width_pt, canvas.height_pt, p[0], p[1]));
        }
        ASSERT_TRUE(tree->wrappable(wraps.size()));
        auto from_text = svg_to_wmf(canvas);
        auto from_tree = svg_to_wmf(canvas, *tree, wraps);
        ASSERT_TRUE(from_text.ok()) << from_text.error().display();
        ASSERT_TRUE(from_tree.ok()) << from_tree.error().display();
        EXPECT_EQ(*from_tree, *from_text) << wraps.size() << " paddings";
    }

    // A text wrap_formula_svg did not write is read as it stands, never
    // wrapped: the next wrap would not keep its root's content alone.
    for (const std::string& other :
         {picture(R"~(<path d="M1 1h2v2h-2z"/>)~").svg, *wrapped + "\n",
          std::string(kFormulaCanvasStart) + R"~(0 0 1 1" width="1pt" height="1pt" )~" + R"~(x="a>b"><g/></svg>)~"}) {
        // These texts are valid SVG, and only wrapping is refused: the first is a plain picture,
        // the second has a newline after its end, and the third starts like a canvas but has a '>'
        // inside an attribute value.
        auto plain = SvgTree::parse(other);
        ASSERT_TRUE(plain.ok()) << other;
        EXPECT_FALSE(plain->wrappable(1)) << other;
    }
}

// A layout engine's picture read once with parse_frame: wrapped into its
// canvas and padded after, the tree gives the metafile of each wrapped text
// read anew. A root that the wrap would not re-root as it reads is never
// wrapped over the tree.
TEST(SvgToWmf, EngineFramesReadOnceGiveTheWrappedTextsOwnBytes) {
    const std::string body =
        R"~(<g class="typst-group"><g transform="matrix(1 0 0 -1 0.5 7.9)"><use xlink:href="#g1" x="0" y="0" )~"
        R"~(fill="#000000"/></g><path d="M1 6.5h5" stroke="#102030" stroke-width="0.4" fill="none"/></g>)~"
        R"~(<defs><symbol id="g1" overflow="visible"><path d="M0 0C1 3 2 -1 3.3 2.2Z"/></symbol></defs>)~";
    // The h5 prefix is declared here but not used in `body`. One case below adds an element that
    // does use it, and that alone makes the tree unfit for wrapping.
    const std::string engine_root =
        R"~(<svg class="typst-doc" viewBox="0 0 8.25 9.5" width="8.25pt" height="9.5pt" )~"
        R"~(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
        R"~(xmlns:h5="http://www.w3.org/1999/xhtml">)~";
    struct Case {
        const char* name;
        std::string text;
        bool wrappable;
    };
    // The refused texts differ from the accepted ones in the root tag, in what stands before or
    // after the root, or in content that needs a declaration made only on the root. White space
    // around the content and single quotes do no harm.
    const Case cases[] = {
        {"engine root", engine_root + body + "</svg>", true},
        {"white space after the root", engine_root + "\n" + body + "</svg>\n  ", true},
        {"single quotes, no xlink",
         R"~(<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 8 9'>)~"
         R"~(<path d="M1 1h3v3z"/></svg>)~",
         true},
        {"a canvas", picture(R"~(<path d="M1 1h3v3z"/>)~").svg, true},
        {"root with an id",
         R"~(<svg id="r" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~" + body +
             "</svg>",
         false},
        {"declared prefix in use", engine_root + body + R"~(<h5:div/></svg>)~", false},
        {"no default namespace", R"~(<svg xmlns:xlink="http://www.w3.org/1999/xlink">)~" + body + "</svg>", false},
        {"xlink bound elsewhere",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="urn:other">)~" + body + "</svg>", false},
        {"'>' in a value",
         R"~(<svg xmlns="http://www.w3.org/2000/svg" data-x="a>b" xmlns:xlink="http://www.w3.org/1999/xlink">)~" +
             body + "</svg>",
         false},
        {"declaration first", "<?xml version=\"1.0\"?>" + engine_root + body + "</svg>", false},
        {"comment after the root", engine_root + body + "</svg><!-- </svg> -->", false},
        {"prefixed root", R"~(<s:svg xmlns:s="http://www.w3.org/2000/svg"><s:path d="M1 1h3v3z"/></s:svg>)~", false},
    };
    for (const Case& c : cases) {
        auto tree = SvgTree::parse_frame(c.text);
        ASSERT_TRUE(tree.ok()) << c.name << ": " << tree.error().display();
        EXPECT_EQ(tree->wrappable(1), c.wrappable) << c.name;
        // A refused tree is still a readable one; it only cannot be combined with wraps, so the
        // comparison of bytes ends here for it.
        if (!c.wrappable) continue;
        auto wrapped = wrap_formula_svg(c.text, 9, 11, 0.375, 1.25);
        ASSERT_TRUE(wrapped.ok()) << c.name;
        FormulaSvg canvas{*wrapped, "frame-baseline+ink-bounds", 9, 11, 2, false};
        // The tree was read from the text before wrapping, so the list starts with the wrap that
        // canvas.svg already contains. In the test above the tree was read from the wrapped text
        // and the list started empty.
        std::vector<SvgCanvasWrap> wraps{formula_canvas_wrap(9, 11, 0.375, 1.25)};
        // The first element names its type because the type of the list cannot be deduced from
        // bare braces. Its zeros compare the wrapped but unpadded canvas.
        for (const auto& p : {std::array<double, 4>{0, 0, 0, 0}, {0.05, 0.3333, 0.35, 0}, {0, 0, 0, 0.25}}) {
            if (p[0] + p[1] + p[2] + p[3] > 0) {
                ASSERT_TRUE(pad_svg_canvas(canvas, p[0], p[1], p[2], p[3]).ok());
                wraps.push_back(formula_canvas_wrap(canvas.width_pt, canvas.height_pt, p[0], p[1]));
            }
            auto from_text = svg_to_wmf(canvas);
            auto from_tree = svg_to_wmf(canvas, *tree, wraps);
            ASSERT_TRUE(from_text.ok()) << c.name << ": " << from_text.error().display();
            ASSERT_TRUE(from_tree.ok()) << c.name << ": " << from_tree.error().display();
            EXPECT_EQ(*from_tree, *from_text) << c.name << ", " << wraps.size() << " wraps";
        }
    }
    // The canvas rule of parse is unchanged: an engine's root is read as it
    // stands there.
    auto plain = SvgTree::parse(cases[0].text);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->wrappable(1));
}

// The formula helper sends the engine's picture without the line breaks and
// indentation between its tags; the reader takes both texts for one
// picture: the same ink, the same canvas rules, the same metafile.
TEST(SvgToWmf, IndentationBetweenTagsChangesNoByte) {
    const std::string compact =
        R"~(<svg class="typst-doc" viewBox="0 0 8.25 9.5" width="8.25pt" height="9.5pt" )~"
        R"~(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)~"
        R"~(<g><g class="typst-group" data-typst-label="latex2wmf-formula"><g transform="matrix(1 0 0 -1 0.5 7.9)">)~"
        R"~(<use xlink:href="#g1" x="0" y="0" fill="#000000"/></g><path d="M1 6.5h5" stroke="#102030" )~"
        R"~(stroke-width="0.4" fill="none"/></g></g><defs id="glyph"><symbol id="g1" overflow="visible">)~"
        R"~(<path d="M0 0C1 3 2 -1 3.3 2.2Z"/></symbol></defs></svg>)~";
    // As the engine writes it: every tag on a line of its own, indented.
    std::string indented;
    int depth = 0;
    // Takes the text up to the next '>' as one tag. This works because `compact` has no text
    // between tags, no '>' inside a value, and ends with '>'. Without that last '>' find would
    // return npos, `end` would become 0 and the loop would start over.
    for (std::size_t at = 0; at < compact.size();) {
        const std::size_t end = compact.find('>', at) + 1;
        const std::string tag = compact.substr(at, end - at);
        // A closing tag steps back before it is written, so it lines up with its opening tag; an
        // opening tag raises the depth only after it is written, and a self-closing one leaves it
        // alone.
        if (tag.starts_with("</")) --depth;
        if (!indented.empty()) {
            indented += '\n';
            indented.append(4 * static_cast<std::size_t>(depth), ' ');
        }
        indented += tag;
        if (!tag.starts_with("</") && !tag.ends_with("/>")) ++depth;
        at = end;
    }
    // Makes sure the loop really indented: a tag at depth 2 stands after a newline and eight
    // spaces. Otherwise the test could compare two equal texts.
    ASSERT_NE(indented.find(">\n        <"), std::string::npos);
    auto ink = measure_ink_bounds(compact, 8.25, 9.5), ink_indented = measure_ink_bounds(indented, 8.25, 9.5);
    ASSERT_TRUE(ink.ok() && ink_indented.ok() && ink->has_value() && ink_indented->has_value());
    // The bounds are compared exactly and not within a tolerance, since both texts should lead to
    // the same arithmetic.
    EXPECT_EQ(std::tie((*ink)->left, (*ink)->top, (*ink)->right, (*ink)->bottom),
              std::tie((*ink_indented)->left, (*ink_indented)->top, (*ink_indented)->right, (*ink_indented)->bottom));
    std::optional<Bytes> first;
    // `compact` is const and `indented` is not, so their addresses have different types; the cast
    // gives the list a single type.
    for (const std::string* text : {&compact, static_cast<const std::string*>(&indented)}) {
        auto tree = SvgTree::parse_frame(*text);
        ASSERT_TRUE(tree.ok()) << tree.error().display();
        EXPECT_TRUE(tree->wrappable(1));
        auto wrapped = wrap_formula_svg(*text, 9, 11, 0.375, 1.25);
        ASSERT_TRUE(wrapped.ok());
        FormulaSvg canvas{*wrapped, "frame-baseline+ink-bounds", 9, 11, 2, false};
        ASSERT_TRUE(pad_svg_canvas(canvas, 0.05, 0.3333, 0.35, 0.25).ok());
        // The canvas has already been padded, so the first wrap has to name its size as 9 by 11,
        // while the second reads the padded size from the canvas.
        const std::vector<SvgCanvasWrap> wraps{formula_canvas_wrap(9, 11, 0.375, 1.25),
                                               formula_canvas_wrap(canvas.width_pt, canvas.height_pt, 0.05, 0.3333)};
        auto from_text = svg_to_wmf(canvas);
        auto from_tree = svg_to_wmf(canvas, *tree, wraps);
        ASSERT_TRUE(from_text.ok() && from_tree.ok());
        EXPECT_EQ(*from_tree, *from_text);
        // The first round stores the bytes of the compact text, and the second compares those of
        // the indented text with them.
        if (!first) first = *from_text;
        EXPECT_EQ(*from_text, *first);
    }
}

}  // namespace
}  // namespace dorvel::wmf
