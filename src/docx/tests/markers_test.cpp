/*
 * Runs the passes that read hidden metadata paragraphs and apply them to the table or equation
 * that follows. Helpers assemble body XML with marker paragraphs, the pass changes the parsed tree
 * in place, and the tests then read back red runs, single elements and the number of body
 * children. The table tests also collect warning lines, since a bad setting is reported there and
 * does not end the pass. Most tests are tables of cases, with the case name printed on failure.
 */
#include <gtest/gtest.h>

#include "dorvel/docx/passes.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

// A hidden marker paragraph as the marker filter writes it.
std::string marker(const std::string& prefix, const std::string& json) {
    // Prefix and JSON go into the XML unescaped, so callers must not pass text with a less-than
    // sign or an ampersand.
    return R"(<w:p><w:pPr><w:rPr><w:vanish/><w:specVanish/></w:rPr></w:pPr><w:r><w:rPr><w:vanish/><w:specVanish/></w:rPr><w:t>)" +
           prefix + json + "</w:t></w:r></w:p>";
}
std::string table_marker(const std::string& attributes) {
    // The attributes argument is itself JSON text and is spliced in as a value, so it must be a
    // complete object, braces included.
    return marker("VQD_TABLE_METADATA:", R"({"index":1,"id":"tbl:a","caption":"C","attributes":)" + attributes + "}");
}

// Three rows, each "row{r}col{c}" per cell; the first cell of the last row
// spans the first two columns.
std::string data_table() {
    std::string t = R"(<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>)";
    for (int r = 1; r <= 2; ++r) {
        t += "<w:tr>";
        for (int c = 1; c <= 3; ++c)
            t += "<w:tc>" + para(run("r" + std::to_string(r) + "c" + std::to_string(c))) + "</w:tc>";
        t += "</w:tr>";
    }
    // The first cell covers grid columns 1 and 2, so the second cell lies in column 3 and is named
    // r3c3. No cell is called r3c2.
    t += R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr>)" + para(run("r3c1")) + "</w:tc><w:tc>" +
         para(run("r3c3")) + "</w:tc></w:tr>";
    return t + "</w:tbl>";
}

// The texts of the red runs, in document order.
std::vector<std::string> red_texts(const XmlNode& root) {
    std::vector<std::string> out;
    for_each_element(root, [&](const XmlNode& e) {
        if (e.name != "w:r") return;
        const XmlNode* properties = e.first_child("w:rPr");
        const XmlNode* color = properties != nullptr ? properties->first_child("w:color") : nullptr;
        // The attribute is dereferenced without a check, so each w:color met here must carry
        // w:val.
        if (color == nullptr || *color->attr("w:val") != "FF0000") return;
        std::string text;
        collect_text(e, text);
        out.push_back(text);
    });
    return out;
}

struct Applied {
    XmlNode document;
    std::vector<std::string> warnings;
};

// The sink appends to the same object that is returned, so the changed tree and its warnings come
// back together. The pass gets the document's children, which is the level holding w:body.
Applied apply(const std::string& body) {
    Applied a{document_tree(body), {}};
    apply_table_metadata(a.document.children, [&](const std::string& line) { a.warnings.push_back(line); });
    return a;
}

