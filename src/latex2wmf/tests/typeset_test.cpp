// The typesetting path's own steps, without the engine: the canvas of a
// formula frame and its ink, the strut fallback, the order of the failure
// checks, ink measurement, font files and the engine cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "dorvel/latex2wmf/svg_to_wmf.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "dorvel/testing/files.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::wmf {
namespace {

namespace fs = std::filesystem;

// `size` holds the width and the height together: its default closes the width attribute, opens
// the height one and leaves the last quote to the function. A caller that passes its own size has
// to keep this form, as in 10pt" height="8pt.
std::string svg_with(std::string_view body, std::string_view view = "0 0 20 10",
                     std::string_view size = "20pt\" height=\"10pt") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + std::string(view) + "\" width=\"" +
           std::string(size) + "\">" + std::string(body) + "</svg>";
}

TEST(InkCanvas, FrameWiderThanItsInkIsCentredOnTheGrid) {
    // A box 10.2 pt wide whose ink lies inside it: W = 10.5, the surplus
    // split evenly; ascent and descent rounded up apart.
    auto picture = ink_canvas(svg_with(""), {10.2, 8.0, 7.2}, {0.5, 1.0, 9.0, 8.1});
    ASSERT_TRUE(picture.ok()) << picture.error().display();
    // Sizes are rounded up to half points, 10.2 to 10.5. Halves are exact in binary, so equality
    // is a fair check here.
    EXPECT_EQ(picture->width_pt, 10.5);
    // The descent is measured from the baseline at 7.2 to the lower of frame and ink: the ink ends
    // at 8.1, which gives 0.9, and the frame at 8.0, which gives 0.8.
    EXPECT_EQ(picture->height_pt, 7.5 + 1.0);  // ascent ceil(7.2), descent ceil(0.9)
    EXPECT_EQ(picture->baseline_from_bottom_pt, 1.0);
    EXPECT_EQ(picture->baseline_source, "frame-baseline+ink-bounds");
    EXPECT_FALSE(picture->allow_empty);
    // The shift is (10.5 - 10.2) / 2. Only its first digits are searched for, because 10.2 has no
    // exact binary form and more decimals may follow.
    EXPECT_NE(picture->svg.find("<g transform=\"translate(0.15"), std::string::npos) << picture->svg;
}

// The ink runs from -0.4 to 6.0, so it is 6.4 wide and needs a canvas of 6.5. The baseline lies on
// the frame's lower edge, so the whole descent, 9.2 - 8, comes from the ink.
TEST(InkCanvas, InkBeyondTheFrameWidensTheCanvas) {
    // A tall accent rises 2.3 pt above the frame, a descender falls 1.2 pt
    // below it, and the ink starts 0.4 pt left of it.
    auto picture = ink_canvas(svg_with(""), {6.0, 8.0, 8.0}, {-0.4, -2.3, 6.0, 9.2});
    ASSERT_TRUE(picture.ok()) << picture.error().display();
    EXPECT_EQ(picture->width_pt, 6.5);
    EXPECT_EQ(picture->height_pt - picture->baseline_from_bottom_pt, 10.5);  // ceil(8 + 2.3)
    EXPECT_EQ(picture->baseline_from_bottom_pt, 1.5);                        // ceil(1.2)
    // dx = (6.5 - 6.4) / 2 + 0.4, dy = 10.5 - 8
    const auto at = picture->svg.find("<g transform=\"translate(0.4");
    // The position has to be valid, since the next search starts from it; that way the vertical
    // shift is looked for after this transform and not somewhere before it.
    ASSERT_NE(at, std::string::npos) << picture->svg;
    EXPECT_NE(picture->svg.find(" 2.5)\">", at), std::string::npos) << picture->svg;
}

