// The shared document filters in the real engine: Chinese section numbers,
// merged cells and the explanation paragraph styles; and the Lua tests of
// the resource modules.
#include "filter_harness.hpp"

#include "dorvel/core/file_io.hpp"

#include <gmock/gmock.h>

namespace dorvel::filters_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FilterModules, ResourceFunctions) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    auto run = lua_tests(dir, "filter_resources_test.lua",
                         {{"TEST_ROOTS_JSON", R"(["a", "b", "a"])"},
                          {"TEST_ROOTS_PATH", "a::/x:a"},
                          {"TEST_ROOTS_EMPTY", ""},
                          {"DORVEL_SVG_RENDERER", "/opt/renderer"}});
    EXPECT_TRUE(run.ok) << run.err;
}

TEST(FilterModules, SvgScannerAndChildReferences) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    auto run = lua_tests(dir, "svg_resources_test.lua");
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.err, HasSubstr("[WARN] SVG child image outside the project, leaving unchanged: ../../outside.png"));
    EXPECT_THAT(run.err, HasSubstr("[WARN] SVG child image not found, leaving unchanged: missing.png"));
}

TEST(FilterModules, WarningsAreSilencedAtErrorLevel) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    auto run = lua_tests(dir, "svg_resources_test.lua", {{"PANDOC_TEMPLATE_LOG_LEVEL", "error"}});
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("[WARN]")));
}

// Every Lua filter the defaults files and the build name is in the runtime.
TEST(FilterModules, DefaultsFilesNameFiltersTheRuntimeShips) {
    for (const char* name : {"pandoc-docx.yml", "pandoc-latex.yml", "pandoc-html.yml"}) {
        auto text = core::read_file_bytes(kResources / "pandoc" / name);
        ASSERT_TRUE(text.ok());
        std::size_t at = 0;
        while ((at = text->find("${.}/filters/", at)) != std::string::npos) {
            std::size_t end = text->find('\n', at);
            std::string relative = text->substr(at + 13, end - at - 13);
            at = end;
            EXPECT_TRUE(fs::is_regular_file(kFilters / relative)) << name << ": " << relative;
        }
    }
    for (const char* relative : {"docx/docx_metadata.lua", "docx/svg_embed_images.lua", "docx/svg_to_png.lua",
                                 "shared/svg_resources.lua", "shared/filter_resources.lua"}) {
        EXPECT_TRUE(fs::is_regular_file(kFilters / relative)) << relative;
    }
}

// Texts of the headers and paragraphs of a document, in order.
std::vector<std::string> block_texts(const MetadataValue& doc) {
    std::vector<std::string> out;
    for (const MetadataValue& block : *doc.get("blocks")->as_array()) {
        out.push_back(text_of(block));
    }
    return out;
}

