// Markdown through the engine with the DOCX filters in the order of the
// DOCX defaults file, then through the finishing passes: the markers the
// filters leave are completed and removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "dorvel/core/json.hpp"
#include "dorvel/core/settings.hpp"
#include "docx_fixture.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"
#include "engine_fixture.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

// The expected counts below depend on this text. It has four references, three numbered objects
// (figure, table, equation), and three headings of which the last is unnumbered. The value "bad"
// of cell_margin_top is deliberate and accounts for the single expected warning.
const char* kManuscript = R"(---
title: A Study
numberSections: true
linkReferences: true
figPrefix: Figure
tblPrefix: Table
eqnPrefix: Equation
secPrefix: Section
---
# Introduction {#sec:intro}

## Methods {#sec:methods}

As @sec:methods, @fig:plot, @tbl:data and @eq:mass show.

![A plot](plot.png){#fig:plot}

| Name | Value |
|------|-------|
| a    | 1     |
| b    | 2     |

: Data {#tbl:data cell-margin=0.1cm row-height=0.5cm revision_rows=2 cell_margin_top=bad}

$$ E = m c^2 $$ {#eq:mass revision=true}

An *emphasised* word.

# Results {-}
)";

// The engine's DOCX of the manuscript above.
struct RawDocx {
    TempDir dir;
    DocxPackage package;
};

// Runs the engine once per process, on first use, and shares the result. The finishing passes
// change a package in place, so a test must work on its own copy. The object is never deleted,
// which keeps the returned reference valid until the process ends. If the engine or the read
// fails, the expectations record it and the package stays empty.
const RawDocx& raw_docx() {
    static RawDocx* raw = [] {
        auto* r = new RawDocx;
        write_file(r->dir / "in.md", kManuscript);
        // A one-pixel PNG.
        write_file(r->dir / "plot.png",
                   std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
                               "\0\0\0\rIDATx\x9c"
                               "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae"
                               "B`\x82",
                               67));
        // The file names are relative because run_engine starts the engine in this directory. The
        // reference document lies in the source tree and needs its full path.
        std::vector<std::string> args = {
            "in.md", "-o", "raw.docx", "--reference-doc",
            source_path("resources/pandoc/manuscript-template/reference-doc.docx").string()};
        // Pandoc applies filters in the order in which they stand on the command line, so the
        // order of these calls is part of what is tested.
        auto lua = [&](const std::string& name) {
            args.insert(args.end(), {"--lua-filter", docx_filter(name).string()});
        };
        lua("equation_revision_attr.lua");
        // This filter runs on both sides of pandoc-crossref: first while the references and labels
        // are still as written in the Markdown, then on what pandoc-crossref has made of them.
        lua("native_crossrefs.lua");
        args.insert(args.end(), {"--filter", "pandoc-crossref"});
        lua("native_crossrefs.lua");
        lua("inline_math_spacing.lua");
        // The position matters here too: the two citation filters that follow see citations
        // already processed by citeproc.
        args.push_back("--citeproc");
        lua("citation_number_range_delimiter.lua");
        lua("native_citations.lua");
        lua("italic_to_emphasis_style.lua");
        lua("captionless_image_style.lua");
        lua("docx_metadata.lua");
        // run_engine first marks both variables for removal and then appends this map, so the
        // values given here come after the removal entries.
        auto out = run_engine(r->dir.path(), args,
                              {{"VQD_DOCX_NATIVE_CROSSREFS", "true"}, {"VQD_DOCX_BOOKMARK_NAMESPACE", "finishing"}});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        auto package = read_docx_package(r->dir / "raw.docx");
        EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().display());
        if (package.ok()) r->package = std::move(package).value();
        return r;
    }();
    return *raw;
}

// Both authors share Lab X and the second adds Lab Y, which makes the affiliation marks a and b.
// Only the second is a corresponding author, so one name gets the star and the footnote.
core::BuildMetadata manuscript_metadata() {
    core::BuildMetadata m;
    m.settings = core::default_settings();
    m.settings.values.docxShowLineNumbers = false;
    auto authors = core::read_json(
        R"({"title":"A Study","authors":[{"name":"Ann Lee","affiliations":["Lab X"]},)"
        R"({"name":"Bo Chen","affiliations":["Lab X","Lab Y"],"corresponding":true,"email":"bo@y.org"}]})");
    EXPECT_TRUE(authors.ok());
    m.pandoc_metadata = *authors;
    return m;
}

