// The LaTeX filters in the real engine: EMF companions, resource copies into
// the LaTeX output folder, and tables and two-column figures as LaTeX.
#include "filter_harness.hpp"

#include <gmock/gmock.h>

namespace dorvel::filters_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Pandoc applies filters in command-line order, each one receiving the document the previous one
// left. The order therefore matters: the resource step sees image paths after the EMF step has
// rewritten them, so an added filter needs its place chosen, not just appended.
std::vector<std::string> latex_chain() {
    return {"--lua-filter", filter("latex/emf_to_pdf.lua"),   "--lua-filter", filter("latex/resource_move.lua"),
            "--lua-filter", filter("latex/table_convert.lua")};
}

// Writes the markdown as in.md inside `cwd` and runs the engine there, so relative image,
// bibliography and link paths resolve against `cwd`, and output/latex is created beneath it.
// Without "-s" the output is a fragment with no preamble. Passing another `to` runs the same chain
// for a different writer.
Run latex(const Scratch& dir, const fs::path& cwd, const std::string& markdown, const std::string& to = "latex") {
    dir.write(cwd / "in.md", markdown);
    std::vector<std::string> args = {"in.md", "-t", to};
    for (auto& a : latex_chain()) args.push_back(a);
    return pandoc(dir / cwd, args);
}

// One run covers four tables, because the environment chosen depends on each table: three columns
// give `table`, six give `table*`, and twocol=false brings six back to `table`.
TEST(LatexFilters, TablesAsFloats) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    dir.write("images/a.png", "png");
    auto run = latex(
        dir, ".",
        "| A | B | C |\n|--:|:-:|---|\n| a_b & c | x\\\\y | `co_de` |\n| **b** *i* | $x^2$ | \\LaTeX |\n"
        "| 2^10 ~ {x} | [link *t*](u) | 50% #1 |\n\n"
        ": Table 2: Results {#tbl:r}\n\n"
        "| 1 | 2 | 3 | 4 | 5 | 6 |\n|---|---|---|---|---|---|\n| a | b | c | d | e | f |\n\n: Wide: 50% of *cases*\n\n"
        "| 1 | 2 | 3 | 4 | 5 | 6 |\n|---|---|---|---|---|---|\n| a | b | c | d | e | f |\n\n"
        ": Narrowed {twocol=false}\n\n"
        "| Plot | Note |\n|---|---|\n| ![p](images/a.png) | n |\n\n: Pictures\n");
    ASSERT_TRUE(run.ok) << run.err;
    // The markers `--:`, `:-:` and `---` become `r c l`. The typed "Table 2: " prefix is dropped
    // from the caption and the identifier becomes the label. Plain text is escaped, while math and
    // the raw \LaTeX command pass through untouched; a link keeps its text and loses its target.
    EXPECT_THAT(run.out,
                HasSubstr("\\begin{table}[htbp]\n\\centering\n\\caption{Results}\n\\label{tbl:r}\n"
                          "\\begin{tabular}{r c l}\n\\toprule\n"
                          "\\textbf{A} & \\textbf{B} & \\textbf{C} \\\\\n\\midrule\n"
                          "a\\_b \\& c & x\\textbackslash{}y & \\texttt{co\\_de} \\\\\n"
                          "\\textbf{b} \\textit{i} & $x^2$ & \\LaTeX \\\\\n"
                          "2\\textasciicircum{}10 \\textasciitilde{} \\{x\\} & link \\textit{t} & 50\\% \\#1 \\\\\n"
                          "\\bottomrule\n\\end{tabular}\n\\end{table}"));
    // "Wide: " stays, since it is caption text and not a table number. A table without an
    // identifier still gets an empty \label{}.
    EXPECT_THAT(
        run.out,
        HasSubstr("\\begin{table*}[htbp]\n\\centering\n\\caption{Wide: 50\\% of \\textit{cases}}\n\\label{}\n"));
    EXPECT_THAT(run.out, HasSubstr("\\begin{table}[htbp]\n\\centering\n\\caption{Narrowed}"));
    // Two columns would be narrow by count, yet the float is starred: this table holds an image.
    // The image's column also becomes a fixed-width `m{2.8cm}`, while the text column stays `l`.
    EXPECT_THAT(run.out, HasSubstr("\\begin{table*}[htbp]\n\\centering\n\\caption{Pictures}\n\\label{}\n"
                                   "\\begin{tabular}{m{2.8cm} l}\n"));
    EXPECT_THAT(run.out, HasSubstr("\\includegraphics[width=0.95\\linewidth]{images/a.png} & n \\\\"));
}