TEST(ChineseNumbering, NestedNumbersInHeadingsAndSectionReferences) {
    DORVEL_REQUIRE_ENGINE();
    const std::string body =
        "# 3-1 方法\n\n## 3-1 方法\n\n## Results of 2020-01\n\n### *3-2-1* 细节\n\n"
        "见节 3-1-2，节\u00A03-1-2。\n\n节3-1，图 3-1。\n\n见节 [3-1](#a)。\n";
    const std::vector<std::string> on = {
        "3-1 方法",        "3.1 方法",  "Results of 2020-01", "3.2.1 细节", "见节 3.1.2，节\u00A03.1.2。",
        "节3-1，图 3-1。", "见节 3.1。"};
    const std::vector<std::string> off = {
        "3-1 方法",        "3-1 方法",  "Results of 2020-01", "3-2-1 细节", "见节 3-1-2，节\u00A03-1-2。",
        "节3-1，图 3-1。", "见节 3-1。"};
    struct Case {
        const char* name;
        const char* lang;                 // metadata lang, or none
        std::optional<std::string> mode;  // VQD_CHINESE_MODE
        bool switched_on;
    };
    const Case cases[] = {
        {"lang zh_CN switches it on", "zh_CN", std::nullopt, true},
        {"the variable in capitals switches it on", "en", "TRUE", true},
        {"the variable with a leading blank does not", "en", " true", false},
        {"no Chinese anywhere", nullptr, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        std::string front = c.lang ? std::string("---\nlang: ") + c.lang + "\n---\n" : "";
        dir.write("in.md", front + body);
        engine::FilterEnvironment env;
        env["VQD_CHINESE_MODE"] = c.mode;
        auto run = pandoc(
            dir.path(), {"in.md", "-t", "json", "--lua-filter", filter("shared/normalize_chinese_numbering.lua")}, env);
        EXPECT_EQ(block_texts(ast_of(run)), c.switched_on ? on : off);
    }
}

struct CellView {
    std::string text;
    std::int64_t rows, cols;
    friend bool operator==(const CellView&, const CellView&) = default;
    friend std::ostream& operator<<(std::ostream& os, const CellView& c) {
        return os << "{" << c.text << " " << c.rows << "x" << c.cols << "}";
    }
};

// The rows of a table (head rows, then the body rows of each body) as
// cell texts with their spans.
std::vector<std::vector<CellView>> table_rows(const MetadataValue& table) {
    const auto& parts = *content(table).as_array();
    std::vector<const MetadataValue*> rows;
    for (const auto& row : *parts[3].as_array()->at(1).as_array()) rows.push_back(&row);
    for (const auto& body : *parts[4].as_array()) {
        for (const auto& row : *body.as_array()->at(3).as_array()) rows.push_back(&row);
    }
    std::vector<std::vector<CellView>> out;
    for (const MetadataValue* row : rows) {
        auto& cells = out.emplace_back();
        for (const auto& cell : *row->as_array()->at(1).as_array()) {
            const auto& c = *cell.as_array();
            cells.push_back(
                {text_of(c[4]), static_cast<std::int64_t>(*c[2].as_u64()), static_cast<std::int64_t>(*c[3].as_u64())});
        }
    }
    return out;
}

std::size_t head_row_count(const MetadataValue& table) {
    return content(table).as_array()->at(3).as_array()->at(1).as_array()->size();
}

TEST(MergeCells, MarkersBecomeSpans) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    dir.write(
        "in.md",
        "| H | !<! | !<! |\n|---|---|---|\n| A | b | c |\n| !^! | d | e |\n| !^! | f | !^! |\n"
        "| !<! | g | h |\n\n"
        "| P | !<! | Q |\n|---|---|---|\n| r | !^! | !^! |\n\n"
        "| M | A | !<! | T |\n|---|---|---|---|\n| !^! | x | y | !^! |\n| !^! | 1 | 2 | 3 |\n| m | 4 | 5 | 6 |\n");
    auto doc =
        ast_of(pandoc(dir.path(), {"in.md", "-t", "json", "--lua-filter", filter("shared/merge_table_cells.lua")}));
    auto tables = find_all(doc, "Table");
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(head_row_count(*tables[0]), 1u);
    using Row = std::vector<CellView>;
    // Left merges chain to three columns; up merges chain through two
    // markers to three rows; a marker first in its row stays text.
    EXPECT_THAT(table_rows(*tables[0]),
                ElementsAre(Row{{"H", 1, 3}}, Row{{"A", 3, 1}, {"b", 1, 1}, {"c", 1, 1}}, Row{{"d", 1, 1}, {"e", 2, 1}},
                            Row{{"f", 1, 1}}, Row{{"!<!", 1, 1}, {"g", 1, 1}, {"h", 1, 1}}));
    // A marker joins the cell above that starts at its grid column, also
    // when a left merge made the rows' cell counts differ; under the middle
    // of a wider cell there is none, and the marker stays.
    EXPECT_THAT(table_rows(*tables[1]), ElementsAre(Row{{"P", 1, 2}, {"Q", 2, 1}}, Row{{"r", 1, 1}, {"!^!", 1, 1}}));
    // A head cell reaching into the body takes the rows it covers into the
    // head, however far: here the first head cell spans three rows.
    EXPECT_EQ(head_row_count(*tables[1]), 2u);
    EXPECT_THAT(table_rows(*tables[2]),
                ElementsAre(Row{{"M", 3, 1}, {"A", 1, 2}, {"T", 2, 1}}, Row{{"x", 1, 1}, {"y", 1, 1}},
                            Row{{"1", 1, 1}, {"2", 1, 1}, {"3", 1, 1}},
                            Row{{"m", 1, 1}, {"4", 1, 1}, {"5", 1, 1}, {"6", 1, 1}}));
    EXPECT_EQ(head_row_count(*tables[2]), 3u);
}

// "Div[style|layout]" for a wrapped paragraph, else the block's kind.
std::vector<std::string> block_kinds(const MetadataValue& doc) {
    std::vector<std::string> out;
    for (const MetadataValue& block : *doc.get("blocks")->as_array()) {
        std::string kind = *block.get("t")->as_string();
        if (kind == "Div") {
            const auto& attributes = *content(block).as_array()->at(0).as_array()->at(2).as_array();
            std::string text = "Div";
            for (const auto& pair : attributes) text += "[" + *pair.as_array()->at(1).as_string() + "]";
            kind = text;
        }
        out.push_back(kind);
    }
    return out;
}

TEST(ParagraphStyles, WhereParagraphsAndParagraphsAfterTables) {
    DORVEL_REQUIRE_ENGINE();
    Scratch dir;
    dir.write("in.md",
              "$$E = mc^2$$ (1)\n\nwhere $E$ is the energy.\n\n"         // display math with its label
              "::: {#eq:energy}\n$$a=b$$\n:::\n\nWhere, indeed.\n\n"     // a numbered equation Div
              "Ordinary paragraph.\n\nwhere nothing.\n\n"                // after prose: left alone
              "$$x$$\n\n<!-- note -->\n\nwhere hidden.\n\n"              // an HTML comment is skipped
              "$$y$$\n\n<hr />\n\nwhere after visible.\n\n"              // visible raw HTML counts
              "| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter the table.\n\n"  // any table, then a paragraph
              "---------- ---------- ----------\n            $$a=b$$    (2)\n---------- ---------- ----------\n\n"
              "where a is.\n\n"  // an equation laid out as a table
              "$$z$$ (3)\n\nwhereas not.\n");
    auto doc = ast_of(
        pandoc(dir.path(), {"in.md", "-t", "json", "--lua-filter", filter("shared/paragraph_custom_styles.lua")}));
    EXPECT_THAT(block_kinds(doc),
                ElementsAre("Para", "Div[Para Where]", "Div", "Div[Para Where][table]", "Para", "Para", "Para",
                            "RawBlock", "Div[Para Where]", "Para", "RawBlock", "Para", "Table", "Div[Para After Table]",
                            "Table", "Div[Para Where][table]", "Para", "Para"));
}

}  // namespace
}  // namespace dorvel::filters_test
