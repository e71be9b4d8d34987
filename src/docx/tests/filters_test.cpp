// The DOCX Lua filters, run by the real engine on small Markdown texts.
#include <gtest/gtest.h>

#include "dorvel/core/regex.hpp"
#include "engine_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

using DocxFilters = EngineTest;
using NativeCrossrefFilter = EngineTest;
using CitationFilters = EngineTest;

std::vector<std::string> lua_filters(const std::vector<std::filesystem::path>& filters) {
    std::vector<std::string> args;
    for (const auto& f : filters) args.insert(args.end(), {"--lua-filter", f.string()});
    return args;
}

TEST_F(DocxFilters, MarkersAndStyles) {
    TempDir dir;
    write_file(dir / "in.md",
               "$$ a $$ {#eq:a revision='TRUE'}\n\n"
               "$$ b $$ {revision=false}\n\n"
               "$$ c $$ {#eq:c}\n\n"
               "$x$\n\n"
               "An *emphasis* and $\\boldsymbol{v} + \\bm{w} + \\bmx$.\n\n"
               "![](a.png)\n\n"
               "![](a.png){width=1in} ![](b.png)\n\n"
               "![alt](a.png) text\n\n"
               "| x |\n|---|\n| 1 |\n\n: Cap *it* {#tbl:t width=3 cell-margin=0.1cm revision_rows=\"2\"}\n\n"
               "| y |\n|---|\n| 2 |\n\n: Plain {#tbl:p width=3}\n");
    std::vector<std::string> args = {"in.md", "-t", "json"};
    auto filters =
        lua_filters({docx_filter("equation_revision_attr.lua"), docx_filter("inline_math_spacing.lua"),
                     docx_filter("italic_to_emphasis_style.lua"), as_docx(dir, "captionless_image_style.lua"),
                     docx_filter("to_mathbfit.lua"), as_docx(dir, "docx_metadata.lua")});
    args.insert(args.end(), filters.begin(), filters.end());
    auto r = run_engine(dir.path(), args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string hidden =
        "<w:p><w:pPr><w:rPr><w:vanish/><w:specVanish/></w:rPr></w:pPr><w:r><w:rPr><w:vanish/>"
        "<w:specVanish/></w:rPr><w:t xml:space=\"preserve\">";
    EXPECT_EQ(
        document_text(r.out),
        // The revised equation loses its Div and gets its marker; the label stays.
        "{openxml:" + hidden +
            "VQD_EQUATION_METADATA:{\"revision\":\"true\"}</w:t></w:r></w:p>}\n"
            "$$ a $$ {#eq:a}\n"
            // revision=false: the bare equation.
            "$$ b $$\n"
            "$$ c $$ {#eq:c}\n"
            "$x$ \n"
            "An [emphasis]{custom-style=Emphasis Char} and $\\mathbfit{v} + \\mathbfit{w} + \\bmx$.\n"
            "::: {custom-style=Figure}\n!<>\n:::\n"
            "!<> !<>\n"
            "!<alt> text\n"
            // Only the supported attributes reach the record, with underscores.
            "{openxml:" +
            hidden +
            "VQD_TABLE_METADATA:{\"index\":1,\"id\":\"tbl:t\",\"caption\":\"Cap it\","
            "\"attributes\":{\"cell_margin\":\"0.1cm\",\"revision_rows\":\"2\"}}</w:t></w:r></w:p>}\n"
            "|table {#tbl:t width=3 cell-margin=0.1cm revision_rows=2}| Cap [it]{custom-style=Emphasis Char} || x | 1\n"
            "|table {#tbl:p width=3}| Plain || y | 2\n")
        << r.err;
}

// A display equation that the cross-reference filter laid out as inline
// math is known by its formula marker: revised, it gets its record as a
// display equation does; an inline marker gets none.
TEST_F(DocxFilters, RevisedDisplayMarkersGetTheirRecord) {
    TempDir dir;
    write_file(dir / "in.md",
               "::: {revision=true}\n`<w:r><w:t>MTLATEX:display:x</w:t></w:r>`{=openxml}\n:::\n\n"
               "::: {revision=true}\n`<w:r><w:t>MTLATEX:inline:y</w:t></w:r>`{=openxml}\n:::\n");
    std::vector<std::string> args = {"in.md", "-t", "json"};
    auto filters = lua_filters({as_docx(dir, "docx_metadata.lua")});
    args.insert(args.end(), filters.begin(), filters.end());
    auto r = run_engine(dir.path(), args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = document_text(r.out);
    const std::size_t record = text.find("VQD_EQUATION_METADATA:");
    ASSERT_NE(record, std::string::npos) << text;
    EXPECT_LT(record, text.find("MTLATEX:display:x")) << text;
    EXPECT_EQ(text.find("VQD_EQUATION_METADATA:", record + 1), std::string::npos) << text;
}

// The cross-reference filter with the native one before and after it, as
// the DOCX defaults file runs them.
EngineOutput crossref_run(const TempDir& dir, const std::string& markdown, const std::string& wrapper_extra = "",
                          std::map<std::string, std::optional<std::string>> env = {
                              {"VQD_DOCX_NATIVE_CROSSREFS", "true"}, {"VQD_DOCX_BOOKMARK_NAMESPACE", "test"}}) {
    write_file(dir / "in.md", markdown);
    const auto wrapper = dir / "native.lua";
    write_file(wrapper, wrapper_extra + "FORMAT = \"docx\"\nPANDOC_SCRIPT_FILE = \"" +
                            docx_filter("native_crossrefs.lua").string() + "\"\nreturn dofile(PANDOC_SCRIPT_FILE)\n");
    return run_engine(dir.path(),
                      {"in.md", "-t", "json", "--lua-filter", wrapper.string(), "--filter", "pandoc-crossref",
                       "--lua-filter", wrapper.string()},
                      env);
}

// Fields as «instruction|result», so expectations stay readable.
std::string fields(std::string text) {
    static const core::Regex kBegin = core::Regex::must_compile(
        R"(\{openxml:<w:r><w:fldChar w:fldCharType="begin"/></w:r>\}\{openxml:<w:r><w:instrText xml:space="preserve"> (.*?) </w:instrText></w:r>\}\{openxml:<w:r><w:fldChar w:fldCharType="separate"/></w:r>\})",
        "field start");
    static const core::Regex kEnd =
        core::Regex::must_compile(R"(\{openxml:<w:r><w:fldChar w:fldCharType="end"/></w:r>\})", "field end");
    static const core::Regex kRecord = core::Regex::must_compile(
        R"(\{openxml:<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space="preserve">(VQD_NATIVE_HEADING:.*?)</w:t></w:r>\})",
        "heading record");
    text = *kBegin.replace_all(text, "«$1|");
    text = *kEnd.replace_all(text, "»");
    return *kRecord.replace_all(text, "{hidden:$1}");
}

// Bookmark names below are "DorvelRef_" and nine letters from SHA-1 of
// "test:1", "test:2", ... (the namespace is "test"): _ellsjvqys, _4cy7yetor,
// _3rpsvxuvy, _chscfpemv, _rtxxeo22i, _jiz774nqo, _iu5bcubkc.

TEST_F(NativeCrossrefFilter, FieldsBookmarksAndHeadingRecords) {
    TempDir dir;
    auto r = crossref_run(dir,
                          "---\nnumberSections: true\nlinkReferences: true\nsectionsDepth: 3\nfigPrefix: Figure\n"
                          "tblPrefix: Table\neqnPrefix: Equation\nsecPrefix: Section\ntitleDelim: \".\"\n---\n"
                          "# Intro {#sec:intro}\n\n## Methods {#sec:m}\n\n#### Deep {#sec:deep}\n\n"
                          "![A cap](a.png){#fig:a}\n\n"
                          "::: {#fig:g}\n![One](g1.png){#fig:g1}\n![Two](g2.png){#fig:g2}\n\nGroup\n:::\n\n"
                          "| x |\n|---|\n| 1 |\n\n: Tab {#tbl:b}\n\n$$ E=mc^2 $$ {#eq:c}\n\n# Results {-}\n\n"
                          "See @fig:a, @tbl:b, @eq:c, @sec:m, @fig:g1, @sec:deep and @fig:nope.\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        fields(document_text(r.out)),
        R"(# {hidden:VQD_NATIVE_HEADING:{"level":1,"number":"1","start":1,"pattern":"%1","suffix":"space","depth":3}})"
        "[Intro]{#DorvelRef_ellsjvqys} {#sec:intro}\n"
        R"(## {hidden:VQD_NATIVE_HEADING:{"level":2,"number":"1.1","start":1,"pattern":"%1.%2","suffix":"space","depth":3}})"
        "[Methods]{#DorvelRef_4cy7yetor} {#sec:m}\n"
        "#### Deep {#sec:deep}\n"
        "|figure {#fig:a}| Figure [«SEQ Figure \\* ARABIC|1»]{#DorvelRef_3rpsvxuvy}. A cap\n!<A cap>\n|/figure|\n"
        "|figure {#fig:g .subfigures}| Figure [«SEQ Figure \\* ARABIC|2»]{#DorvelRef_chscfpemv}. Group. a — One, b — "
        "Two\n"
        "|figure {#fig:g1}| [a]{#DorvelRef_rtxxeo22i}\n!<One>\n|/figure|\n"
        "|figure {#fig:g2}| [b]{#DorvelRef_jiz774nqo}\n!<Two>\n|/figure|\n|/figure|\n"
        "|table {#tbl:b}| Table [«SEQ Table \\* ARABIC|1»]{#DorvelRef_iu5bcubkc}. Tab || x | 1\n"
        "::: {#eq:c}\n|table {}|  || $$ E=mc^2 $$ | ([«SEQ Equation \\* ARABIC|1»]{#DorvelRef_svsfexbdz})\n:::\n"
        "# Results {#results .unnumbered}\n"
        "See Figure~«REF DorvelRef_3rpsvxuvy \\h|1», Table~«REF DorvelRef_iu5bcubkc \\h|1», "
        "Equation~«REF DorvelRef_svsfexbdz \\h|1», Section~«REF DorvelRef_4cy7yetor \\r \\h|1.1», "
        "Figure~«REF DorvelRef_chscfpemv \\h|2» («REF DorvelRef_rtxxeo22i \\h|a»), Section~<1.1.0.1>(#sec:deep) "
        "and **¿fig:nope?**.\n");
    EXPECT_EQ(r.err,
              "[WARN] Unresolved cross-reference @fig:nope: no figure, table, equation or section has the label "
              "fig:nope; label one with {#fig:nope} or correct the reference\n"
              "[native-crossrefs] No marked number for sec:deep; keeping its Link\n");
}

TEST_F(NativeCrossrefFilter, ChaptersNamesInLinksAndNewerPandoc) {
    TempDir dir;
    // That Pandoc names span bookmarks with a leading underscore.
    auto r = crossref_run(
        dir,
        "---\nnumberSections: true\nlinkReferences: true\nnameInLink: true\nchapters: true\n"
        "chapDelim: \"-\"\nfigPrefix: Figure\neqnPrefix: Equation\neqLabels: roman\ntitleDelim: \".\"\n---\n"
        "# One\n\n![A](a.png){#fig:a}\n\n![B](b.png){#fig:b}\n\n$$ x $$ {#eq:x}\n\n# Two\n\n"
        "![C](c.png){#fig:c}\n\nSee @fig:a, @fig:c, @eq:x and [@fig:a; @fig:b].\n",
        "PANDOC_VERSION = pandoc.types.Version(\"3.12\")\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = fields(document_text(r.out));
    // Level-1 headings are numbered natively, so the chapter number is a
    // STYLEREF field and the sequences restart at each chapter by themselves.
    EXPECT_NE(text.find("|figure {#fig:b}| Figure [«STYLEREF 1 \\n \\t|1»-«SEQ Figure \\* ARABIC \\s "
                        "1|2»]{#DorvelRef_chscfpemv}. B"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("|figure {#fig:c}| Figure [«STYLEREF 1 \\n \\t|2»-«SEQ Figure \\* ARABIC \\s "
                        "1|1»]{#DorvelRef_jiz774nqo}. C"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("| $$ x $$ | ([1-i]{#DorvelRef_rtxxeo22i})"), std::string::npos) << text;
    // With nameInLink the prefix word is in the link: the number is cut off it.
    EXPECT_NE(text.find("See Figure~«REF _DorvelRef_3rpsvxuvy \\h|1-1», Figure~«REF _DorvelRef_jiz774nqo \\h|2-1», "
                        "Equation~«REF _DorvelRef_rtxxeo22i \\h|1-i» and Figure~«REF _DorvelRef_3rpsvxuvy \\h|1-1», "
                        "«REF _DorvelRef_chscfpemv \\h|1-2»."),
              std::string::npos)
        << text;
    EXPECT_EQ(r.err, "[native-crossrefs] Keeping Pandoc numbering for eq:x; SEQ requires Arabic item numbers\n");
}

TEST_F(NativeCrossrefFilter, CustomTemplatesKeepPandocNumbering) {
    TempDir dir;
    auto r =
        crossref_run(dir,
                     "---\nnumberSections: true\nlinkReferences: true\nchapters: true\n"
                     "secHeaderTemplate: \"$$t$$ ($$i$$)\"\ntableTemplate: \"$$i$$ $$tableTitle$$ $$i$$: $$t$$\"\n"
                     "figPrefix: Figure\n---\n"
                     "# One {#sec:one}\n\n![A](a.png){#fig:a}\n\n| x |\n|---|\n| 1 |\n\n: Tab {#tbl:t}\n\n# Two\n\n"
                     "![C](c.png){#fig:c}\n\nSee @fig:c, @sec:one and @tbl:t.\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        fields(document_text(r.out)),
        // The title before the number: a bookmark around the number only.
        "# One ([1]{#DorvelRef_ellsjvqys}) {#sec:one}\n"
        // Chapters that Word does not number: the prefix is text and
        // each change of it restarts the sequence.
        "|figure {#fig:a}| Figure [1.«SEQ Figure \\* ARABIC \\r 1|1»]{#DorvelRef_3rpsvxuvy}: A\n!<A>\n|/figure|\n"
        "|table {#tbl:t}| 1.1 Table 1.1: Tab || x | 1\n"
        "# Two ([2]{#DorvelRef_4cy7yetor}) {#two}\n"
        "|figure {#fig:c}| Figure [2.«SEQ Figure \\* ARABIC \\r 1|1»]{#DorvelRef_chscfpemv}: C\n!<C>\n|/figure|\n"
        "See Figure~«REF DorvelRef_chscfpemv \\h|2.1», sec.~«REF DorvelRef_ellsjvqys \\h|1» and tbl.~<1.1>(#tbl:t).\n");
    EXPECT_EQ(r.err,
              "[native-crossrefs] Custom heading numbering in sec:one; keeping Pandoc numbering\n"
              "[native-crossrefs] Custom heading numbering in two; keeping Pandoc numbering\n"
              "[native-crossrefs] Ambiguous number template in tbl:t; keeping its original numbering\n"
              "[native-crossrefs] No marked number for tbl:t; keeping its Link\n");
}

TEST_F(NativeCrossrefFilter, OffOrBrokenTemplate) {
    TempDir dir;
    const std::string markdown = "---\nlinkReferences: true\n---\n![A](a.png){#fig:a}\n\nSee @fig:a.\n";
    auto off = crossref_run(dir, markdown, "", {{"VQD_DOCX_NATIVE_CROSSREFS", "false"}});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(document_text(off.out), "|figure {#fig:a}| Figure 1: A\n!<A>\n|/figure|\nSee fig.~<1>(#fig:a).\n");
    EXPECT_EQ(off.out.find("vqd-native"), std::string::npos);

    write_file(dir / "in.md", markdown);
    auto broken = run_engine(
        dir.path(),
        {"in.md", "-t", "json", "--lua-filter", (dir / "native.lua").string(), "-M", "figureTemplate=one\n\ntwo"},
        {{"VQD_DOCX_NATIVE_CROSSREFS", ""}});
    EXPECT_NE(broken.exit_code, 0);
    EXPECT_NE(broken.err.find("[native-crossrefs] An inline crossref template must contain one paragraph"),
              std::string::npos)
        << broken.err;
}

EngineOutput citation_run(const TempDir& dir, const std::string& markdown, const std::vector<std::string>& extra,
                          const std::map<std::string, std::optional<std::string>>& env) {
    write_file(dir / "in.md", markdown);
    std::vector<std::string> args = {"in.md", "-t", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& f :
         lua_filters({docx_filter("citation_number_range_delimiter.lua"), as_docx(dir, "native_citations.lua")})) {
        args.push_back(f);
    }
    return run_engine(dir.path(), args, env);
}

const std::string kReferences = R"([
 {"id":"a","type":"article-journal","title":"Alpha","author":[{"family":"Adams","given":"A"}],"issued":{"date-parts":[[2001]]}},
 {"id":"b","type":"article-journal","title":"Beta","author":[{"family":"Brown","given":"B"}],"issued":{"date-parts":[[2002]]}},
 {"id":"c","type":"article-journal","title":"Gamma","author":[{"family":"Clark","given":"C"}],"issued":{"date-parts":[[2003]]}},
 {"id":"d","type":"article-journal","title":"Delta","author":[{"family":"Davis","given":"D"}],"issued":{"date-parts":[[2004]]}}
])";

TEST_F(CitationFilters, NumericBibliographyBecomesFields) {
    TempDir dir;
    write_file(dir / "refs.json", kReferences);
    auto r = citation_run(dir,
                          "---\nbibliography: refs.json\nlink-citations: true\ncsl: " +
                              source_path("resources/pandoc/csl/elsevier-vancouver.csl").string() +
                              "\n---\nSee [@a; @b; @c] and [@d]. Prose 1–2 stays.\n",
                          {"--citeproc"},
                          {{"VQD_DOCX_NATIVE_CROSSREFS", "true"},
                           {"VQD_DOCX_BOOKMARK_NAMESPACE", "test"},
                           {"VQD_CITATION_NUMBER_RANGE_DELIMITER", " - "},
                           {"PANDOC_TEMPLATE_LOG_LEVEL", "debug"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = fields(document_text(r.out));
    // Names: "test:bibliography:1" ... ; the range takes the delimiter.
    EXPECT_NE(text.find("See [«REF DorvelRef_"), std::string::npos) << text;
    static const core::Regex kCitations = core::Regex::must_compile(
        R"(^See \[«REF (DorvelRef_\w{9}) \\h \\\* MERGEFORMAT\|1»-«REF (DorvelRef_\w{9}) \\h \\\* MERGEFORMAT\|3»\] and \[«REF (DorvelRef_\w{9}) \\h \\\* MERGEFORMAT\|4»\]\. Prose 1–2 stays\.$)",
        "citation paragraph", {.multiline = true});
    auto citations = kCitations.search(text);
    ASSERT_TRUE(citations) << text;
    static const core::Regex kEntry = core::Regex::must_compile(
        R"(^::: \{#ref-(\w) \.csl-entry\}\n\[\[\[«SEQ DorvelBibliography \\\* ARABIC\|(\d)»\]\{#(DorvelRef_\w{9})\}\] \]\{\.csl-left-margin\})",
        "entry", {.multiline = true});
    std::map<std::string, std::string> bookmark_of;
    int n = 0;
    for (const auto& m : kEntry.find_all(text)) {
        ++n;
        EXPECT_EQ(std::string(*m.group(2)), std::to_string(n));
        bookmark_of[std::string(*m.group(1))] = std::string(*m.group(3));
    }
    EXPECT_EQ(n, 4) << text;
    EXPECT_EQ(std::string(*citations->group(1)), bookmark_of["a"]);
    EXPECT_EQ(std::string(*citations->group(2)), bookmark_of["c"]);
    EXPECT_EQ(std::string(*citations->group(3)), bookmark_of["d"]);
    EXPECT_EQ(r.err, "[native-citations] Emitted 3 bibliography REF fields and 4 bibliography SEQ fields\n");
}

TEST_F(CitationFilters, UnsupportedLabelsAndRangeForms) {
    TempDir dir;
    // Hand-written entries whose third shows 4: nothing becomes a field.
    const std::string entries =
        "::: {#refs .references}\n"
        "::: {#ref-a .csl-entry}\n[1. ]{.csl-left-margin}[A.]{.csl-right-inline}\n:::\n"
        "::: {#ref-b .csl-entry}\n[2. ]{.csl-left-margin}[B.]{.csl-right-inline}\n:::\n"
        "::: {#ref-c .csl-entry}\n[4. ]{.csl-left-margin}[C.]{.csl-right-inline}\n:::\n:::\n";
    auto r = citation_run(dir, "Cited [2–4] and [[1](#ref-a)–[2](#ref-b)] and a range 3–5 in prose.\n\n" + entries, {},
                          {{"VQD_DOCX_NATIVE_CROSSREFS", "true"}, {"VQD_CITATION_NUMBER_RANGE_DELIMITER", "-"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = document_text(r.out);
    EXPECT_TRUE(text.starts_with("Cited [2-4] and [<1>(#ref-a)-<2>(#ref-b)] and a range 3–5 in prose.\n")) << text;
    EXPECT_NE(text.find("[4.]{.csl-left-margin}"), std::string::npos) << text;
    EXPECT_EQ(text.find("«"), std::string::npos);
    EXPECT_EQ(
        r.err,
        "[native-citations] Unsupported bibliography number labels; keeping citeproc numbering and citation links\n");

    // Author-date entries without numeric links: left alone, no warning; an
    // en dash delimiter changes nothing.
    auto author_date = citation_run(dir,
                                    "See [Adams 2001](#ref-a).\n\n::: {#refs .references}\n::: {#ref-a "
                                    ".csl-entry}\nAdams A. Alpha. 2001.\n:::\n:::\n",
                                    {},
                                    {{"VQD_DOCX_NATIVE_CROSSREFS", "true"},
                                     {"VQD_CITATION_NUMBER_RANGE_DELIMITER", "–"},
                                     {"PANDOC_TEMPLATE_LOG_LEVEL", "DEBUG"}});
    ASSERT_EQ(author_date.exit_code, 0) << author_date.err;
    EXPECT_EQ(document_text(author_date.out),
              "See <Adams 2001>(#ref-a).\n::: {#refs .references}\n::: {#ref-a .csl-entry}\nAdams A. Alpha. "
              "2001.\n:::\n:::\n");
    EXPECT_EQ(author_date.err,
              "[native-citations] Keeping nonnumeric or unsupported CSL bibliography and citation links\n");
}

}  // namespace
}  // namespace dorvel::docx