// Merged cells keep every cell under its own columns: a head of two rows,
// spans as multicolumn and multirow, empty places under a row span, and the
// packages the template loads for them.
TEST(LatexFilters, MergedCellsUnderTheirColumns) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    // `!<!` joins a cell to the one on its left and `!^!` to the one above. The first body row has
    // `!^!` under Method and Time (s), which reach up into the head, so that row becomes the
    // second head row.
    dir.write("in.md",
              "| Method | Accuracy (%) | !<! | Time (s) |\n|:--|:-:|:-:|--:|\n| !^! | Train | Test | !^! |\n"
              "| Base | 91.2 | 88.7 | 120 |\n| Ours | !^! | 92.1 | 135 |\n\n: Results {#tbl:r}\n");
    // The merge filter must come before the table filter, which writes the spans it produced. "-s"
    // is needed for the preamble that the package checks below look for.
    auto run = pandoc(dir.path(), {"in.md", "-s", "-t", "latex", "--lua-filter", filter("shared/merge_table_cells.lua"),
                                   "--lua-filter", filter("latex/table_convert.lua")});
    ASSERT_TRUE(run.ok) << run.err;
    // In the Ours row the place under 91.2 is written as an empty cell; without it 92.1 would
    // slide from the third column into the second.
    EXPECT_THAT(run.out,
                HasSubstr("\\begin{tabular}{l c c r}\n\\toprule\n"
                          "\\multirow{2}{*}{\\textbf{Method}} & \\multicolumn{2}{c}{\\textbf{Accuracy (\\%)}} & "
                          "\\multirow{2}{*}{\\textbf{Time (s)}} \\\\\n"
                          " & \\textbf{Train} & \\textbf{Test} &  \\\\\n\\midrule\n"
                          "Base & \\multirow{2}{*}{91.2} & 88.7 & 120 \\\\\n"
                          "Ours &  & 92.1 & 135 \\\\\n\\bottomrule\n"));
    EXPECT_THAT(run.out, HasSubstr("\\usepackage{longtable,booktabs,array}"));
    EXPECT_THAT(run.out, HasSubstr("\\usepackage{multirow}"));
}

// Every row of a table is written, in page order: below the head's rule a
// body's intermediate head rows, its body rows and the foot rows, whose
// merge markers become spans like any other row's.
TEST(LatexFilters, EveryRowOfATableIsWritten) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    // The fixture is HTML because a pipe table cannot express a head row inside a body or a foot.
    // `!&lt;!` is read as the `!<!` marker.
    dir.write("t.html",
              "<table id=\"tbl:t\"><caption>T</caption><thead><tr><th>H</th><th>h</th></tr></thead>"
              "<tbody><tr><th>I</th><th>!&lt;!</th></tr><tr><td>a</td><td>b</td></tr></tbody>"
              "<tfoot><tr><td>f</td><td>g</td></tr></tfoot></table>");
    auto run =
        pandoc(dir.path(), {"-f", "html", "t.html", "-t", "latex", "--lua-filter",
                            filter("shared/merge_table_cells.lua"), "--lua-filter", filter("latex/table_convert.lua")});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\\textbf{H} & \\textbf{h} \\\\\n\\midrule\n"
                                   "\\multicolumn{2}{l}{I} \\\\\na & b \\\\\nf & g \\\\\n\\bottomrule\n"));
}

// None of the images exist in the scratch directory, so the checks show that paths are rewritten
// from their text alone and that absent files do not fail the run.
TEST(LatexFilters, FiguresAndEmfCompanions) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    auto run = latex(dir, ".",
                     "![Wide](w.png){#fig:w twocol=true}\n\n"
                     "![E](figs/plot.emf)\n\n![U](figs/plot.EMF)\n\n![Q](figs/plot.emf?x=1)\n");
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\\begin{figure*}\n\\centering\n"));
    EXPECT_THAT(run.out, HasSubstr("\\caption{Wide}\\label{fig:w}\n\\end{figure*}"));
    EXPECT_THAT(run.out, HasSubstr("{figs/plot.pdf}"));
    // The extension must be a lowercase .emf at the very end of the path, so .EMF and a trailing
    // query are left as written.
    EXPECT_THAT(run.out, HasSubstr("{figs/plot.EMF}"));
    EXPECT_THAT(run.out, HasSubstr("{figs/plot.emf?x=1}"));

    // The first image of a figure gets the line's width, later ones keep theirs.
    dir.write("pair.native", R"([Figure ("",[],[]) (Caption Nothing [Plain [Str "Pair"]]) [Plain [)"
                             R"(Image ("",[],[("width","30%")]) [Str "one"] ("a.png",""), )"
                             R"(Image ("",[],[("width","40%")]) [Str "two"] ("b.png","")]]])");
    // The arguments are built here because latex() can only feed in markdown.
    std::vector<std::string> args = {"pair.native", "-f", "native", "-t", "latex"};
    for (auto& a : latex_chain()) args.push_back(a);
    auto pair = pandoc(dir.path(), args);
    ASSERT_TRUE(pair.ok) << pair.err;
    EXPECT_THAT(pair.out, HasSubstr("\\begin{figure}\n"));
    // The 30% given in the fixture is replaced by 0.95 of the line, whereas the second image's 40%
    // comes out as 0.4.
    EXPECT_THAT(pair.out, HasSubstr("[width=0.95\\linewidth,height=\\textheight,keepaspectratio,alt={one}]{a.png}"));
    EXPECT_THAT(pair.out, HasSubstr("[width=0.4\\linewidth,height=\\textheight,keepaspectratio,alt={two}]{b.png}"));
}