TEST(TableMetadata, RevisionSelections) {
    using V = std::vector<std::string>;
    // Expected texts are in document order, so the caption, which precedes the table, comes first.
    const V all = {"Caption", "r1c1", "r1c2", "r1c3", "r2c1", "r2c2", "r2c3", "r3c1", "r3c3"};
    struct Case {
        const char* name;
        std::string attributes;
        V red;
        V warnings;
    };
    // Row and column numbers are one-based. Blanks around pieces and empty pieces are dropped:
    // "1；3，" selects rows 1 and 3, and " ; " selects nothing without a warning. A list with one
    // bad piece is refused as a whole, so the valid 1 in "1, x" colours nothing.
    const Case cases[] = {
        {"all rows colour the caption too", R"({"revision_rows":" * "})", all, {}},
        {"rows 2 and 3", R"({"revision_rows":"2,3"})", {"r2c1", "r2c2", "r2c3", "r3c1", "r3c3"}, {}},
        {"full-width separators", R"({"revision_rows":"1；3，"})", {"r1c1", "r1c2", "r1c3", "r3c1", "r3c3"}, {}},
        {"a spanning cell covers its columns", R"({"revision_columns":"2"})", {"r1c2", "r2c2", "r3c1"}, {}},
        {"zero is refused",
         R"({"revision_rows":"0"})",
         {},
         {"[DOCX] Failed to apply table setting revision_rows=0: Revision indices are one-based and must be positive"}},
        {"a bad piece colours nothing",
         R"({"revision_rows":"1, x"})",
         {},
         {"[DOCX] Failed to apply table setting revision_rows=1, x: invalid digit found in string"}},
        {"empty list", R"({"revision_rows":" ; "})", {}, {}},
        {"name normalised, number value", R"({" Revision-Rows ":1})", {"r1c1", "r1c2", "r1c3"}, {}},
        {"all columns", R"({"revision_columns":"*"})", all, {}},
    };
    for (const auto& c : cases) {
        // The caption paragraph stands between marker and table, so the record has to survive it
        // to reach the table.
        auto a = apply(table_marker(c.attributes) + para(run("Caption"), "TableCaption") + data_table());
        EXPECT_EQ(red_texts(a.document), c.red) << c.name;
        EXPECT_EQ(a.warnings, c.warnings) << c.name;
    }
}

TEST(TableMetadata, LengthsWidthAndAlignment) {
    struct Case {
        const char* name;
        std::string attributes;
        std::string element;
        std::string expected;
        std::vector<std::string> warnings;
    };
    const std::string margins = R"(<w:tblCellMar><w:top w:type="dxa" w:w="{t}"/><w:left w:type="dxa" w:w="{l}"/>)"
                                R"(<w:bottom w:type="dxa" w:w="{b}"/><w:right w:type="dxa" w:w="{r}"/></w:tblCellMar>)";
    // Fills each placeholder once, in the order top, left, bottom, right. Every key is exactly
    // three characters long, which is the length passed to replace; a longer key would leave part
    // of itself behind.
    auto with = [&](int t, int l, int b, int r) {
        std::string s = margins;
        for (auto [key, v] : {std::pair{"{t}", t}, {"{l}", l}, {"{b}", b}, {"{r}", r}}) {
            s.replace(s.find(key), 3, std::to_string(v));
        }
        return s;
    };
    // The same 0.10cm is 36000 EMU or 56.69 twips: cell margins cut it to 56, row height rounds it
    // to 57. One point is 20 twips, so 0.5pt gives 10. Settings are applied in the order they are
    // written, which is why cell_margin after cell_margin_top overwrites the top side again. An
    // empty expected string goes with a refused setting, which must leave no element behind.
    const Case cases[] = {
        {"cell margin truncates", R"({"cell_margin":"0.10cm"})", "w:tblCellMar", with(56, 56, 56, 56), {}},
        {"one side after all",
         R"({"cell_margin":"1pt","cell_margin_top":"0.5pt"})",
         "w:tblCellMar",
         with(10, 20, 20, 20),
         {}},
        {"all sides after one",
         R"({"cell_margin_top":"0.5pt","cell_margin":"1pt"})",
         "w:tblCellMar",
         with(20, 20, 20, 20),
         {}},
        {"row height rounds",
         R"({"row_height":"0.10cm"})",
         "w:trPr",
         R"(<w:trPr><w:trHeight w:val="57"/></w:trPr>)",
         {}},
        {"row height 0.5cm",
         R"({"row_height":"0.5cm"})",
         "w:trPr",
         R"(<w:trPr><w:trHeight w:val="283"/></w:trPr>)",
         {}},
        {"negative row height is refused",
         R"({"row_height":"-1pt"})",
         "w:trPr",
         "",
         {"[DOCX] Failed to apply table setting row_height=-1pt: Row height must be greater than or equal to 0"}},
        {"bad length",
         R"({"cell_margin":"1,5cm"})",
         "w:tblCellMar",
         "",
         {"[DOCX] Failed to apply table setting cell_margin=1,5cm: Expected a Word length such as 12pt, 0.5cm, or 1in: "
          "1,5cm"}},
        {"autofit window", R"({"autofit":"Window"})", "w:tblW", R"(<w:tblW w:type="pct" w:w="5000"/>)", {}},
        {"autofit content", R"({"autofit":"content"})", "w:tblW", R"(<w:tblW w:type="auto" w:w="0"/>)", {}},
        {"autofit other value", R"({"autofit":"fixed"})", "w:tblW", "<w:tblW/>", {}},
        {"alignment right", R"({"alignment":"RIGHT"})", "w:jc", R"(<w:jc w:val="right"/>)", {}},
        {"alignment other", R"({"alignment":"middle"})", "w:jc", R"(<w:jc w:val="center"/>)", {}},
        {"unknown settings do nothing", R"({"cell_spacing":"2pt","width":"3"})", "w:tblPr", "<w:tblPr/>", {}},
        {"a failed setting does not stop the next",
         R"({"row_height":"x","alignment":"left"})",
         "w:jc",
         R"(<w:jc w:val="left"/>)",
         {"[DOCX] Failed to apply table setting row_height=x: Expected a Word length such as 12pt, 0.5cm, or 1in: x"}},
    };
    for (const auto& c : cases) {
        // No caption here: the marker is directly followed by the table.
        auto a = apply(table_marker(c.attributes) + data_table());
        EXPECT_EQ(first_xml(a.document, c.element), c.expected) << c.name;
        EXPECT_EQ(a.warnings, c.warnings) << c.name;
    }
}