// Returns the field code of each instruction, such as " REF" or " SEQ", with its leading space.
// The search for a space starts at index 1 to step over that leading one: " SEQ Figure" is cut at
// index 4 and gives " SEQ". Without a second space the whole text is returned.
std::vector<std::string> instructions(const XmlNode& document) {
    std::vector<std::string> out;
    for_each_element(document, [&](const XmlNode& e) {
        if (e.name != "w:instrText") return;
        std::string text;
        for (const auto& c : e.children) text += c.text;
        out.push_back(text.substr(0, text.find(' ', 1)));
    });
    return out;
}

std::string all_text(const XmlNode& root) {
    std::string text;
    collect_text(root, text);
    return text;
}

using FinishedManuscript = EngineTest;

// Follows one manuscript through the finishing passes and checks each kind of marker the filters
// leave. The document is taken from handed_over from here on, since the part in the package is
// empty.
TEST_F(FinishedManuscript, NativeCrossReferencesAndMarkers) {
    DocxPackage package = raw_docx().package;
    // Stops here when the engine run gave no package; otherwise the failures below would hide the
    // cause.
    ASSERT_TRUE(package.contains("word/document.xml"));
    std::vector<std::string> warnings;
    std::optional<XmlNode> handed_over;
    auto status = finish_docx_package(
        package, manuscript_metadata(), DocxPassFlags{.native_headings = true},
        [&](const std::string& line) { warnings.push_back(line); }, FinishingTools{.bookmark_seed = 7}, &handed_over);
    ASSERT_TRUE(status.ok()) << status.error().display();
    // The main document's tree goes on with the package, whose part is left
    // for the taker to write; written, it reads back as that very tree.
    ASSERT_TRUE(handed_over.has_value());
    ASSERT_NE(package.find("word/document.xml"), nullptr);
    EXPECT_TRUE(package.find("word/document.xml")->empty());
    EXPECT_TRUE(package.is_normalized("word/document.xml"));
    // The tree is written into a copy, so the package under test keeps its emptied part.
    DocxPackage written = package;
    replace_docx_part(written, "word/document.xml", *handed_over);
    EXPECT_TRUE(written.is_normalized("word/document.xml"));
    EXPECT_EQ(*handed_over, part_tree(written, "word/document.xml"));
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"[DOCX] Failed to apply table setting cell_margin_top=bad: Expected a "
                                        "Word length such as 12pt, 0.5cm, or 1in: bad"}));

    XmlNode document = *handed_over;
    const std::string text = all_text(document);
    for (const char* marker : {"VQD_NATIVE_HEADING:", "VQD_TABLE_METADATA:", "VQD_EQUATION_METADATA:"}) {
        EXPECT_EQ(text.find(marker), std::string::npos) << marker;
    }
    // Fields: the references and the sequences of figure, table and equation.
    const auto fields = instructions(document);
    const std::multiset<std::string> kinds(fields.begin(), fields.end());
    // The manuscript refers to a section, a figure, a table and an equation, hence four. Headings
    // are numbered by a list and not by a sequence field, hence three sequences.
    EXPECT_EQ(kinds.count(" REF"), 4u) << text;
    EXPECT_EQ(kinds.count(" SEQ"), 3u);

    // Every bookmark end has its start, with one id each.
    std::map<std::string, int> starts, ends;
    for_each_element(document, [&](const XmlNode& e) {
        if (e.name == "w:bookmarkStart") ++starts[*e.attr("w:id")];
        if (e.name == "w:bookmarkEnd") ++ends[*e.attr("w:id")];
    });
    EXPECT_FALSE(starts.empty());
    // Indexing starts with an id it lacks inserts a zero, so an end without a start fails the
    // comparison instead of going unnoticed.
    for (const auto& [id, count] : ends) EXPECT_EQ(starts[id], count) << id;
    for (const auto& [id, count] : starts) EXPECT_EQ(count, 1) << id;

    // Headings: the native list, outline levels, the unnumbered one off.
    XmlNode numbering = part_tree(package, "word/numbering.xml");
    EXPECT_NE(write_xml_node(numbering).find(R"(<w:name w:val="Dorvel native headings"/>)"), std::string::npos);
    std::vector<std::string> heading_numbers;
    for_each_element(document, [&](const XmlNode& e) {
        if (e.name != "w:p") return;
        const auto style = paragraph_style_id(e.children);
        if (!style || !style->starts_with("Heading")) return;
        // Unnumbered headings are collected too, so the position in the list matches the order of
        // the headings in the manuscript.
        heading_numbers.push_back(first_xml(e, "w:numPr"));
    });
    ASSERT_EQ(heading_numbers.size(), 3u);
    EXPECT_EQ(heading_numbers[0].find(R"(<w:ilvl w:val="0"/>)") != std::string::npos, true) << heading_numbers[0];
    EXPECT_EQ(heading_numbers[1].find(R"(<w:ilvl w:val="1"/>)") != std::string::npos, true) << heading_numbers[1];
    // In WordprocessingML a w:numId of 0 takes a paragraph out of any list, including one it would
    // get from its heading style.
    EXPECT_EQ(heading_numbers[2], R"(<w:numPr><w:numId w:val="0"/></w:numPr>)");

    // The author block follows the title, with its footnote.
    const XmlNode& body = *document.first_child("w:body");
    // Takes the direct children of the body alone, so text in table cells does not shift the
    // positions checked below.
    std::vector<std::string> paragraphs;
    for (const auto& c : body.children) {
        if (c.is_element("w:p")) paragraphs.push_back(paragraph_visible_text(c));
    }
    ASSERT_GE(paragraphs.size(), 4u);
    EXPECT_EQ(paragraphs[0], "A Study");
    // The affiliation marks are runs of their own, and the visible text joins them to the names:
    // "Ann Lee" and "a" read as "Ann Leea".
    EXPECT_EQ(paragraphs[1], "Ann Leea, Bo Chena,b*");
    EXPECT_EQ(paragraphs[2], "a Lab X");
    EXPECT_EQ(paragraphs[3], "b Lab Y");
    EXPECT_NE(all_text(part_tree(package, "word/footnotes.xml"))
                  .find("*Correspondence to: Dr. Bo Chen, Lab X. E-mail: bo@y.org."),
              std::string::npos);

    // The table settings of the caption, with the second row revised.
    const XmlNode* data = nullptr;
    for (const auto& c : body.children) {
        // Numbered equations are tables as well, so they are left out here; of the remaining
        // tables the first is taken.
        if (c.is_element("w:tbl") && !is_equation_layout_table(c) && data == nullptr) data = &c;
    }
    ASSERT_NE(data, nullptr);
    // 0.1 cm is 0.1 / 2.54 * 1440 = 56.7 twentieths of a point, cut to 56. The top margin has the
    // same value, as the rejected cell_margin_top leaves the general cell-margin in force.
    EXPECT_EQ(first_xml(*data, "w:tblCellMar"),
              R"(<w:tblCellMar><w:top w:type="dxa" w:w="56"/><w:left w:type="dxa" w:w="56"/>)"
              R"(<w:bottom w:type="dxa" w:w="56"/><w:right w:type="dxa" w:w="56"/></w:tblCellMar>)");
    // 0.5 cm is 283.5 twentieths of a point, cut to 283.
    EXPECT_EQ(first_xml(*data, "w:trHeight"), R"(<w:trHeight w:val="283"/>)");
    std::vector<std::string> red;
    for_each_element(*data, [&](const XmlNode& e) {
        if (e.name == "w:r" && first_xml(e, "w:color") == R"(<w:color w:val="FF0000"/>)") red.push_back(all_text(e));
    });
    // The header row counts as row 1, so revision_rows=2 means the first data row.
    EXPECT_EQ(red, (std::vector<std::string>{"a", "1"}));

    // The revised, numbered equation: red math in a laid-out equation table.
    const XmlNode* equation = nullptr;
    for (const auto& c : body.children) {
        if (c.is_element("w:tbl") && is_equation_layout_table(c)) equation = &c;
    }
    ASSERT_NE(equation, nullptr);
    EXPECT_EQ(first_xml(*equation, "w:tblLayout"), R"(<w:tblLayout w:type="fixed"/>)");
    // An empty string would mean that the first math run has no colour, so this checks that the
    // revision reached the inside of the equation.
    EXPECT_NE(first_xml(*find_first_element(*equation, "m:r"), "w:color"), "");

    // Written and read back, the package is whole.
    TempDir out;
    ASSERT_TRUE(write_docx_package(package, out / "final.docx").ok());
    EXPECT_TRUE(read_docx_package(out / "final.docx").ok());
}

