#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "asset_server.hpp"
#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/platform/system.hpp"
#include "resolver_fixture.hpp"

namespace dorvel::assets {
namespace {

using core::MetadataValue;
using testing::json;
using testing::ResolverFixture;

// A project with a bibliography, a style file and a figure the text links.
struct Project : ResolverFixture {
    MetadataValue metadata = json(R"({"title":"T","bibliography":"refs.bib"})");
    std::string text = "# T\n\n![fig](images/a.png)\n";
    std::vector<fs::path> styles;
    Project() {
        write("refs.bib", "@book{a}");
        write("images/a.png", "png-a");
        styles = {write("style.yml", "docxFontSize: 12\n")};
    }
    std::string run() { return resolve(metadata, text, styles); }
};

TEST(ResolveHtmlAssets, AnUnchangedProjectIsAnsweredFromTheSnapshotWithoutReading) {
    Project p;
    const std::string first = p.run();
    ASSERT_EQ(first.size(), 64u);
    ASSERT_TRUE(p.resolver.last_snapshot);
    const auto resources = p.resolver.resources;
    const std::uint64_t reads = p.resolver.file_cache.file_reads;
    EXPECT_EQ(p.run(), first);
    EXPECT_EQ(p.resolver.file_cache.file_reads, reads);
    EXPECT_EQ(p.resolver.resources, resources);
    EXPECT_TRUE(p.resolver.cacheable);

    // A new modification time with the same content: read again, same digest.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ::utimensat(AT_FDCWD, (p.project / "images/a.png").c_str(), times, 0);
    EXPECT_EQ(p.run(), first);
    EXPECT_EQ(p.resolver.file_cache.file_reads, reads + 1);

    // An edit of one file: only that file is read again.
    p.write("images/a.png", "png-b");
    const std::string edited = p.run();
    EXPECT_NE(edited, first);
    EXPECT_EQ(p.resolver.file_cache.file_reads, reads + 2);
    EXPECT_EQ(p.run(), edited);
    EXPECT_EQ(p.resolver.file_cache.file_reads, reads + 2);
}

TEST(ResolveHtmlAssets, WhatChangesTheDigestAndTheSnapshotKey) {
    struct Row {
        const char* name;
        std::function<void(Project&)> change;
        bool new_digest;
    };
    const Row rows[] = {
        {"metadata value", [](Project& q) { q.metadata.as_object()->insert("title", MetadataValue("U")); }, true},
        {"another image linked", [](Project& q) { q.text += "![b](images/b.png)\n"; }, true},
        {"prose only", [](Project& q) { q.text += "More prose.\n"; }, false},
        {"missing style file created",
         [](Project& q) {
             q.styles.push_back(q.project / "style-extra.yml");
             q.run();
             q.write("style-extra.yml", "a: 1\n");
         },
         true},
    };
    for (const Row& row : rows) {
        Project q;
        const std::string before = q.run();
        row.change(q);
        EXPECT_EQ(q.run() != before, row.new_digest) << row.name;
    }
    for (const char* variable : {"PATH", "HOME", "USERPROFILE"}) {
        Project q;
        q.run();
        const std::string key = q.resolver.last_snapshot->key;
        q.resolver.env.set(variable, "/somewhere/else");
        q.run();
        EXPECT_NE(q.resolver.last_snapshot->key, key) << variable;
    }
}

TEST(ResolveHtmlAssets, TheTemplateProjectListsEveryFileItsConversionReads) {
    const fs::path resources = fs::path(DORVEL_SOURCE_DIR) / "resources";
    const fs::path html_defaults = resources / "pandoc/pandoc-html.yml";
    ResolverFixture f({"--defaults=" + html_defaults.string()});
    fs::copy(resources / "template", f.project, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    f.resolver.resource_paths = {f.project};
    const std::string text = dorvel::testing::read_file(f.project / "manuscript.md");
    MetadataValue metadata = MetadataValue::object();
    metadata.as_object()->insert("bibliography", MetadataValue("examples/references/sample-references.bib"));
    metadata.as_object()->insert("csl", MetadataValue((resources / "pandoc/csl/elsevier-vancouver.csl").string()));
    const std::vector<fs::path> styles{f.project / "style.yml"};
    const std::string digest = f.resolve(metadata, text, styles);

    const fs::path pandoc = resources / "pandoc";
    for (const fs::path& read :
         {html_defaults, pandoc / "templates/default.html", pandoc / "templates/styles.html",
          pandoc / "filters/shared/normalize_chinese_numbering.lua", pandoc / "filters/shared/merge_table_cells.lua",
          pandoc / "filters/shared/paragraph_custom_styles.lua", pandoc / "filters/html/subfigure_layout_styles.lua",
          pandoc / "filters/html/revision_table_styles.lua", pandoc / "csl/elsevier-vancouver.csl",
          f.project / "examples/references/sample-references.bib", f.project / "style.yml",
          f.project / "examples/images/single-figure-example.png",
          f.project / "examples/images/subfigure-a-example.png", f.project / "examples/images/subfigure-b-example.png",
          f.project / "examples/images/subfigure-svg-layout-example.svg", f.project / "pandoc-crossref.yaml",
          f.home / ".pandoc-crossref/config.yaml"}) {
        EXPECT_TRUE(f.has(read)) << read;
    }
    EXPECT_TRUE(f.resolver.cacheable);

    // Touching one figure: its fingerprint changes, it alone is read again.
    const std::uint64_t reads = f.resolver.file_cache.file_reads;
    f.write("examples/images/subfigure-a-example.png", "edited");
    EXPECT_NE(f.resolve(metadata, text, styles), digest);
    EXPECT_EQ(f.resolver.file_cache.file_reads, reads + 1);
}

TEST(ResolveHtmlAssets, TheDigestCoversTheMetadataAndEveryPathInOrder) {
    ResolverFixture f;
    const std::string digest = f.resolve(json(R"({"lang":"en"})"));
    // Nothing named: the probed pandoc-crossref.yaml and the two home files.
    const std::set<fs::path> expected{f.project / "pandoc-crossref.yaml", f.home / ".pandoc-crossref/config.yaml",
                                      f.home / ".pandoc-crossref/config-html.yaml"};
    EXPECT_EQ(f.resolver.resources, expected);
    std::string hashed = R"({"lang":"en"})";
    for (const fs::path& path : expected) hashed += path.string() + "<missing>";
    EXPECT_EQ(digest, core::sha256_hex(hashed));

    f.dir.write("home/.pandoc-crossref/config.yaml", "figPrefix: Fig.\n");
    const std::string with_config = f.resolve(json(R"({"lang":"en"})"));
    hashed = R"({"lang":"en"})";
    for (const fs::path& path : expected) {
        hashed +=
            path.string() + (path.filename() == "config.yaml" ? core::sha256_hex(std::string_view("figPrefix: Fig.\n"))
                                                              : std::string("<missing>"));
    }
    EXPECT_EQ(with_config, core::sha256_hex(hashed));
}

TEST(ResolveHtmlAssets, UnreliableResourcesAreDigestedButNeverCached) {
    struct Row {
        const char* name;
        std::function<void(ResolverFixture&)> make;
        const char* metadata;
    };
    const Row rows[] = {
        {"CSS with a backslash", [](ResolverFixture& f) { f.write("s.css", ".a::before{content:\"\\2014\"}"); },
         R"({"css":"s.css"})"},
        {"a directory as a resource", [](ResolverFixture& f) { fs::create_directories(f.project / "refs.bib"); },
         R"({"bibliography":"refs.bib"})"},
        {"a FIFO as a resource", [](ResolverFixture& f) { ::mkfifo((f.project / "refs.bib").c_str(), 0600); },
         R"({"bibliography":"refs.bib"})"},
        {"an unreadable file", [](ResolverFixture& f) { ::chmod(f.write("refs.bib", "x").c_str(), 0); },
         R"({"bibliography":"refs.bib"})"},
    };
    for (const Row& row : rows) {
        if (std::string_view(row.name) == "an unreadable file" && ::geteuid() == 0) continue;  // root reads anything
        ResolverFixture f;
        row.make(f);
        const std::string first = f.resolve(json(row.metadata));
        EXPECT_EQ(first.size(), 64u) << row.name;
        EXPECT_FALSE(f.resolver.cacheable) << row.name;
        EXPECT_FALSE(f.resolver.last_snapshot) << row.name;
        // Resolved in full again, with the same digest.
        EXPECT_EQ(f.resolve(json(row.metadata)), first) << row.name;
        EXPECT_FALSE(f.resolver.cacheable) << row.name;
    }
}

TEST(ResolveHtmlAssets, PathsThatAreNotUtf8AreRefused) {
    ResolverFixture f;
    auto got = resolve_html_assets(f.resolver, json("{}"), f.project / "manuscript.md", "", {f.project / "st\xff.yml"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "path contains invalid UTF-8 characters");
}

TEST(ResolveHtmlAssets, RemoteStylesAreCachedLocallyAndOutliveTheirServer) {
    dorvel::testing::TempDir served;
    served.write("apa.csl", R"(<style xmlns="http://purl.org/net/xbiblio/csl" version="1.0"/>)");
    testing::AssetServer server(served.path(), served / "log");
    const std::string url = server.url("/files/apa.csl");
    ResolverFixture f;
    MetadataValue metadata = MetadataValue::object();
    metadata.as_object()->insert("csl", MetadataValue(url));

    const std::string digest = f.resolve(metadata);
    const fs::path entry = f.dir / "remote" / core::sha256_hex(url);
    EXPECT_TRUE(fs::is_regular_file(entry / "apa.csl"));
    EXPECT_TRUE(fs::is_regular_file(entry / "metadata.json"));
    EXPECT_EQ(f.resolver.remote_resources, (std::map<std::string, std::string>{{url, (entry / "apa.csl").string()}}));
    EXPECT_EQ(f.resolver.remote_kinds, (std::map<std::string, std::string>{{url, "csl"}}));
    EXPECT_TRUE(f.resolver.cacheable);

    // The server goes away and the revalidation time passes: the snapshot's
    // check revalidates, warns, and the conversion keeps its copy.
    server.stop();
    auto record = core::read_json(dorvel::testing::read_file(entry / "metadata.json"));
    record->as_object()->insert("checked_at", MetadataValue(platform::unix_time_now() - 301));
    dorvel::testing::write_file(entry / "metadata.json", core::write_json(*record));
    EXPECT_EQ(f.resolve(metadata), digest);
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_TRUE(f.warnings[0].starts_with("[WARN] Remote validation failed; using cached csl: " + url + ": "));
    EXPECT_EQ(f.resolver.remote_resources.size(), 1u);

    // A new resolver (a new service) finds the copy on disk.
    ResolverFixture g;
    g.resolver.remote.remote_dir = f.dir / "remote";
    EXPECT_EQ(g.resolve(metadata).size(), 64u);
    EXPECT_TRUE(g.warnings.empty()) << "the failed attempt counts the copy fresh for 30 seconds";
}

}  // namespace
}  // namespace dorvel::assets