// Both the binding and the removal are checked: the expected child count includes the tables but
// none of the top-level markers.
TEST(TableMetadata, MarkersBindToTheNextTableAndAreRemoved) {
    const std::string red_rows = table_marker(R"({"revision_rows":"1"})");
    const std::string aligned = table_marker(R"({"alignment":"left"})");
    struct Case {
        const char* name;
        std::string body;
        std::string expected_jc;
        std::vector<std::string> red;
        std::size_t children_left;
    };
    // A later valid marker replaces the earlier record completely, so in the first case the red
    // rows are lost and only the alignment applies. A marker that fails to parse leaves the
    // earlier record in force, but is removed all the same. A record is used up by one table, so
    // the second of two tables stays plain.
    const Case cases[] = {
        {"the second of two markers wins", red_rows + aligned + data_table(), R"(<w:jc w:val="left"/>)", {}, 1},
        {"a marker after the last table", data_table() + aligned, "", {}, 1},
        {"broken JSON keeps the earlier record",
         red_rows + marker("VQD_TABLE_METADATA:", "{oops") + data_table(),
         "",
         {"r1c1", "r1c2", "r1c3"},
         1},
        {"a record without attributes", marker("VQD_TABLE_METADATA:", "[1]") + data_table(), "", {}, 1},
        {"a table marker inside a cell stays", "<w:tbl><w:tr><w:tc>" + aligned + "</w:tc></w:tr></w:tbl>", "", {}, 1},
        {"one record per table", aligned + data_table() + data_table(), R"(<w:jc w:val="left"/>)", {}, 2},
    };
    for (const auto& c : cases) {
        auto a = apply(c.body);
        EXPECT_EQ(first_xml(a.document, "w:jc"), c.expected_jc) << c.name;
        EXPECT_EQ(red_texts(a.document), c.red) << c.name;
        // The count shows that markers leave the body even when they had no table to bind to.
        EXPECT_EQ(a.document.first_child("w:body")->children.size(), c.children_left) << c.name;
    }
}

