/*
 * Checks how style files, the manuscript's front matter and the server configuration are combined
 * into the metadata and filter environment for an HTML conversion. metadata_source_paths picks the
 * candidate style files, and citation_delimiter_override turns one setting into an environment
 * entry. prepare_html_assets yields the combined result and writes the metadata to a YAML file in
 * the directory it is given. Most tests build a small project in a temporary directory, prepare
 * it, and inspect both the returned value and that file.
 */
#include "dorvel/service/prepared_assets.hpp"

#include <gtest/gtest.h>

#include "dorvel/core/paths.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::service {
namespace {

using testing::TempDir;

// Points at the resources in the source tree, so the tests run against the real Pandoc and
// template files without an installation.
core::RuntimeResources source_resources() {
    core::RuntimeResources r;
    r.root = fs::path(DORVEL_SOURCE_DIR) / "resources";
    r.pandoc_dir = r.root / "pandoc";
    r.template_dir = r.root / "template";
    return r;
}

// An empty MetadataSources and std::nullopt mean different things: the first searches for style
// files by default rules, the second turns the search off and leaves the configured metadata in
// force.
ServerConfig config_for(const fs::path& project, std::optional<MetadataSources> sources = MetadataSources{}) {
    ServerConfig c;
    c.project_dir = project;
    c.metadata_sources = std::move(sources);
    return c;
}

TEST(PreparedAssets, StyleCandidates) {
    const fs::path project = "/p";
    // Candidates run from the manuscript's directory to the project's, nearest first. A manuscript
    // directly in the project yields one path, not the same one twice, and a relative source is
    // taken from the project directory.
    EXPECT_EQ(metadata_source_paths(config_for(project), "/p/sub/m.md"),
              (std::vector<fs::path>{"/p/sub/style.yml", "/p/style.yml"}));
    EXPECT_EQ(metadata_source_paths(config_for(project), "/p/m.md"), (std::vector<fs::path>{"/p/style.yml"}));
    EXPECT_EQ(metadata_source_paths(config_for(project), "m.md"), (std::vector<fs::path>{"/p/style.yml"}));
    // A style file named in the configuration replaces the search, so neither /p/sub nor /p is
    // considered.
    EXPECT_EQ(metadata_source_paths(config_for(project, MetadataSources{"/s/x.yml"}), "/p/sub/m.md"),
              (std::vector<fs::path>{"/s/x.yml"}));
    EXPECT_TRUE(metadata_source_paths(config_for(project, std::nullopt), "/p/m.md").empty());
}

TEST(PreparedAssets, CitationDelimiter) {
    // The second pair is an en dash, which gives the same result as no setting at all; a hyphen
    // and an em dash pass through unchanged. The entry is in the map in every case, with an empty
    // optional when there is nothing to override.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"-", "-"}, {"\xE2\x80\x93", std::nullopt}, {std::nullopt, std::nullopt}, {"\xE2\x80\x94", "\xE2\x80\x94"}};
    for (const auto& [setting, value] : cases) {
        core::BuildMetadata m;
        m.settings.values.citationNumberRangeDelimiter = setting;
        EXPECT_EQ(citation_delimiter_override(m),
                  (engine::FilterEnvironment{{"VQD_CITATION_NUMBER_RANGE_DELIMITER", value}}));
    }
}

TEST(PreparedAssets, MetadataFromTheStyleFilesWrittenOnce) {
    TempDir project;
    project.write("style.yml", "citationNumberRangeDelimiter: '-'\npandocMetadata:\n  subtitle: From style\n");
    project.write("sub/style.yml", "pandocMetadata:\n  subtitle: From sub\n");
    TempDir work;
    std::vector<std::string> warnings;
    const AssetPreparation preparation{.metadata_dir = work.path(),
                                       .warn = [&](const std::string& line) { warnings.push_back(line); }};
    const std::string text = "---\nauthor: A\n---\n\nBody\n";
    // The name has two dots on purpose: the fallback title drops just the last extension, giving
    // paper.v2.
    const fs::path source = project / "sub/paper.v2.md";
    auto first = prepare_html_assets(config_for(project.path()), source_resources(), source, text, preparation);
    ASSERT_TRUE(first.ok()) << first.error().display();
    const core::MetadataValue& meta = first->metadata.pandoc_metadata;
    EXPECT_EQ(*meta.get("subtitle"), core::MetadataValue("From sub"));  // the first candidate wins
    EXPECT_EQ(*meta.get("pagetitle"), core::MetadataValue("paper.v2"));
    EXPECT_TRUE(meta.get("header-includes")->as_array()->front().as_string()->starts_with("<style>\n"));
    // The project's style file is layered under the subdirectory's.
    EXPECT_EQ(first->filter_environment.at("VQD_CITATION_NUMBER_RANGE_DELIMITER"), "-");
    EXPECT_EQ(first->metadata_file.parent_path(), work.path());
    const std::string name = first->metadata_file.filename().string();
    // The name is 46 characters long: 9 for "metadata-", 8, a separator, 24, and 4 for ".yml".
    EXPECT_TRUE(name.starts_with("metadata-") && name.ends_with(".yml") && name.size() == 9 + 8 + 1 + 24 + 4) << name;
    const std::string yaml = testing::read_file(first->metadata_file);
    EXPECT_NE(yaml.find("subtitle: From sub"), std::string::npos);

    // The same manuscript again leaves the file alone.
    const auto written = fs::last_write_time(first->metadata_file);
    // Moving the time back an hour makes any rewrite visible, even if both calls fall within one
    // tick of the file system's clock.
    fs::last_write_time(first->metadata_file, written - std::chrono::hours(1));
    auto again = prepare_html_assets(config_for(project.path()), source_resources(), source, text, preparation);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->metadata_file, first->metadata_file);
    EXPECT_EQ(fs::last_write_time(first->metadata_file), written - std::chrono::hours(1));

