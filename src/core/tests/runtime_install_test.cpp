#include "dorvel/core/runtime.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/runtime_archive.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::entries;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// An archive with the files a complete runtime needs, and its digest.
struct TestArchive {
    std::string bytes;
    std::string digest;
    EmbeddedRuntime runtime() const {
        return {std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), digest};
    }
};

TestArchive make_archive(std::vector<ArchiveFile> files) {
    TestArchive a;
    a.bytes = *pack_archive(std::move(files));
    a.digest = sha256_hex(a.bytes);
    return a;
}

std::vector<ArchiveFile> runtime_files() {
    return {{"pandoc/pandoc-html.yml", "standalone: true\n", false},
            {"template/manuscript.md", "---\ntitle: x\n---\n", false},
            {"bin/vqd-pandoc-worker", "#!/bin/sh\n", true},
            {"pandoc/filters/shared/a.lua", std::string(300000, '-'), false}};
}

// A ZIP written directly with the library, for entries our packer refuses.
std::string raw_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t err;
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &err);
    zip_source_keep(target);
    for (const auto& [name, data] : entries) {
        zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), 0);
    }
    zip_close(za);
    zip_stat_t st;
    zip_source_stat(target, &st);
    std::string out(st.size, '\0');
    zip_source_open(target);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

class RuntimeInstall : public ::testing::Test {
protected:
    TempDir tmp;
    platform::Environment env{{"DORVEL_HOME", (tmp / "home").string()}};
    fs::path runtime_parent() const { return tmp / "home" / "runtime"; }
};

TEST_F(RuntimeInstall, FreshHomeGetsACompleteRuntimeWithExecutableBits) {
    auto archive = make_archive(runtime_files());
    mode_t old = ::umask(022);
    auto installed = install_embedded_runtime(archive.runtime(), env);
    ::umask(old);
    ASSERT_TRUE(installed.ok()) << installed.error().display();
    EXPECT_EQ(*installed, runtime_parent() / archive.digest);
    EXPECT_THAT(entries(runtime_parent()), ElementsAre(archive.digest));  // no transient directory left
    EXPECT_EQ(read_file(*installed / ".complete"), archive.digest);
    EXPECT_TRUE(runtime_dir_complete(*installed));
    EXPECT_EQ(read_file(*installed / "pandoc" / "filters" / "shared" / "a.lua"), std::string(300000, '-'));
    EXPECT_EQ(fs::status(*installed / "bin" / "vqd-pandoc-worker").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(*installed / "template" / "manuscript.md").permissions(), static_cast<fs::perms>(0644));
}

TEST_F(RuntimeInstall, CompleteRuntimeIsReusedWithoutExtracting) {
    auto archive = make_archive(runtime_files());
    ASSERT_TRUE(install_embedded_runtime(archive.runtime(), env).ok());
    const fs::path target = runtime_parent() / archive.digest;
    fs::remove(target / "bin" / "vqd-pandoc-worker");  // not part of the completeness rule
    auto again = install_embedded_runtime(archive.runtime(), env);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, target);
    EXPECT_FALSE(fs::exists(target / "bin" / "vqd-pandoc-worker"));
}

TEST_F(RuntimeInstall, IncompleteTargetIsPreservedAndReported) {
    auto archive = make_archive(runtime_files());
    ASSERT_TRUE(install_embedded_runtime(archive.runtime(), env).ok());
    const fs::path target = runtime_parent() / archive.digest;
    fs::remove(target / ".complete");
    testing::write_file(target / "user-note.txt", "mine");

    auto again = install_embedded_runtime(archive.runtime(), env);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "Could not install embedded runtime; preserving existing files");
    EXPECT_EQ(again.error().causes().size(), 1u);
    EXPECT_EQ(read_file(target / "user-note.txt"), "mine");
    EXPECT_FALSE(fs::exists(target / ".complete"));
    EXPECT_THAT(entries(runtime_parent()), ElementsAre(archive.digest));

    // Removing the broken directory lets the next run install again.
    fs::remove_all(target);
    EXPECT_TRUE(install_embedded_runtime(archive.runtime(), env).ok());
    EXPECT_TRUE(runtime_dir_complete(target));
}