// The width comes from the first argument, since the strut itself has none: 7.3 becomes 7.5. From
// the strut come the ascent, 8.2 rounded to 8.5, and the descent, 10.1 - 8.2 = 1.9 rounded to 2.0,
// together 10.5.
TEST(StrutBaseline, EmptyCanvasAroundTheStrutsBaseline) {
    auto picture = strut_baseline(7.3, {0, 10.1, 8.2});
    ASSERT_TRUE(picture.ok()) << picture.error().display();
    EXPECT_EQ(
        picture->svg,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 7.5 10.5\" width=\"7.5pt\" height=\"10.5pt\"></svg>");
    EXPECT_EQ(picture->baseline_from_bottom_pt, 2.0);
    EXPECT_EQ(picture->baseline_source, "font-strut-baseline");
    EXPECT_TRUE(picture->allow_empty);
    // A strut is unusable both without a baseline and with a height of zero, even if a baseline is
    // given.
    for (const EngineFrame& bad : {EngineFrame{0, 10, std::nullopt}, EngineFrame{0, 0, 0.0}}) {
        auto refused = strut_baseline(7.3, bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), "Typesetting engine fallback strut does not expose usable font metrics");
    }
}

// A compilation that passes the checks: one page, a labelled frame with a baseline, and a strut
// with ascent 8 and descent 2. It is returned by value, so each test breaks one field of its own
// copy.
TypesetCompilation laid_out(std::string svg, EngineFrame frame = {10, 8, 8.0}) {
    TypesetCompilation c;
    c.pages = 1;
    c.formula = frame;
    c.strut = EngineFrame{0, 10, 8.0};
    c.svg = std::move(svg);
    return c;
}