// Row numbers of revision_rows count every row as the writers put it on the
// page, intermediate head rows of a body included: the HTML filter marks
// the row that the finishing passes colour in the DOCX.
TEST_F(EngineTest, RevisedRowsAreTheSameRowsInHtmlAndDocx) {
    TempDir dir;
    write_file(dir / "t.html",
               "<table data-revision_rows=\"3\">"
               "<thead><tr><th>H</th><th>h</th></tr></thead>"
               "<tbody><tr><th>I</th><th>i</th></tr><tr><td>a</td><td>b</td></tr></tbody>"
               "<tbody><tr><td>c</td><td>d</td></tr></tbody>"
               "<tfoot><tr><td>f</td><td>g</td></tr></tfoot></table>");
    auto docx = run_engine(dir.path(), {"-f", "html", "t.html", "-o", "raw.docx", "--lua-filter",
                                        docx_filter("docx_metadata.lua").string()});
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
    auto package = read_docx_package(dir / "raw.docx");
    ASSERT_TRUE(package.ok()) << package.error().display();
    // No tree is handed over in this call, so the finished document can be read from the package
    // itself.
    auto status = finish_docx_package(*package, manuscript_metadata(), DocxPassFlags{.skip_authors = true},
                                      [](const std::string&) {});
    ASSERT_TRUE(status.ok()) << status.error().display();
    const XmlNode document = part_tree(*package, "word/document.xml");
    std::vector<std::string> red;
    for_each_element(document, [&](const XmlNode& e) {
        if (e.name == "w:r" && first_xml(e, "w:color") == R"(<w:color w:val="FF0000"/>)") red.push_back(all_text(e));
    });
    EXPECT_EQ(red, (std::vector<std::string>{"a", "b"}));

    auto html =
        run_engine(dir.path(), {"-f", "html", "t.html", "-t", "html", "--lua-filter",
                                source_path("resources/pandoc/filters/html/revision_table_styles.lua").string()});
    ASSERT_EQ(html.exit_code, 0) << html.err;
    std::vector<std::string> marked;
    const std::string mark = R"(data-custom-style="Revision Char">)";
    // Collects the text after each mark up to the next tag. With a mark of 34 characters found at
    // 100, the text starts at 134; if the next "<" is at 135, the length is 135 - 100 - 34 = 1.
    // The mark itself has no "<", so searching from its start finds the tag that ends the text.
    for (std::size_t at = 0; (at = html.out.find(mark, at)) != std::string::npos; at += mark.size()) {
        marked.push_back(html.out.substr(at + mark.size(), html.out.find('<', at) - at - mark.size()));
    }
    // Comparing the two lists ties both outputs to the same cells in the same order.
    EXPECT_EQ(marked, red);
}