TEST_F(RuntimeInstall, ArchivesThatCannotBeInstalledLeaveNothingBehind) {
    auto incomplete = make_archive({{"pandoc/pandoc-html.yml", "x", false}});
    TestArchive damaged = make_archive(runtime_files());
    damaged.bytes.resize(damaged.bytes.size() / 2);
    TestArchive climbing{raw_zip({{"pandoc/pandoc-html.yml", "x"}, {"a/../../escape.txt", "x"}}), "d1"};
    TestArchive absolute{raw_zip({{"/tmp/escape.txt", "x"}}), "d2"};

    struct Case {
        const char* name;
        const TestArchive& archive;
        const char* message;
    } cases[] = {
        {"incomplete", incomplete, "Embedded archive omitted required authored resources"},
        {"damaged", damaged, "Not a zip archive"},
        {"climbing", climbing, "Embedded runtime contains an unsafe path"},
        {"absolute", absolute, "Embedded runtime contains an unsafe path"},
    };
    for (const auto& c : cases) {
        auto installed = install_embedded_runtime(c.archive.runtime(), env);
        ASSERT_FALSE(installed.ok()) << c.name;
        EXPECT_EQ(installed.error().message(), c.message) << c.name;
        EXPECT_TRUE(entries(runtime_parent()).empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
    EXPECT_FALSE(fs::exists(tmp / "home" / "escape.txt"));
}

TEST_F(RuntimeInstall, ConcurrentInstallersAllSucceedWithOneTarget) {
    auto archive = make_archive(runtime_files());
    std::vector<std::thread> installers;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 6; ++i) {
        installers.emplace_back([&] {
            if (install_embedded_runtime(archive.runtime(), env).ok()) ++succeeded;
        });
    }
    for (auto& t : installers) t.join();
    EXPECT_EQ(succeeded, 6);
    EXPECT_THAT(entries(runtime_parent()), ElementsAre(archive.digest));
    EXPECT_TRUE(runtime_dir_complete(runtime_parent() / archive.digest));
}

TEST(RuntimeDirComplete, NeedsThreeRegularFiles) {
    TempDir tmp;
    testing::write_file(tmp / ".complete", "d");
    testing::write_file(tmp / "pandoc" / "pandoc-html.yml", "");
    fs::create_directories(tmp / "template" / "manuscript.md");  // a directory does not count
    EXPECT_FALSE(runtime_dir_complete(tmp.path()));
    fs::remove(tmp / "template" / "manuscript.md");
    testing::write_file(tmp / "template" / "manuscript.md", "");
    EXPECT_TRUE(runtime_dir_complete(tmp.path()));
    fs::remove(tmp / ".complete");
    EXPECT_FALSE(runtime_dir_complete(tmp.path()));
}

class LocateResources : public RuntimeInstall {
protected:
    TestArchive archive = make_archive(runtime_files());
};

TEST_F(LocateResources, ResourceRootVariableWinsAndInstallsNothing) {
    testing::write_file(tmp / "dev" / "pandoc" / "pandoc-html.yml", "");
    env.set("DORVEL_RESOURCE_ROOT", (tmp / "dev" / "pandoc" / "..").string());
    auto located = locate_resource_root(archive.runtime(), env);
    ASSERT_TRUE(located.ok()) << located.error().display();
    EXPECT_EQ(located->root, tmp / "dev");  // canonical
    EXPECT_EQ(located->pandoc_dir, tmp / "dev" / "pandoc");
    EXPECT_EQ(located->template_dir, tmp / "dev" / "_template");
    EXPECT_FALSE(fs::exists(runtime_parent()));
}

TEST_F(LocateResources, IncompleteResourceRootFallsBackToTheInstalledRuntime) {
    for (std::optional<std::string> value : {std::optional<std::string>((tmp / "nothing").string()),
                                             std::optional<std::string>(""), std::optional<std::string>()}) {
        if (value) env.set("DORVEL_RESOURCE_ROOT", *value);
        else env.unset("DORVEL_RESOURCE_ROOT");
        auto located = locate_resource_root(archive.runtime(), env);
        ASSERT_TRUE(located.ok()) << located.error().display();
        const fs::path installed = runtime_parent() / archive.digest;
        EXPECT_EQ(located->root, installed);
        EXPECT_EQ(located->template_dir, installed / "template");
    }
}

TEST_F(LocateResources, InstallErrorsEndTheSearch) {
    TestArchive broken{"not a zip", "0000"};
    auto located = locate_resource_root(broken.runtime(), env);
    ASSERT_FALSE(located.ok());
    EXPECT_EQ(located.error().message(), "Not a zip archive");
}

TEST(LocateSvgRenderer, TakesTheFirstExistingCandidate) {
    TempDir tmp;
    const platform::Environment missing{{"DORVEL_SVG_RENDERER", (tmp / "missing-renderer").string()}};
    EXPECT_EQ(locate_svg_renderer(tmp / "root", missing), std::nullopt);  // no renderer anywhere is not an error
    testing::write_file(tmp / "root" / "target" / "release" / "dorvel-svg", "");
    EXPECT_EQ(locate_svg_renderer(tmp / "root", missing), tmp / "root" / "target" / "release" / "dorvel-svg");
    testing::write_file(tmp / "root" / "bin" / "dorvel-svg", "");
    EXPECT_EQ(locate_svg_renderer(tmp / "root", missing), tmp / "root" / "bin" / "dorvel-svg");
    testing::write_file(tmp / "custom-svg", "");
    // The snapshot's variable counts, not the process's.
    ScopedEnv process("DORVEL_SVG_RENDERER", (tmp / "missing-renderer").string());
    EXPECT_EQ(locate_svg_renderer(tmp / "root", {{"DORVEL_SVG_RENDERER", (tmp / "custom-svg").string()}}),
              tmp / "custom-svg");
}

}  // namespace
}  // namespace dorvel::core
