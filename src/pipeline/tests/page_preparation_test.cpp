#include "dorvel/pipeline/html_build.hpp"
#include "dorvel/pipeline/pipeline.hpp"
#include "dorvel/pipeline/preparation.hpp"

#include <gtest/gtest.h>

#include "dorvel/core/paths.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

core::RuntimeResources source_resources() {
    core::RuntimeResources r;
    r.root = fs::path(DORVEL_SOURCE_DIR) / "resources";
    r.pandoc_dir = r.root / "pandoc";
    r.template_dir = r.root / "template";
    return r;
}

PageSources with_style(std::optional<fs::path> style_file = fs::path("style.yml")) {
    return PageSources{.style_file = std::move(style_file)};
}

BuildContext context_for(const fs::path& project, core::WarningSink warn = {}) {
    return BuildContext{.project_dir = project, .resources = source_resources(), .warn = std::move(warn)};
}

// Both halves of a page's preparation, as prepare_manuscript runs them.
Result<PreparedAssets> prepare(const fs::path& project, const fs::path& source, std::string text,
                               const PageSources& sources, const fs::path& metadata_dir, core::WarningSink warn = {}) {
    const BuildContext context = context_for(project, std::move(warn));
    DORVEL_TRY(
        reading,
        read_page({.target = BuildTarget::Html, .input = source, .text = std::move(text), .page = sources}, context));
    return prepare_html_assets(reading, sources, context, metadata_dir);
}

TEST(PagePreparation, TextNormalisation) {
    const struct {
        const char* name;
        std::string_view text;
        LoneCr lone_cr;
        std::string_view normalised;
    } rows[] = {
        {"marks and CR LF, a lone CR kept",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a\r\nb\rc",
         LoneCr::Kept, "a\nb\rc"},
        {"a page's lone CR made LF",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a\r\nb\rc\n\r\n",
         LoneCr::MadeLineFeed, "a\nb\nc\n\n"},
        {"only leading marks go", "a\xEF\xBB\xBF", LoneCr::MadeLineFeed, "a\xEF\xBB\xBF"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(normalize_manuscript_text(row.text, row.lone_cr), row.normalised) << row.name;
    EXPECT_EQ(normalize_source_text("a\r\nb\rc"), "a\nb\nc") << "the page's rule";
}

TEST(PagePreparation, StyleCandidates) {
    const fs::path project = "/p";
    EXPECT_EQ(metadata_source_paths(with_style(), "/p/sub/m.md", project),
              (std::vector<fs::path>{"/p/sub/style.yml", "/p/style.yml"}));
    EXPECT_EQ(metadata_source_paths(with_style(), "/p/m.md", project), (std::vector<fs::path>{"/p/style.yml"}));
    EXPECT_EQ(metadata_source_paths(with_style(), "m.md", project), (std::vector<fs::path>{"/p/style.yml"}));
    EXPECT_EQ(metadata_source_paths(with_style("/s/x.yml"), "/p/sub/m.md", project),
              (std::vector<fs::path>{"/s/x.yml"}));
    EXPECT_TRUE(metadata_source_paths(with_style(std::nullopt), "/p/m.md", project).empty());
}

TEST(PagePreparation, CitationDelimiter) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"'-'", "-"}, {"\"\xE2\x80\x93\"", std::nullopt}, {"", std::nullopt}, {"\"\xE2\x80\x94\"", "\xE2\x80\x94"}};
    for (const auto& [setting, value] : cases) {
        TempDir project;
        project.write("style.yml", setting.empty() ? "" : "citationNumberRangeDelimiter: " + setting + "\n");
        auto settings = prepare(project.path(), project / "m.md", "Body\n", with_style(), project.path());
        ASSERT_TRUE(settings.ok()) << settings.error().display();
        EXPECT_EQ(filter_environment(settings->filters),
                  (engine::FilterEnvironment{{"VQD_CITATION_NUMBER_RANGE_DELIMITER", value}}))
            << setting;
    }
}

TEST(PagePreparation, MetadataFromTheStyleFilesWrittenOnce) {
    TempDir project;
    project.write("style.yml", "citationNumberRangeDelimiter: '-'\npandocMetadata:\n  subtitle: From style\n");
    project.write("sub/style.yml", "pandocMetadata:\n  subtitle: From sub\n");
    TempDir work;
    std::vector<std::string> warnings;
    const core::WarningSink warn = [&](const std::string& line) { warnings.push_back(line); };
    const std::string text = "---\nauthor: A\n---\n\nBody\n";
    const fs::path source = project / "sub/paper.v2.md";
    PageSources sources = with_style();
    sources.project_name = "";
    auto first = prepare(project.path(), source, text, sources, work.path(), warn);
    ASSERT_TRUE(first.ok()) << first.error().display();
    const core::MetadataValue& meta = first->metadata.pandoc_metadata;
    EXPECT_EQ(*meta.get("subtitle"), core::MetadataValue("From sub"));  // the first candidate wins
    EXPECT_EQ(*meta.get("pagetitle"), core::MetadataValue("paper.v2"));
    EXPECT_TRUE(meta.get("header-includes")->as_array()->front().as_string()->starts_with("<style>\n"));
    // The project's style file is layered under the subdirectory's.
    EXPECT_EQ(first->filters.citation_delimiter, "-");
    EXPECT_EQ(first->metadata_file.parent_path(), work.path());
    const std::string name = first->metadata_file.filename().string();
    EXPECT_TRUE(name.starts_with("metadata-") && name.ends_with(".yml") && name.size() == 9 + 8 + 1 + 24 + 4) << name;
    const std::string yaml = testing::read_file(first->metadata_file);
    EXPECT_NE(yaml.find("subtitle: From sub"), std::string::npos);

    // The same manuscript again leaves the file alone.
    const auto written = fs::last_write_time(first->metadata_file);
    fs::last_write_time(first->metadata_file, written - std::chrono::hours(1));
    auto again = prepare(project.path(), source, text, sources, work.path(), warn);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->metadata_file, first->metadata_file);
    EXPECT_EQ(fs::last_write_time(first->metadata_file), written - std::chrono::hours(1));

    // Another path with the same metadata gets its own file; a project name
    // is the fallback title.
    PageSources named = with_style();
    named.project_name = "Named";
    auto other = prepare(project.path(), project / "sub/other.md", text, named, work.path(), warn);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other->metadata.pandoc_metadata.get("pagetitle"), core::MetadataValue("Named"));
    EXPECT_NE(other->metadata_file.filename().string().substr(0, 17), name.substr(0, 17));

    // In the project directory only the project's style file applies.
    auto top = prepare(project.path(), project / "m.md", text, sources, work.path(), warn);
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(*top->metadata.pandoc_metadata.get("subtitle"), core::MetadataValue("From style"));
    EXPECT_EQ(top->filters.citation_delimiter, "-");
}