// Reply marking must show in two places: on the runs of the captions and in the caption style. The
// author block is switched off, although the metadata still names the authors.
TEST_F(FinishedManuscript, ReplyMarkingColoursCaptionsAndTables) {
    DocxPackage package = raw_docx().package;
    auto status =
        finish_docx_package(package, manuscript_metadata(), DocxPassFlags{.skip_authors = true, .reply_marking = true},
                            [](const std::string&) {});
    ASSERT_TRUE(status.ok()) << status.error().display();
    XmlNode document = part_tree(package, "word/document.xml");
    XmlNode styles = part_tree(package, "word/styles.xml");
    // No author block in a letter.
    EXPECT_EQ(all_text(document).find("Ann Lee"), std::string::npos);
    int marked_captions = 0;
    for_each_element(document, [&](const XmlNode& e) {
        if (e.name != "w:p") return;
        const auto style = paragraph_style_id(e.children);
        if (!style || (*style != "ImageCaption" && *style != "TableCaption")) return;
        // Looks at runs directly below the paragraph; bookmarks and other children are passed
        // over.
        for (const auto& r : e.children) {
            if (!r.is_element("w:r")) continue;
            const std::string properties = first_xml(r, "w:rPr");
            EXPECT_NE(properties.find(R"(<w:color w:val="0000FF"/>)"), std::string::npos) << properties;
            EXPECT_NE(properties.find("<w:i/>"), std::string::npos) << properties;
        }
        ++marked_captions;
    });
    // One figure caption and one table caption. The count also makes the test fail when no caption
    // is found and the checks in the loop never run.
    EXPECT_EQ(marked_captions, 2);
    // The style is found by its display name, "Table Caption", whereas the paragraphs above refer
    // to it by the id TableCaption.
    auto caption = find_style_index(styles.children, "Table Caption");
    ASSERT_TRUE(caption);
    EXPECT_NE(first_xml(styles.children[*caption], "w:rPr").find(R"(<w:color w:val="0000FF"/>)"), std::string::npos);
}

}  // namespace
}  // namespace dorvel::docx