// Large enough to make removal that shifts the list once per marker noticeably slow.
TEST(TableMetadata, ManyMarkersRemovedInOnePass) {
    std::string body;
    for (int i = 0; i < 2000; ++i) body += table_marker(R"({"alignment":"left"})") + data_table() + para(run("p"));
    auto a = apply(body);
    // Each round adds a marker, a table and a paragraph; 6000 children go in and the 2000 markers
    // are taken out.
    EXPECT_EQ(a.document.first_child("w:body")->children.size(), 4000u);
}

// A record applies to the next paragraph that is neither a metadata marker nor an equation's own
// hidden marker, and is spent there whether or not that paragraph has math.
TEST(EquationMetadata, RevisedEquationsTurnRed) {
    const std::string revised = marker("VQD_EQUATION_METADATA:", R"({"revision":"true"})");
    // The three runs cover the three starting states: math properties only, existing w:rPr with
    // bold, and no properties.
    const std::string math_paragraph =
        "<w:p><m:oMathPara><m:oMath><m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>x</m:t></m:r>"
        "<m:r><w:rPr><w:b/></w:rPr><m:t>y</m:t></m:r><m:r><m:t>z</m:t></m:r></m:oMath></m:oMathPara></w:p>";
    struct Case {
        const char* name;
        std::string body;
        int red_math_runs;
    };
    // Only the boolean true and the exact text "true" mark a revision; "TRUE" and 1 do not. Unlike
    // for tables, broken JSON drops the earlier record, and markers inside table cells are
    // honoured and removed.
    const Case cases[] = {
        {"revised equation", revised + math_paragraph, 3},
        {"boolean true", marker("VQD_EQUATION_METADATA:", R"({"revision":true})") + math_paragraph, 3},
        {"upper-case text", marker("VQD_EQUATION_METADATA:", R"({"revision":"TRUE"})") + math_paragraph, 0},
        {"number", marker("VQD_EQUATION_METADATA:", R"({"revision":1})") + math_paragraph, 0},
        {"spent on a paragraph without math", revised + para(run("t")) + math_paragraph, 0},
        {"broken JSON clears the record", revised + marker("VQD_EQUATION_METADATA:", "{") + math_paragraph, 0},
        {"inside a table cell", "<w:tbl><w:tr><w:tc>" + revised + math_paragraph + "</w:tc></w:tr></w:tbl>", 3},
        // With MathType conversion on, the display equation's hidden marker
        // paragraph stands between the record and the equation.
        {"past the equation's marker paragraph",
         revised + "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>MTLATEX:display:xyz</w:t></w:r></w:p>" + math_paragraph,
         3},
    };
    for (const auto& c : cases) {
        XmlNode doc = document_tree(c.body);
        apply_equation_metadata(doc);
        int red = 0;
        bool markers_left = false;
        for_each_element(doc, [&](const XmlNode& e) {
            // Compares the whole element, so a colour with another value or an extra attribute
            // would not count as red.
            if (e.name == "m:r" && first_xml(e, "w:color") == R"(<w:color w:val="FF0000"/>)") ++red;
            // The text of a w:t sits in its child node, so the empty check must come before
            // reading children[0].
            if (e.name == "w:t" && !e.children.empty() && e.children[0].text.starts_with("VQD_")) markers_left = true;
        });
        EXPECT_EQ(red, c.red_math_runs) << c.name;
        EXPECT_FALSE(markers_left) << c.name;
    }
    // The run properties go right after the math run properties, and keep
    // what they held.
    XmlNode doc = document_tree(revised + math_paragraph);
    apply_equation_metadata(doc);
    // In the second run the colour is added after the existing bold; in the third a new w:rPr is
    // placed before the text.
    EXPECT_EQ(
        first_xml(doc, "m:oMath"),
        R"(<m:oMath><m:r><m:rPr><m:sty m:val="p"/></m:rPr><w:rPr><w:color w:val="FF0000"/></w:rPr><m:t>x</m:t></m:r>)"
        R"(<m:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr><m:t>y</m:t></m:r>)"
        R"(<m:r><w:rPr><w:color w:val="FF0000"/></w:rPr><m:t>z</m:t></m:r></m:oMath>)");
}

}  // namespace
}  // namespace dorvel::docx
