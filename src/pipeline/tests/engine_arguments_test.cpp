// The engine's argument lists of every road: the manuscript per target, the
// reply letter, the probe runs and the import, and the DOCX filter chain
// held to the runtime's defaults file that Pandoc reads.
#include "dorvel/pipeline/engine_arguments.hpp"

#include "dorvel/core/file_io.hpp"
#include "dorvel/core/yaml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::pipeline {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

TEST(EngineArguments, DocxChainIsTheDefaultsFile) {
    auto text = core::read_file_bytes(fs::path(DORVEL_SOURCE_DIR) / "resources/pandoc/pandoc-docx.yml");
    ASSERT_TRUE(text.ok()) << text.error().display();
    auto document = core::load_yaml_value(*text);
    ASSERT_TRUE(document.ok()) << document.error().display();
    const core::MetadataValue* filters = document->get("filters");
    ASSERT_TRUE(filters != nullptr && filters->is_array());
    std::vector<std::string> in_file;
    for (const auto& entry : *filters->as_array()) {
        std::string name = *entry.as_string();
        if (name.starts_with("${.}/filters/")) name.erase(0, 13);
        in_file.push_back(name);
    }
    std::vector<std::string> in_code(docx_defaults_filters().begin(), docx_defaults_filters().end());
    EXPECT_EQ(in_file, in_code);
}