TEST(FinishTypesetFormula, ChecksInOrder) {
    // The picture has real ink, so the failures below come from the changed fields and not from an
    // empty drawing.
    const std::string ink = svg_with("<path d=\"M2 2h6v6h-6z\"/>", "0 0 10 8", "10pt\" height=\"8pt");
    struct Case {
        const char* name;
        TypesetCompilation compiled;
        const char* error;
    };
    // Two faults at once, to fix their order: the warning about the math family is reported
    // although the compiler failed too. The warning about simsun stands first in the list but does
    // not concern the configured font, so it is passed over.
    TypesetCompilation missing_font = laid_out(ink);
    missing_font.warnings = {{"warning", "unknown font family: simsun", "/main.typ"},
                             {"warning", "unknown font family: fancy math", "/main.typ"}};
    missing_font.errors = std::vector<EngineDiagnostic>{{"error", "unclosed delimiter", "/main.typ"}};
    // The configured name here is Song, and "stsong" contains it without regard to case. A match
    // on part of the name is enough to report the font as missing.
    TypesetCompilation fallback_substring = laid_out(ink);
    fallback_substring.warnings = {{"warning", "unknown font family: stsong", "/main.typ"}};
    // A warning about a font that was not configured does not stop the check, so the compiler's
    // error is reported, with the warning quoted behind it.
    TypesetCompilation failed = laid_out(ink);
    failed.warnings = {{"warning", "unknown font family: simsun", "/main.typ"}};
    failed.errors = std::vector<EngineDiagnostic>{{"error", "unclosed delimiter", "/main.typ"}};
    TypesetCompilation two_pages = laid_out(ink);
    two_pages.pages = 2;
    TypesetCompilation unlabelled = laid_out(ink);
    unlabelled.formula.reset();
    TypesetCompilation no_baseline = laid_out(ink, {10, 8, std::nullopt});
    TypesetCompilation empty = laid_out(ink, {0, 8, 8.0});
    // A frame with width but no height sends the check on to the strut, and that is the one
    // missing here. Without a width, as in `empty`, the strut is not asked for.
    TypesetCompilation flat_without_strut = laid_out(ink, {10, 0, 0.0});
    flat_without_strut.strut.reset();
    const Case cases[] = {
        {"a warning about the math family, before the compiler's failure", missing_font,
         "Typesetting engine math font Fancy Math is not installed: unknown font family: fancy math"},
        {"a fallback family holding the configured name", fallback_substring,
         "Typesetting engine math font Song is not installed: unknown font family: stsong"},
        {"compilation failure with its warnings", failed,
         "typesetting engine compilation failed: unclosed delimiter; warnings=[SourceDiagnostic { severity: "
         "Warning, span: \"/main.typ\", message: \"unknown font family: simsun\", trace: [], hints: [] }]"},
        {"two pages", two_pages, "Typesetting engine formula compilation produced 2 pages instead of one"},
        {"formula box not found", unlabelled, "Typesetting engine formula frame label was not preserved during layout"},
        {"frame without baseline", no_baseline, "Typesetting engine formula frame does not expose a layout baseline"},
        {"frame without width", empty, "Typesetting engine produced an empty formula frame"},
        {"no height and no strut", flat_without_strut,
         "Typesetting engine fallback strut label was not preserved during layout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The font is chosen by the case's name: the fallback case needs Song, the others Fancy
        // Math. Renaming that case would change its font and so its result.
        const bool song = std::string_view(c.name).find("fallback family") != std::string_view::npos;
        auto r = finish_typeset_formula(c.compiled, song ? "Song" : "Fancy Math", "New Computer Modern Math");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST(FinishTypesetFormula, InkOrStrut) {
    auto inked =
        finish_typeset_formula(laid_out(svg_with("<path d=\"M2 2h6v6h-6z\"/>", "0 0 10 8", "10pt\" height=\"8pt")),
                               "XITS Math", "New Computer Modern Math");
    ASSERT_TRUE(inked.ok()) << inked.error().display();
    EXPECT_EQ(inked->baseline_source, "frame-baseline+ink-bounds");
    // Width but no ink (only spacing): the strut's empty canvas.
    auto blank = finish_typeset_formula(laid_out(svg_with("<g></g>")), "XITS Math", "New Computer Modern Math");
    ASSERT_TRUE(blank.ok()) << blank.error().display();
    EXPECT_EQ(blank->baseline_source, "font-strut-baseline");
    // The strut has no width, so this is the frame's own 10 pt, already on the half-point grid.
    // Spacing keeps its width although nothing is drawn.
    EXPECT_EQ(blank->width_pt, 10.0);
    EXPECT_TRUE(blank->allow_empty);
}

// The engine's text is read once: the picture carries the tree with the
// ink canvas's wrap, and every drawing over it, before and after paddings
// and through the whole preview (edge clearance, grid, baseline), gives the
// bytes of reading the picture's text anew.
TEST(FinishTypesetFormula, DrawsFromTheEnginesTextReadOnce) {
    // Ink a hair from the frame's edges, so the preview pads its canvas.
    const std::string frame =
        R"~(<svg class="typst-doc" viewBox="0 0 10.3 8.1" width="10.3pt" height="8.1pt" )~"
        R"~(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
        R"~(xmlns:h5="http://www.w3.org/1999/xhtml"><g><g transform="matrix(1 0 0 -1 0 8.1)">)~"
        R"~(<use xlink:href="#g" x="0" y="0" fill="#000000"/></g><path d="M0.01 4.2H10.29" stroke="#000000" )~"
        R"~(stroke-width="0.3"/></g><defs><symbol id="g" overflow="visible">)~"
        R"~(<path d="M0.02 0.01C3 9 6 -1 10.28 8.09Z"/></symbol></defs></svg>)~";
    // The same drawing with two baselines: one inside the frame, 1.9 pt above its lower edge, and
    // one on that edge, so that the canvas is built both with and without a descent of the frame.
    for (const EngineFrame& box : {EngineFrame{10.3, 8.1, 6.2}, EngineFrame{10.3, 8.1, 8.1}}) {
        auto picture = finish_typeset_formula(laid_out(frame, box), "XITS Math", "New Computer Modern Math");
        ASSERT_TRUE(picture.ok()) << picture.error().display();
        ASSERT_NE(picture->tree, nullptr);
        // The one wrap is that of the ink canvas. The tree was read from the engine's text, before
        // it was placed in that canvas.
        ASSERT_EQ(picture->wraps.size(), 1u);
        // Round 0 draws without padding, then each round pads what the one before left, so offsets
        // add up over nested wraps.
        for (int pads = 0; pads < 3; ++pads) {
            if (pads > 0) {
                ASSERT_TRUE(pad_svg_canvas(*picture, 0.05 * pads, 0.3333, 0, 0.25).ok());
            }
            // Nothing in this test adds a wrap, so the count shows that pad_svg_canvas records one
            // itself when the picture carries a tree. A padding that changed the text alone would
            // make the two drawings differ.
            ASSERT_EQ(picture->wraps.size(), 1u + pads);
            auto from_text = svg_to_wmf(*picture);
            auto from_tree = svg_to_wmf(*picture, *picture->tree, picture->wraps);
            ASSERT_TRUE(from_text.ok()) << from_text.error().display();
            ASSERT_TRUE(from_tree.ok()) << from_tree.error().display();
            EXPECT_EQ(*from_tree, *from_text) << pads << " paddings";
        }

        // `picture` has been padded by now, so the run through latex_to_wmf starts from a new one.
        auto fresh = finish_typeset_formula(laid_out(frame, box), "XITS Math", "New Computer Modern Math");
        ASSERT_TRUE(fresh.ok());
        // Without tree and wraps the same picture has to be drawn from its text, which gives the
        // result to compare with.
        FormulaSvg text_only = *fresh;
        text_only.tree = nullptr;
        text_only.wraps.clear();
        // Stands in for the layout engine: it ignores the formula and returns the prepared
        // picture. The answer is captured by value, so each call hands out an unpadded copy,
        // whatever was done to earlier ones.
        auto engines = [](const FormulaSvg& answer) {
            FormulaLayoutEngines e;
            e.typeset = [answer](std::string_view, double, bool, const FormulaFonts&) -> Result<FormulaSvg> {
                return answer;
            };
            return e;
        };
        for (MathStyle style : {MathStyle::Inline, MathStyle::Display}) {
            const FormulaRenderOptions options{12, FormulaRenderer::TypesettingEngine, style};
            const FormulaFonts fonts{"XITS Math", "New Computer Modern Math"};
            auto with_tree = latex_to_wmf("$x$", options, fonts, engines(*fresh));
            auto from_text = latex_to_wmf("$x$", options, fonts, engines(text_only));
            ASSERT_TRUE(with_tree.ok()) << with_tree.error().display();
            ASSERT_TRUE(from_text.ok()) << from_text.error().display();
            EXPECT_EQ(with_tree->wmf_bytes, from_text->wmf_bytes);
            EXPECT_EQ(with_tree->svg_text, from_text->svg_text);
            EXPECT_EQ(with_tree->metadata_json, from_text->metadata_json);
            // Guards the comparison above: had the preview added no padding, equal bytes would say
            // nothing about wraps made on the way.
            EXPECT_GT(with_tree->width_pt, fresh->width_pt);  // the edges were cleared
        }
    }
}

TEST(MeasureInkBounds, TransformsViewportAndStrokes) {
    // The viewport is 20 x 10 user units on a 10 x 5 pt frame: points are
    // half the user units.
    auto filled = measure_ink_bounds(svg_with("<g transform=\"translate(2 1)\"><path d=\"M0 0h4v2h-4z\"/></g>"), 10, 5);
    ASSERT_TRUE(filled.ok()) << filled.error().display();
    ASSERT_TRUE(filled->has_value());
    EXPECT_NEAR((*filled)->left, 1, 1e-6);
    EXPECT_NEAR((*filled)->top, 0.5, 1e-6);
    EXPECT_NEAR((*filled)->right, 3, 1e-6);
    EXPECT_NEAR((*filled)->bottom, 1.5, 1e-6);
    // A stroke of width 2 reaches one unit beyond its line on each side.
    auto stroked =
        measure_ink_bounds(svg_with("<path d=\"M4 4h8\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\"/>"), 20, 10);
    ASSERT_TRUE(stroked.ok()) << stroked.error().display();
    ASSERT_TRUE(stroked->has_value());
    // The ends stay at 4 and 12 because butt caps, the SVG default, add no length; only the height
    // grows, one unit to each side of y = 4. Frame and viewBox have the same size here, so a unit
    // is a point.
    EXPECT_NEAR((*stroked)->left, 4, 1e-6);
    EXPECT_NEAR((*stroked)->top, 3, 1e-6);
    EXPECT_NEAR((*stroked)->right, 12, 1e-6);
    EXPECT_NEAR((*stroked)->bottom, 5, 1e-6);
    // Hidden paths and empty groups are no ink.
    auto none = measure_ink_bounds(svg_with("<g/><path d=\"M0 0h4v4z\" visibility=\"hidden\"/>"), 10, 5);
    ASSERT_TRUE(none.ok()) << none.error().display();
    // No ink is a successful measurement without a value, which callers have to tell apart from a
    // failure.
    EXPECT_FALSE(none->has_value());
}

TEST(MeasureInkBounds, Failures) {
    auto broken = measure_ink_bounds("<svg", 10, 5);
    ASSERT_FALSE(broken.ok());
    // A search from position 0 backwards is a test for a prefix. The XML reader's own message
    // follows it and is left open.
    EXPECT_EQ(broken.error().message().rfind("failed to parse generated SVG for ink bounds: ", 0), 0u);
    auto flat = measure_ink_bounds(svg_with("<path d=\"M0 0h4v4z\"/>", "0 0 20 0", "20pt\" height=\"0pt"), 10, 5);
    ASSERT_FALSE(flat.ok());
    EXPECT_EQ(flat.error().message(), "generated SVG has an empty viewport while measuring ink");
}

// ---- font files ----

void put_u16(std::string& s, std::size_t at, std::uint16_t v) {
    // Font files store numbers with the high byte first. The string has to be long enough already,
    // since bytes are overwritten and not appended.
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}
void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    put_u16(s, at, static_cast<std::uint16_t>(v >> 16));
    put_u16(s, at + 2, static_cast<std::uint16_t>(v));
}

// A face with the tables a face must have (head, maxp, a name table naming
// the family in UTF-16) and optionally a MATH table, its offsets counted from
// `base`, the face's place in the file.
std::string face_bytes(std::string_view family, bool math, std::size_t base) {
    // The MATH table comes last in the lists below, so leaving it out is only a matter of a
    // shorter loop.
    const std::size_t tables = math ? 4 : 3;
    std::string name(6 + 12, '\0');
    put_u16(name, 2, 1);
    // The text starts at byte 18, after a header of 6 bytes and a single record of 12. A second
    // record would move it.
    put_u16(name, 4, 18);
    put_u16(name, 6, 3);        // Windows
    put_u16(name, 8, 1);        // Unicode BMP
    put_u16(name, 10, 0x0409);  // English
    put_u16(name, 12, 1);       // family
    // The length counts bytes, and UTF-16 needs two for each of these characters.
    put_u16(name, 14, static_cast<std::uint16_t>(family.size() * 2));
    // A zero byte before each character is big-endian UTF-16, which holds for ASCII names only.
    for (char c : family) name += std::string{'\0', c};
    std::string face(12 + 16 * tables, '\0');
    put_u32(face, 0, 0x00010000);
    put_u16(face, 4, static_cast<std::uint16_t>(tables));
    const std::string payloads[] = {std::string(54, '\0'), std::string(6, '\0'), name, std::string(10, '\0')};
    // In the order of `payloads`; the loop pairs them by index.
    const std::uint32_t tags[] = {0x68656164, 0x6D617870, 0x6E616D65, 0x4D415448};
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t rec = 12 + 16 * i;
        put_u32(face, rec, tags[i]);
        // The offset is taken before the table is appended, so it is where the table will start.
        // With a base of 16 and four tables the directory ends at 76, and the first table lies at
        // 92 in the file. The checksum field between tag and offset stays zero.
        put_u32(face, rec + 8, static_cast<std::uint32_t>(base + face.size()));
        put_u32(face, rec + 12, static_cast<std::uint32_t>(payloads[i].size()));
        face += payloads[i];
    }
    return face;
}

TEST(FontFaces, FilesAndCollections) {
    const auto xits = testing::read_file(fs::path(DORVEL_MATH_FONT_DIR) / "XITSMath-Regular.otf");
    auto faces = parse_font_faces(xits);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].family, "XITS Math");
    EXPECT_TRUE(faces[0].has_math_table);

    // A collection of a text face and a math face; a third entry points
    // nowhere and is skipped.
    std::string ttc(12 + 4 * 3, '\0');
    ttc.replace(0, 4, "ttcf");
    // The count of faces stands at byte 8, and one 32-bit offset for each follows from byte 12, so
    // the header of three faces is 24 bytes long.
    put_u32(ttc, 8, 3);
    // The offset has to be noted before the face is appended, and the same size goes to face_bytes
    // as its base, because tables in a collection are addressed from the start of the file.
    put_u32(ttc, 12, static_cast<std::uint32_t>(ttc.size()));
    ttc += face_bytes("Text Serif", false, ttc.size());
    put_u32(ttc, 16, static_cast<std::uint32_t>(ttc.size()));
    ttc += face_bytes("Collected Math", true, ttc.size());
    // An offset far beyond the end. The bad entry costs only itself; the two faces before it are
    // still returned.
    put_u32(ttc, 20, 0xFFFFFF00);
    faces = parse_font_faces(ttc);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].family, "Text Serif");
    EXPECT_FALSE(faces[0].has_math_table);
    EXPECT_EQ(faces[1].family, "Collected Math");
    EXPECT_TRUE(faces[1].has_math_table);

    EXPECT_TRUE(parse_font_faces("not a font at all").empty());
    // A real font cut short gives an empty list, the same answer as text that is no font.
    EXPECT_TRUE(parse_font_faces(std::string_view(xits).substr(0, 200)).empty());
}