// With the JSON writer the same filters must change nothing: the table stays a Table element, its
// "Table 1: " prefix survives and the image keeps its width.
TEST(LatexFilters, OtherFormatsAreLeftAlone) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    auto doc = ast_of(latex(dir, ".", "| A |\n|---|\n| a |\n\n: Table 1: T\n\n![C](c.png){width=10%}\n", "json"));
    EXPECT_EQ(find_all(doc, "Table").size(), 1u);
    EXPECT_EQ(find_all(doc, "RawBlock").size(), 0u);
    // text_of starts at "blocks" because the document's root object has neither "t" nor "c", so
    // collecting from the root would give an empty string.
    EXPECT_THAT(text_of(*doc.get("blocks")), HasSubstr("Table 1: T"));
    EXPECT_THAT(core::write_json(doc), HasSubstr("\"10%\""));
}

TEST(LatexFilters, ResourcesCopiedIntoTheOutputFolderOnly) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    dir.write("proj/images/a.png", "A");
    dir.write("proj/refs1.bib", "@misc{a}");
    dir.write("proj/refs2.bib", "@misc{b}");
    dir.write("proj/style.csl", "<style/>");
    dir.write("proj/notes.txt", "notes");
    dir.write("abs/b.png", "B");
    dir.write("outside.png", "O");
    // The csl value is parsed as markdown, so its asterisks make it emphasised text; the file name
    // has to be recovered from the formatted value. The bibliography is a list, and each entry is
    // copied.
    auto run =
        latex(dir, "proj",
              "---\nbibliography: [refs1.bib, refs2.bib]\ncsl: \"*style.csl*\"\n---\n\n"
              "![a](images/a.png)\n\n![b](" +
                  (dir / "abs/b.png").string() +
                  ")\n\n![c](missing.png)\n\n"
                  "![o](../outside.png)\n\n[n](notes.txt) [w](https://example.org/x.html) [m](mailto:x@y.org)\n");
    ASSERT_TRUE(run.ok) << run.err;
    // A relative path keeps its subfolder under output/latex, while the absolute path to abs/b.png
    // is reduced to its file name.
    EXPECT_EQ(dir.read("proj/output/latex/images/a.png"), "A");
    EXPECT_EQ(dir.read("proj/output/latex/b.png"), "B");
    EXPECT_EQ(dir.read("proj/output/latex/refs1.bib"), "@misc{a}");
    EXPECT_EQ(dir.read("proj/output/latex/refs2.bib"), "@misc{b}");
    EXPECT_EQ(dir.read("proj/output/latex/style.csl"), "<style/>");
    EXPECT_EQ(dir.read("proj/output/latex/notes.txt"), "notes");
    // A missing file only produces a warning and the run still succeeds. The mailto target goes
    // through the same lookup and gets the same message.
    EXPECT_THAT(run.err, HasSubstr("[WARN] Resource file not found, leaving unchanged: missing.png"));
    EXPECT_THAT(run.err, HasSubstr("[WARN] Resource file not found, leaving unchanged: mailto:x@y.org"));
    // A reference climbing out of the project would land outside the output
    // folder (at proj/output/outside.png): it is not copied.
    EXPECT_THAT(run.err, HasSubstr("[WARN] Resource outside the LaTeX output folder, not copied: ../outside.png"));
    EXPECT_FALSE(dir.exists("proj/output/outside.png"));
    // The document itself is unchanged, and no temporary folder is left.
    EXPECT_THAT(run.out, HasSubstr("{../outside.png}"));
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "proj/output")) {
        EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".dorvel-write"))) << e.path();
        ++entries;
    }
    // The six files are a.png, b.png, refs1.bib, refs2.bib, style.csl and notes.txt. The exact
    // count also catches any stray copy the checks above do not name.
    EXPECT_EQ(entries, 8u);  // latex/, latex/images/ and six files
}

}  // namespace
}  // namespace dorvel::filters_test