TEST(EngineArguments, ManuscriptPerTarget) {
    EngineInputs in;
    in.defaults = "/rt/pandoc/pandoc-docx.yml";
    in.metadata_file = "/w/metadata.yml";
    in.engine_output = "/w/output.docx";
    in.resource_path = "/p:/p";
    in.filters_dir = "/rt/pandoc/filters";
    in.input = "/w/input.md";
    const std::vector<std::string> base = {"--defaults",      "/rt/pandoc/pandoc-docx.yml",
                                           "--from",          "markdown+east_asian_line_breaks",
                                           "--metadata-file", "/w/metadata.yml",
                                           "--output",        "/w/output.docx",
                                           "--resource-path", "/p:/p"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = base;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    in.target = BuildTarget::Docx;
    EXPECT_THAT(engine_arguments(in),
                ElementsAreArray(with({"--lua-filter", "/rt/pandoc/filters/docx/docx_metadata.lua", "--lua-filter",
                                       "/rt/pandoc/filters/docx/svg_embed_images.lua", "--lua-filter",
                                       "/rt/pandoc/filters/docx/svg_to_png.lua", "/w/input.md"})));
    in.reference_doc = "/w/reference.docx";
    EXPECT_THAT(engine_arguments(in), ::testing::Contains("--reference-doc"));
    EXPECT_EQ(engine_arguments(in)[10], "--reference-doc");
    EXPECT_EQ(engine_arguments(in)[11], "/w/reference.docx");
    // JSON: the DOCX defaults, --to json, no reference document, no filters.
    in.target = BuildTarget::Json;
    EXPECT_THAT(engine_arguments(in), ElementsAreArray(with({"--to", "json", "/w/input.md"})));
    in.target = BuildTarget::Latex;
    EXPECT_THAT(engine_arguments(in), ElementsAreArray(with({"/w/input.md"})));
    // A text without a wide character is read without the East Asian pass.
    in.wide_text = false;
    EXPECT_EQ(engine_arguments(in)[2], "--from");
    EXPECT_EQ(engine_arguments(in)[3], "markdown");
}

// When the East Asian pass could join two lines: a wide character in the
// body, or in a metadata text of several lines that is not a style element.
TEST(EngineArguments, WideTextIsWhereThePassCouldJoinLines) {
    const struct {
        const char* body;
        const char* metadata;  // YAML
        bool wide;
    } cases[] = {
        {"English.\n", "title: Paper\n", false},
        {"\xE4\xB8\xAD\n", "title: Paper\n", true},
        {"English.\n", "title: \xE4\xB8\xAD\xE6\x96\x87\n", false},  // one line: nothing to join
        {"English.\n", "abstract: |\n  \xE4\xB8\xAD\n  \xE6\x96\x87\n", true},
        {"English.\n", "authors:\n  - note: \"\xE4\xB8\xAD\\n\xE6\x96\x87\"\n", true},
        {"English.\n",
         "header-includes:\n  - \"<style>\\nh1 { font-family: \\\"\xE5\xAE\x8B\xE4\xBD\x93\\\"; }\\n</style>\"\n",
         false},
        {"English.\n", "header-includes:\n  - \"<style>\\n</style>\\n\xE4\xB8\xAD\\n\xE6\x96\x87\"\n", true},
    };
    for (const auto& c : cases) {
        auto metadata = core::load_yaml_value(c.metadata);
        ASSERT_TRUE(metadata.ok()) << c.metadata;
        EXPECT_EQ(holds_wide_text(c.body, *metadata), c.wide) << c.body << c.metadata;
    }
}

// The reader the defaults files name is the one a text with wide characters
// is read with, so leaving the extension out changes nothing else.
TEST(EngineArguments, WideTextReaderIsTheDefaultsFilesReader) {
    for (const char* name : {"pandoc-docx.yml", "pandoc-latex.yml", "pandoc-html.yml"}) {
        auto text = core::read_file_bytes(fs::path(DORVEL_SOURCE_DIR) / "resources/pandoc" / name);
        ASSERT_TRUE(text.ok()) << text.error().display();
        auto document = core::load_yaml_value(*text);
        ASSERT_TRUE(document.ok()) << document.error().display();
        const core::MetadataValue* from = document->get("from");
        ASSERT_TRUE(from != nullptr && from->as_string()) << name;
        EXPECT_EQ(*from->as_string(), manuscript_reader_format(true)) << name;
    }
}

TEST(EngineArguments, ReplyLetter) {
    LetterEngineInputs in{.input = "/w/resolved.md",
                          .from_format = "markdown+east_asian_line_breaks",
                          .output = "/w/raw.docx",
                          .reference_doc = "/rt/ref.docx",
                          .resource_path = "/r:/p",
                          .metadata_file = "/w/metadata.yml",
                          .filters_dir = "/rt/pandoc/filters"};
    const std::vector<std::string> head = {"/w/resolved.md",
                                           "-f",
                                           "markdown+east_asian_line_breaks",
                                           "-o",
                                           "/w/raw.docx",
                                           "--reference-doc",
                                           "/rt/ref.docx",
                                           "--resource-path",
                                           "/r:/p",
                                           "--metadata-file",
                                           "/w/metadata.yml"};
    auto with = [&](std::vector<std::string> filters) {
        std::vector<std::string> all = head;
        for (const std::string& f : filters) all.insert(all.end(), {"--lua-filter", "/rt/pandoc/filters/docx/" + f});
        return all;
    };
    EXPECT_THAT(letter_engine_arguments(in),
                ElementsAreArray(with({"docx_metadata.lua", "svg_embed_images.lua", "svg_to_png.lua"})));
    in.mathtype = true;
    EXPECT_THAT(letter_engine_arguments(in),
                ElementsAreArray(with({"docx_metadata.lua", "mathtype_markers.lua", "reply_equation_lines.lua",
                                       "svg_embed_images.lua", "svg_to_png.lua"})));
}

// The probe runs the manuscript's numbering filters, and its citation
// filters only when citations are asked, in the order of the DOCX chain.
TEST(EngineArguments, ProbeRunsTheManuscriptsNumberingFilters) {
    const std::vector<std::string> head = {
        "--metadata-file", "/w/m.yml", "--resource-path", "/p:/c", "-f", "markdown", "-t", "json", "-o", "/w/out.json"};
    const std::string f = "/rt/pandoc/filters/";
    struct Case {
        const char* name;
        bool citations;
        fs::path filters_dir;
        std::vector<std::string> middle;
    };
    const Case cases[] = {
        {"references",
         false,
         "/rt/pandoc/filters",
         {"--lua-filter", f + "docx/equation_revision_attr.lua", "--filter", "pandoc-crossref", "--lua-filter",
          f + "shared/normalize_chinese_numbering.lua"}},
        {"citations",
         true,
         "/rt/pandoc/filters",
         {"--lua-filter", f + "docx/equation_revision_attr.lua", "--filter", "pandoc-crossref", "--lua-filter",
          f + "shared/normalize_chinese_numbering.lua", "--citeproc", "--lua-filter",
          f + "docx/citation_number_range_delimiter.lua"}},
        {"without the runtime's filters", true, "", {"--filter", "pandoc-crossref", "--citeproc"}},
    };
    for (const Case& c : cases) {
        ProbeEngineInputs in{.metadata_file = "/w/m.yml",
                             .resource_path = "/p:/c",
                             .from_format = "markdown",
                             .output = "/w/out.json",
                             .filters_dir = c.filters_dir,
                             .citations = c.citations,
                             .manuscript_text = "/w/text.md",
                             .probe = "/w/probe.md"};
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), {"/w/text.md", "/w/probe.md"});
        EXPECT_THAT(probe_engine_arguments(in), ElementsAreArray(expected)) << c.name;
    }
}

TEST(EngineArguments, HtmlAndImport) {
    core::RuntimeResources resources{"/rt", "/rt/pandoc", "/rt/template"};
    EXPECT_THAT(html_engine_arguments(resources, "/p"),
                ElementsAreArray({"--defaults", "/rt/pandoc/pandoc-html.yml", "--resource-path", "/p"}));
    EXPECT_THAT(
        import_engine_arguments("/w/source/paper.docx", {"/f/a.lua"}, "paper.md"),
        ElementsAreArray({"/w/source/paper.docx", "--from=docx+citations", "--to=markdown", "--wrap=none",
                          "--standalone", "--lua-filter", "/f/a.lua", "--extract-media=.", "--output", "paper.md"}));
}

}  // namespace
}  // namespace dorvel::pipeline