TEST(LoadMathFont, FamilyNamesAndFiles) {
    testing::TempDir dir("dorvel-fonts-");
    // Twelve bytes of header and one offset, so the face starts at 16, the number used for both
    // its offset and its base.
    std::string ttc(16, '\0');
    ttc.replace(0, 4, "ttcf");
    put_u32(ttc, 8, 1);
    put_u32(ttc, 12, 16);
    ttc += face_bytes("Collected Math", true, 16);
    dir.write("collection.ttc", ttc);
    dir.write("text.ttf", face_bytes("Plain Serif", false, 0));

    std::string lines;
    MathFontCache fonts([&](const std::string& line) { lines += line + "\n"; });
    // A name that is no path is taken as an installed family: the blanks around it are removed, no
    // file is read and file_data stays null.
    auto family = fonts.load("  Fancy Math  ");
    auto collected = fonts.load((dir / "collection.ttc").native());
    auto again = fonts.load((dir / "collection.ttc").native() + " ");

    ASSERT_TRUE(family.ok());
    EXPECT_EQ(family->family, "Fancy Math");
    EXPECT_FALSE(family->file_data);
    ASSERT_TRUE(collected.ok()) << collected.error().display();
    EXPECT_EQ(collected->family, "Collected Math");
    EXPECT_EQ(collected->faces, 1u);
    ASSERT_TRUE(again.ok());
    // Compares the pointers and not the text, so this shows one shared copy. The trailing blank in
    // the second request is trimmed before the file is looked up.
    EXPECT_EQ(again->file_data, collected->file_data);  // read once, shared
    // One line for three loads: a family name logs nothing, and the second request for the file
    // did not read it again.
    EXPECT_EQ(lines, "[latex2wmf] math font file=" + (dir / "collection.ttc").native() + ", family=Collected Math\n");

    struct Refusal {
        std::string value;
        std::string error;
    };
    // The first value has no slash, yet its ending marks it as a file, and a trailing slash does
    // the same for a directory. The third file is readable but has no MATH table.
    const Refusal refusals[] = {
        {"missing-math.otf", "failed to read math font missing-math.otf: "},
        {dir.path().native() + "/", "failed to read math font " + dir.path().native() + "/: "},
        {(dir / "text.ttf").native(), (dir / "text.ttf").native() + " contains no OpenType math font"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.value);
        auto refused = fonts.load(r.value);
        ASSERT_FALSE(refused.ok());
        // Only the start is compared, since what follows the colon is the system's own reason.
        EXPECT_EQ(refused.error().message().substr(0, r.error.size()), r.error);
    }
}

