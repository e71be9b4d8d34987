// The DOCX Lua filters, run by the real engine on small Markdown texts.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;

std::vector<std::string> lua_filters(const std::vector<std::filesystem::path>& filters) {
    std::vector<std::string> args;
    for (const auto& f : filters) args.insert(args.end(), {"--lua-filter", f.string()});
    return args;
}

TEST(DocxFilters, MarkersAndStyles) {
    TempDir dir;
    write_bytes(dir / "in.md",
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
    auto filters = lua_filters({docx_filter("equation_revision_attr.lua"), docx_filter("inline_math_spacing.lua"),
                                docx_filter("italic_to_emphasis_style.lua"), as_docx(dir, "captionless_image_style.lua"),
                                docx_filter("to_mathbfit.lua"), as_docx(dir, "docx_metadata.lua")});
    args.insert(args.end(), filters.begin(), filters.end());
    auto r = run_engine(dir.path(), args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string hidden = "<w:p><w:pPr><w:rPr><w:vanish/><w:specVanish/></w:rPr></w:pPr><w:r><w:rPr><w:vanish/>"
                               "<w:specVanish/></w:rPr><w:t xml:space=\"preserve\">";
    EXPECT_EQ(document_text(r.out),
              // The revised equation loses its Div and gets its marker; the label stays.
              "{openxml:" + hidden + "VQD_EQUATION_METADATA:{\"revision\":\"true\"}</w:t></w:r></w:p>}\n"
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
              "{openxml:" + hidden +
                  "VQD_TABLE_METADATA:{\"index\":1,\"id\":\"tbl:t\",\"caption\":\"Cap it\","
                  "\"attributes\":{\"cell_margin\":\"0.1cm\",\"revision_rows\":\"2\"}}</w:t></w:r></w:p>}\n"
              "|table {#tbl:t width=3 cell-margin=0.1cm revision_rows=2}| Cap [it]{custom-style=Emphasis Char} || x | 1\n"
              "|table {#tbl:p width=3}| Plain || y | 2\n")
        << r.err;
}

}  // namespace
}  // namespace dorvel::docx