    // Another path with the same metadata gets its own file; a project name
    // is the fallback title.
    MetadataSources named;
    named.project_name = "Named";
    auto other = prepare_html_assets(config_for(project.path(), named), source_resources(), project / "sub/other.md",
                                     text, preparation);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other->metadata.pandoc_metadata.get("pagetitle"), core::MetadataValue("Named"));
    // The first 17 characters are the 9 of the prefix and the 8 that follow, so it is this
    // 8-character part that must differ between the two manuscripts.
    EXPECT_NE(other->metadata_file.filename().string().substr(0, 17), name.substr(0, 17));

    // In the project directory only the project's style file applies.
    auto top = prepare_html_assets(config_for(project.path()), source_resources(), project / "m.md", text, preparation);
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(*top->metadata.pandoc_metadata.get("subtitle"), core::MetadataValue("From style"));
    EXPECT_EQ(top->filter_environment.at("VQD_CITATION_NUMBER_RANGE_DELIMITER"), "-");
}

TEST(PreparedAssets, WithoutSourcesTheConfiguredMetadataIsUsed) {
    TempDir project;
    project.write("style.yml", "citationNumberRangeDelimiter: '-'\n");
    // Without sources, both the project's style.yml and the manuscript's own title X are ignored.
    // The result equals the configured metadata exactly, with no page title or header added, and
    // the settings stay at their defaults.
    ServerConfig config = config_for(project.path(), std::nullopt);
    config.pandoc_metadata = core::MetadataValue::object();
    config.pandoc_metadata.as_object()->insert("title", "Given");
    auto prepared = prepare_html_assets(config, source_resources(), project / "m.md", "---\ntitle: X\n---\n",
                                        {.metadata_dir = project.path()});
    ASSERT_TRUE(prepared.ok()) << prepared.error().display();
    EXPECT_EQ(prepared->metadata.pandoc_metadata, config.pandoc_metadata);
    EXPECT_EQ(prepared->metadata.settings.values, core::default_settings().values);
    EXPECT_EQ(prepared->filter_environment.at("VQD_CITATION_NUMBER_RANGE_DELIMITER"), std::nullopt);
    EXPECT_EQ(testing::read_file(prepared->metadata_file), "title: Given\n");
}

TEST(PreparedAssets, FallbackTitleAndErrors) {
    TempDir project;
    // The byte 0xFF is never valid in UTF-8, so this file name cannot serve as a title. With no
    // project name configured either, the title falls back to the fixed word manuscript.
    auto plain = prepare_html_assets(config_for(project.path()), source_resources(), project / std::string("\xff.md"),
                                     "Body\n", {.metadata_dir = project.path()});
    ASSERT_TRUE(plain.ok()) << plain.error().display();
    EXPECT_EQ(*plain->metadata.pandoc_metadata.get("pagetitle"), core::MetadataValue("manuscript"));

    // The unknown method makes preparation fail before anything is written: the metadata
    // directory, which does not exist yet, must not be created.
    project.write("style.yml", "mathtypeConversionMethod: bogus\n");
    auto invalid = prepare_html_assets(config_for(project.path()), source_resources(), project / "m.md", "Body\n",
                                       {.metadata_dir = project.path() / "work"});
    EXPECT_FALSE(invalid.ok());
    EXPECT_FALSE(fs::exists(project.path() / "work"));
}

}  // namespace
}  // namespace dorvel::service
