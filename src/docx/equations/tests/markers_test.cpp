/*
 * Checks the way from a hidden MTLATEX marker to an equation with a font size.
 * parse_mathtype_marker is tested on bare strings, then collect_marked_equations on small document
 * trees, where each marker is paired with the formula that follows it, with TeX text in its place,
 * or with nothing. The paths it returns are child indexes from the root and serve
 * equation_font_size as the place to start looking for a size. Most tests are tables of cases
 * whose bodies are built by marker(), sized_run() and the shared tree helpers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/docx/equations/markers.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx::equations {
namespace {

using docx::testing::document_tree;
using docx::testing::escaped;
using docx::testing::omml;
using docx::testing::styles_tree;

// A hidden marker run as the marker filter writes it.
std::string marker(const std::string& text, const std::string& properties = "<w:vanish/>") {
    // The text is escaped but `properties` goes in as raw XML, so a case can put a size beside
    // w:vanish.
    return "<w:r><w:rPr>" + properties + R"(</w:rPr><w:t xml:space="preserve">)" + escaped(text) + "</w:t></w:r>";
}
// The size is a string, not a number, so that a case can also give one that does not parse, such
// as "+" or "2x".
std::string sized_run(const std::string& half_points, const std::string& text = "x") {
    return R"(<w:r><w:rPr><w:sz w:val=")" + half_points + R"("/></w:rPr><w:t>)" + text + "</w:t></w:r>";
}

TEST(MathTypeMarker, Grammar) {
    struct Case {
        const char* name;
        std::string text;
        bool marker;
        std::string kind, latex, error;
    };
    // There are three outcomes: a marker, a success without a value for text that is no marker,
    // and an error for text that begins as a marker and then breaks the form. Only the first two
    // colons separate, so "MTLATEX:inline:a:b" gives the kind "inline" and the LaTeX "a:b". E3 80
    // 80 is U+3000, which is trimmed like an ordinary blank.
    const std::vector<Case> cases = {
        {"inline", "MTLATEX:inline:x^2", true, "inline", "x^2", ""},
        {"display trimmed again", "MTLATEX:display: \n a<b \t", true, "display", "a<b", ""},
        {"colons stay in the LaTeX", "MTLATEX:inline:a:b", true, "inline", "a:b", ""},
        {"empty LaTeX", "MTLATEX:inline:", true, "inline", "", ""},
        {"ideographic space is white space", "MTLATEX:inline:\xE3\x80\x80x\xE3\x80\x80", true, "inline", "x", ""},
        {"plain text", "x^2", false, "", "", ""},
        {"prefix alone is short of a kind", "MTLATEX", false, "", "", ""},
        {"lower-case prefix", "mtlatex:inline:x", false, "", "", ""},
        {"no colon after the kind", "MTLATEX:display", false, "", "", "Malformed MathType marker"},
        {"capital kind", "MTLATEX:Inline:x", false, "", "", "Unknown MathType marker kind: Inline"},
        {"empty kind", "MTLATEX::x", false, "", "", "Unknown MathType marker kind: "},
    };
    for (const auto& c : cases) {
        auto parsed = parse_mathtype_marker(c.text);
        // A non-empty error decides the case alone; the other expected fields are not looked at.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed.ok()) << c.name;
            EXPECT_EQ(parsed.error().display(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.name;
        // An assertion, because the lines below dereference the inner optional.
        ASSERT_EQ(parsed->has_value(), c.marker) << c.name;
        if (!c.marker) continue;
        EXPECT_EQ((*parsed)->kind, c.kind) << c.name;
        EXPECT_EQ((*parsed)->latex, c.latex) << c.name;
    }
}

TEST(CollectMarkedEquations, PairsEachMarkerWithTheFollowingOmml) {
    // Body children: p(marker, omml), p(text, omml without marker),
    // p(marker only), p(omml para), p(split marker, omml).
    const std::string body = "<w:p>" + marker("MTLATEX:inline:x^2") + omml("x") + "</w:p>" +  //
                             "<w:p><w:r><w:t>t</w:t></w:r>" + omml("y") + "</w:p>" +          //
                             "<w:p>" + marker("MTLATEX:display:a<b") + "</w:p>" +             //
                             "<w:p><m:oMathPara>" + omml("a") + "</m:oMathPara></w:p>" +      //
                             R"(<w:p><w:r><w:t>MTLATEX:inl</w:t><w:t>ine:z</w:t></w:r>)" + omml("z") + "</w:p>";
    auto found = collect_marked_equations(document_tree(body));
    ASSERT_TRUE(found.ok()) << found.error().display();
    // Four formulas but three results: "y" has no marker before it and is left out.
    ASSERT_EQ(found->size(), 3u);
    const auto& e = *found;
    EXPECT_EQ(e[0].latex, "x^2");
    EXPECT_EQ(e[0].style, "inline");
    // The steps go down from the root: child 0 is the body, then the paragraph, then the child
    // within it. Here the marker is child 0 of the first paragraph and its formula child 1.
    EXPECT_EQ(e[0].marker_path, (NodePath{0, 0, 0}));
    EXPECT_EQ(e[0].omml_path, (NodePath{0, 0, 1}));
    // The marker in its own paragraph pairs with the OMML paragraph after it.
    EXPECT_EQ(e[1].latex, "a<b");
    EXPECT_EQ(e[1].style, "display");
    EXPECT_EQ(e[1].marker_path, (NodePath{0, 2, 0}));
    // The path stops at the m:oMathPara, the first child of that paragraph, and does not go on to
    // the formula inside.
    EXPECT_EQ(e[1].omml_path, (NodePath{0, 3, 0}));
    // A marker split over two text elements is read as the run's whole text.
    EXPECT_EQ(e[2].latex, "z");
    EXPECT_EQ(e[2].omml_path, (NodePath{0, 4, 1}));
}

TEST(CollectMarkedEquations, PandocsTexTextStandsInForOmml) {
    auto text_run = [](const std::string& text) {
        return "<w:r><w:t xml:space=\"preserve\">" + escaped(text) + "</w:t></w:r>";
    };
    struct Case {
        const char* name;
        std::string paragraph;
        std::vector<NodePath> runs;  // the text's runs; none: paired with OMML
    };
    // TeX text counts as the formula when it equals the marker's LaTeX with the dollar signs and
    // blanks set aside. In the second case "$$ a @>f>>" and " b\n$$" together make "a @>f>> b", so
    // runs 1 and 2 belong to it and " after" does not. Single dollars are accepted for a display
    // marker too.
    const std::vector<Case> cases = {
        {"one run", marker("MTLATEX:inline:\\cfrac{1}{2}") + text_run("$\\cfrac{1}{2}$"), {{0, 0, 1}}},
        {"split over runs, blanks aside",
         marker("MTLATEX:display:a @>f>> b") + text_run("$$ a @>f>>") + text_run(" b\n$$") + text_run(" after"),
         {{0, 0, 1}, {0, 0, 2}}},
        {"a display formula made inline", marker("MTLATEX:display:x") + text_run("$x$"), {{0, 0, 1}}},
        {"OMML after the marker", marker("MTLATEX:inline:x") + omml("x"), {}},
    };
    for (const auto& c : cases) {
        auto found = collect_marked_equations(document_tree("<w:p>" + c.paragraph + "</w:p>"));
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().display();
        ASSERT_EQ(found->size(), 1u) << c.name;
        const MarkedEquation& e = found->front();
        EXPECT_EQ(e.tex_text, !c.runs.empty()) << c.name;
        std::vector<NodePath> runs;
        if (e.tex_text) {
            // omml_path holds the first run of the text and tex_text_tail the others, so the two
            // together are the whole list in order.
            runs.push_back(e.omml_path);
            runs.insert(runs.end(), e.tex_text_tail.begin(), e.tex_text_tail.end());
        }
        EXPECT_EQ(runs, c.runs) << c.name;
    }
    // Text that is another formula's is no stand-in: the marker has no
    // formula.
    auto other =
        collect_marked_equations(document_tree("<w:p>" + marker("MTLATEX:inline:x") + text_run("$y$") + "</w:p>"));
    ASSERT_TRUE(other.ok()) << other.error().display();
    ASSERT_EQ(other->size(), 1u);
    EXPECT_TRUE(other->front().no_formula);
    EXPECT_TRUE(other->front().omml_path.empty());
}

// Markers that no formula follows come back in document order among the
// others, without a formula; the formula after a second marker is that
// marker's.
TEST(CollectMarkedEquations, MarkersWithoutFormula) {
    struct Case {
        std::string name, body;
        std::vector<std::pair<std::string, bool>> found;  // LaTeX, no formula
    };
    // A marker waits for a formula only until the next marker. In the first case "a" is still
    // waiting when "b" appears, so "a" gets none and the formula goes to "b". The same holds
    // across a paragraph border, where the formula is TeX text rather than OMML.
    const std::vector<Case> cases = {
        {"second marker first",
         "<w:p>" + marker("MTLATEX:inline:a") + marker("MTLATEX:inline:b") + omml("b") + "</w:p>",
         {{"a", true}, {"b", false}}},
        {"trailing",
         "<w:p>" + marker("MTLATEX:inline:a") + omml("a") + marker("MTLATEX:inline:b") + "</w:p>",
         {{"a", false}, {"b", true}}},
        {"across paragraphs",
         "<w:p>" + marker("MTLATEX:display:a") + "</w:p><w:p>" + marker("MTLATEX:inline:b") +
             "<w:r><w:t>$b$</w:t></w:r></w:p>",
         {{"a", true}, {"b", false}}},
        {"only markers",
         "<w:p>" + marker("MTLATEX:inline:a") + marker("MTLATEX:inline:b") + "</w:p>",
         {{"a", true}, {"b", true}}},
    };
    for (const Case& c : cases) {
        auto found = collect_marked_equations(document_tree(c.body));
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().display();
        std::vector<std::pair<std::string, bool>> got;
        for (const MarkedEquation& e : *found) {
            got.emplace_back(e.latex, e.no_formula);
            // An empty path and no_formula must agree both ways, so code that uses the path can
            // test either.
            EXPECT_EQ(e.omml_path.empty(), e.no_formula) << c.name;
        }
        EXPECT_EQ(got, c.found) << c.name;
    }
}

TEST(CollectMarkedEquations, WalkErrors) {
    // One bad marker fails the whole collection, even though a formula follows it, and the
    // parser's message comes through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<w:p>" + marker("MTLATEX:Inline:a") + omml("a") + "</w:p>", "Unknown MathType marker kind: Inline"},
        {"<w:p>" + marker("MTLATEX:display") + omml("a") + "</w:p>", "Malformed MathType marker"},
    };
    for (const auto& [body, message] : cases) {
        auto found = collect_marked_equations(document_tree(body));
        ASSERT_FALSE(found.ok()) << message;
        EXPECT_EQ(found.error().display(), message);
    }
}

// The size of the first marked equation of `body` with `styles`.
std::optional<double> size_of(const std::string& body, const std::string& styles = "") {
    XmlNode document = document_tree(body);
    XmlNode styles_root = styles_tree(styles);
    auto found = collect_marked_equations(document);
    // An EXPECT rather than an ASSERT, since an ASSERT returns without a value and cannot be used
    // here. The return below then keeps front() from being called on an empty list; such a failure
    // also yields nullopt, but the test is already marked as failed.
    EXPECT_TRUE(found.ok() && !found->empty());
    if (!found.ok() || found->empty()) return std::nullopt;
    return equation_font_size(document, style_id_map(styles_root), document_default_half_points(styles_root),
                              found->front());
}

TEST(EquationFontSize, SourcesInOrder) {
    const std::string m = marker("MTLATEX:inline:x");
    const std::string eq = m + omml("x");
    // 20 half-points are 10pt, so with these defaults a result other than 10 shows that a nearer
    // source was used.
    const std::string defaults =
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="20"/></w:rPr></w:rPrDefault></w:docDefaults>)";
    const std::string cs_defaults =
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:szCs w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)";
    const std::string body_style = R"(<w:style w:styleId="Body"><w:rPr><w:sz w:val="28"/></w:rPr></w:style>)";
    // Has no size of its own: the search must follow basedOn to "Body", whose 28 half-points give
    // 14pt.
    const std::string based = R"(<w:style w:styleId="Child"><w:basedOn w:val="Body"/></w:style>)";
    // Two styles based on each other. Following basedOn has to notice the cycle and end, after
    // which the default applies.
    const std::string loop = R"(<w:style w:styleId="A"><w:basedOn w:val="B"/></w:style>)"
                             R"(<w:style w:styleId="B"><w:basedOn w:val="A"/></w:style>)";
    const std::string cs_only = R"(<w:style w:styleId="Cs"><w:rPr><w:szCs w:val="30"/></w:rPr></w:style>)";
    const std::string table_style = R"(<w:style w:styleId="Grid"><w:rPr><w:sz w:val="18"/></w:rPr></w:style>)";
    // Puts the paragraph in a one-cell table whose style is `style`.
    auto in_cell = [](const std::string& paragraph, const std::string& style) {
        return R"(<w:tbl><w:tblPr><w:tblStyle w:val=")" + style + R"("/></w:tblPr><w:tr><w:tc>)" + paragraph +
               "</w:tc></w:tr></w:tbl>";
    };
    struct Case {
        const char* name;
        std::string body, styles;
        std::optional<double> size;
    };
    // Sizes are in half-points, so 21 gives 10.5. The marker run's own size comes before its
    // neighbours, even when it is 0 and the result is none; a left neighbour at 30 beats a right
    // one at 24. "2x" is skipped entirely, not read as 2. The table style counts only if the
    // paragraph names no style: with "Cs" the 18 of "Grid" is ignored and the default 10 is used.
    // A lone szCs counts in the defaults, where 22 gives 11, but not in a style.
    const std::vector<Case> cases = {
        {"sibling run", "<w:p>" + sized_run("21") + eq + "</w:p>", defaults, 10.5},
        {"left neighbour first", "<w:p>" + sized_run("30") + eq + sized_run("24") + "</w:p>", defaults, 15.0},
        {"unsized left neighbour, sized right", "<w:p><w:r><w:t>a</w:t></w:r>" + eq + sized_run("24") + "</w:p>",
         defaults, 12.0},
        {"marker run's own size 0 decides",
         "<w:p>" + marker("MTLATEX:inline:x", R"(<w:vanish/><w:sz w:val="0"/>)") + omml("x") + sized_run("24") +
             "</w:p>",
         defaults, std::nullopt},
        {"unreadable sizes are passed over", "<w:p>" + sized_run("+") + sized_run("2x") + eq + "</w:p>", defaults,
         10.0},
        {"paragraph mark", R"(<w:p><w:pPr><w:rPr><w:sz w:val="26"/></w:rPr></w:pPr>)" + eq + "</w:p>", defaults, 13.0},
        {"paragraph style chain", R"(<w:p><w:pPr><w:pStyle w:val="Child"/></w:pPr>)" + eq + "</w:p>",
         defaults + body_style + based, 14.0},
        {"style cycle falls to the default", R"(<w:p><w:pPr><w:pStyle w:val="A"/></w:pPr>)" + eq + "</w:p>",
         defaults + loop, 10.0},
        {"style with only szCs does not count", R"(<w:p><w:pPr><w:pStyle w:val="Cs"/></w:pPr>)" + eq + "</w:p>",
         defaults + cs_only, 10.0},
        {"paragraph style without size skips the table",
         in_cell(R"(<w:p><w:pPr><w:pStyle w:val="Cs"/></w:pPr>)" + eq + "</w:p>", "Grid"),
         defaults + cs_only + table_style, 10.0},
        {"table style", in_cell("<w:p>" + eq + "</w:p>", "Grid"), defaults + table_style, 9.0},
        {"defaults with only szCs count", "<w:p>" + eq + "</w:p>", cs_defaults, 11.0},
        {"no source at all", "<w:p>" + eq + "</w:p>", "", std::nullopt},
    };
    // Exact comparison works here because halves of whole numbers are exact in a double; nullopt
    // equals only a missing size, not 0.
    for (const auto& c : cases) EXPECT_EQ(size_of(c.body, c.styles), c.size) << c.name;
}

}  // namespace
}  // namespace dorvel::docx::equations