TEST(ResolveMathFonts, SharedFilesAndFamilies) {
    testing::TempDir dir("dorvel-fonts-");
    const std::string a = face_bytes("Same Math", true, 0);
    dir.write("a.otf", a);
    dir.write("copy-of-a.otf", a);
    // Four extra bytes give this file different content under the same family name, the
    // combination that cannot be told apart by name and is refused.
    dir.write("b.otf", a + std::string(4, '\0'));
    const std::string pa = (dir / "a.otf").native(), pcopy = (dir / "copy-of-a.otf").native(),
                      pb = (dir / "b.otf").native();
    MathFontCache fonts([](const std::string&) {});
    auto same = fonts.resolve({pa, pa});
    auto copies = fonts.resolve({pa, pcopy});
    auto clash = fonts.resolve({pa, pb});
    auto mixed = fonts.resolve({pa, "SAME MATH"});

    ASSERT_TRUE(same.ok()) << same.error().display();
    EXPECT_EQ(same->calligraphic.family, "Same Math");
    // When both roles name the same file, the second choice shares the data but counts no faces of
    // its own, and the engine gets the file once.
    EXPECT_EQ(same->calligraphic.faces, 0u);
    EXPECT_EQ(same->calligraphic.file_data, same->math.file_data);
    EXPECT_EQ(fonts.engine_for(same->math, same->calligraphic)->font_files.size(), 1u);
    ASSERT_TRUE(copies.ok()) << copies.error().display();
    // Two paths with equal bytes also count as one file: it is the content that decides, not the
    // path.
    EXPECT_EQ(fonts.engine_for(copies->math, copies->calligraphic)->font_files.size(), 1u);
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().message(), "different primary and calligraphic font files must have distinct family names");
    // A family name equal to the file's, apart from case, is no clash, because only one file is
    // involved.
    EXPECT_TRUE(mixed.ok()) << mixed.error().display();
}