TEST(PagePreparation, WithoutSourcesTheConfiguredMetadataIsUsed) {
    TempDir project;
    project.write("style.yml", "citationNumberRangeDelimiter: '-'\n");
    PageSources sources = with_style(std::nullopt);
    sources.pandoc_metadata.as_object()->insert("title", "Given");
    const std::string text = "---\ntitle: X\n---\n";
    auto prepared = prepare(project.path(), project / "m.md", text, sources, project.path());
    ASSERT_TRUE(prepared.ok()) << prepared.error().display();
    EXPECT_EQ(prepared->metadata.pandoc_metadata, sources.pandoc_metadata);
    EXPECT_EQ(prepared->metadata.settings.values, core::default_settings().values);
    EXPECT_EQ(filter_environment(prepared->filters).at("VQD_CITATION_NUMBER_RANGE_DELIMITER"), std::nullopt);
    EXPECT_EQ(testing::read_file(prepared->metadata_file), "title: Given\n");

    // The engine then reads the front matter with the body.
    const BuildContext context = context_for(project.path());
    auto reading =
        read_page({.target = BuildTarget::Html, .input = project / "m.md", .text = text, .page = sources}, context);
    ASSERT_TRUE(reading.ok());
    EXPECT_EQ(reading->front_matter(), "");
    PreparedManuscript page = prepared_page(std::move(*reading), *prepared);
    ASSERT_TRUE(write_engine_inputs(page, prepared->metadata_file, project / "input.md", context).ok());
    EXPECT_EQ(testing::read_file(project / "input.md"), text);
}

TEST(PagePreparation, FallbackTitleAndErrors) {
    TempDir project;
    auto plain = prepare(project.path(), project / std::string("\xff.md"), "Body\n", with_style(), project.path());
    ASSERT_TRUE(plain.ok()) << plain.error().display();
    EXPECT_EQ(*plain->metadata.pandoc_metadata.get("pagetitle"), core::MetadataValue("manuscript"));

    project.write("style.yml", "mathtypeConversionMethod: bogus\n");
    auto invalid = prepare(project.path(), project / "m.md", "Body\n", with_style(), project.path() / "work");
    EXPECT_FALSE(invalid.ok());
    EXPECT_FALSE(fs::exists(project.path() / "work"));
}

// The direct road and a build through the service read the same text and
// style files as a DOCX build does, through the same preparation.
TEST(PagePreparation, TheBuildRequestOfAPage) {
    TempDir project;
    project.write("sub/paper.md", "---\ntitle: T\n---\r\nBody\rmore\n");
    project.write("sub/style.yml", "pandocMetadata:\n  subtitle: S\n");
    const HtmlBuildRequest html{.project_dir = project.path(),
                                .input = project / "sub/paper.md",
                                .output = project / "out.html",
                                .resources = source_resources()};
    const ResourcePaths paths = html_resource_paths(html);
    const BuildRequest request = page_build_request(html, paths);
    EXPECT_EQ(request.target, BuildTarget::Html);
    EXPECT_EQ(request.page.style_file, fs::path("style.yml"));
    EXPECT_EQ(request.page.project_name, "paper");
    EXPECT_EQ(request.page.resource_dirs, paths.directories);

    TempDir work;
    auto prepared = prepare_manuscript(request, page_context(html, {}, {}), work.path());
    ASSERT_TRUE(prepared.ok()) << prepared.error().display();
    EXPECT_EQ(prepared->finishing, FinishingMode::FinishPage);
    EXPECT_EQ(prepared->reading.text, "---\ntitle: T\n---\nBody\nmore\n");
    EXPECT_EQ(prepared->reading.style_paths, (std::vector<fs::path>{project / "sub/style.yml"}));
    EXPECT_EQ(*prepared->pandoc_metadata.get("subtitle"), core::MetadataValue("S"));
    EXPECT_EQ(prepared->metadata_file.parent_path(), work.path());
    EXPECT_TRUE(fs::exists(prepared->metadata_file));
}

}  // namespace
}  // namespace dorvel::pipeline