TEST(EngineForFonts, DefaultOnceAndFourFileEnginesLeastRecentlyUsedFirst) {
    std::string lines;
    MathFontCache fonts([&](const std::string& line) { lines += line + "\n"; });
    const MathFontChoice family{"XITS Math", 0, nullptr}, cal{"New Computer Modern Math", 0, nullptr};
    auto first = fonts.engine_for(family, cal);
    EXPECT_EQ(first->key, "default");
    // Without font files the order of the two families makes no difference, and both requests
    // share the default engine.
    EXPECT_EQ(fonts.engine_for(cal, family), first);
    // Drops what the default engine logged, so that the count at the end covers the engines with
    // files alone.
    lines.clear();

    std::vector<MathFontChoice> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(
            {"Math " + std::to_string(i), 1, std::make_shared<const std::string>("font data " + std::to_string(i))});
    std::vector<std::shared_ptr<const TypesetEngine>> engines;
    // Five engines for a cache of four: the fifth pushes out the one used longest ago, that of
    // files[0]. The fifth is then found again, and files[0] has to be built anew.
    for (const auto& f : files) engines.push_back(fonts.engine_for(f, cal));
    auto fifth_again = fonts.engine_for(files[4], cal);
    auto first_again = fonts.engine_for(files[0], cal);  // pushed off by the fifth
    auto swapped = fonts.engine_for(files[1], files[0]);
    auto swapped_back = fonts.engine_for(files[0], files[1]);

    EXPECT_EQ(fifth_again, engines[4]);
    // `engines` still holds the old engine, so the new one cannot have been given its address and
    // the pointers tell them apart. The key, made from the fonts, is the same for both.
    EXPECT_NE(first_again, engines[0]);
    EXPECT_EQ(first_again->key, engines[0]->key);
    // With files in both roles the order counts: primary and calligraphic font exchanged make
    // another engine.
    EXPECT_NE(swapped->key, swapped_back->key);
    const std::string line = "[latex2wmf] initializing cached typesetting engine and font catalog\n";
    std::size_t count = 0;
    for (auto at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 8u);  // five, the first again, and the two pairs
}

// A long-lived owner (the HTML service) must not go on laying out with a
// font file's old bytes once the file is replaced: the file is read again,
// and the engines of its old bytes go, while an unchanged file is read once.
TEST(MathFontCache, ReplacedFontFilesAreReadAgain) {
    struct Case {
        const char* name;
        // Changes the file at `path` (or not); what `load` should then find.
        std::function<void(const std::filesystem::path& path)> change;
        const char* family;
        bool read_again;
    };
    auto write = [](const std::filesystem::path& path, const std::string& bytes) {
        // The stream is a temporary and is closed at the end of this statement, so the bytes are
        // on disk before the time is set or the file is loaded.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const Case cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, "Math One", false},
        {"replaced by a new file",
         [&](const std::filesystem::path& path) {
             // The new file is written under another name and then renamed over the old one, so no
             // half-written font ever stands at `path`.
             write(path.string() + ".new", face_bytes("Math Two", true, 0));
             std::filesystem::rename(path.string() + ".new", path);
         },
         "Math Two", true},
        // The same size in place: only the modification time tells, set
        // here apart from the clock's resolution.
        {"rewritten in place",
         [&](const std::filesystem::path& path) {
             const auto before = std::filesystem::last_write_time(path);
             // "Math Six" is as long as "Math One", so the size of the file does not change and
             // cannot give the replacement away.
             write(path, face_bytes("Math Six", true, 0));
             std::filesystem::last_write_time(path, before + std::chrono::seconds(5));
         },
         "Math Six", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir("dorvel-fonts-");
        const std::filesystem::path path = dir / "math.otf";
        write(path, face_bytes("Math One", true, 0));
        std::vector<std::string> lines;
        MathFontCache fonts([&](const std::string& line) { lines.push_back(line); });
        auto first = fonts.load(path.native());
        ASSERT_TRUE(first.ok()) << first.error().display();
        const MathFontChoice cal{"New Computer Modern Math", 0, nullptr};
        // Built before the file changes, so that there is an engine of the old bytes that could
        // wrongly be handed out again.
        auto first_engine = fonts.engine_for(*first, cal);

        c.change(path);
        auto second = fonts.load(path.native());
        ASSERT_TRUE(second.ok()) << second.error().display();
        EXPECT_EQ(second->family, c.family);
        // Both choices keep their data alive, so equal pointers mean the same reading of the file
        // and not a reused address.
        EXPECT_EQ(second->file_data == first->file_data, !c.read_again);
        EXPECT_EQ(lines.size(), c.read_again ? 3u : 2u);  // a file line per read, one engine line
        auto second_engine = fonts.engine_for(*second, cal);
        EXPECT_EQ(second_engine == first_engine, !c.read_again);
        // A file read again brings a new engine and with it a fourth line; for the unchanged file
        // both the data and the engine come from the cache, and nothing is logged.
        EXPECT_EQ(lines.size(), c.read_again ? 4u : 2u);
        EXPECT_EQ(lines.back().rfind("[latex2wmf] ", 0), 0u);
    }
}

}  // namespace
}  // namespace dorvel::wmf
