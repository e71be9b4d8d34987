#include "dorvel/core/runtime_archive.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/testing/temp_dir.hpp"
#include "zip_layout.hpp"

namespace dorvel::core {
namespace {

namespace fs = std::filesystem;
using dorvel::testing::TempDir;
using dorvel::testing::write_file;
using ::testing::ElementsAre;

std::vector<ArchiveFile> sample_files() {
    return {{"pandoc/pandoc-html.yml", "standalone: true\n", false},
            {"bin/worker", "#!/bin/sh\n", true},
            {"pandoc/csl/GB-T-7714—2015（顺序编码）.csl", "<style/>", false},
            {"Zeta.txt", "z", false},
            {"alpha.txt", std::string(100000, 'a'), false},
            {"empty", "", false}};
}

TEST(PackArchive, IsTheSameBytesWhateverTheOrderOfTheFiles) {
    auto files = sample_files();
    auto first = pack_archive(files);
    std::reverse(files.begin(), files.end());
    auto second = pack_archive(files);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, *second);
}

TEST(PackArchive, WritesTheFixedLayout) {
    auto zip = pack_archive(sample_files());
    ASSERT_TRUE(zip.ok()) << zip.error().display();
    auto layout = testing::read_zip_layout(*zip);
    EXPECT_EQ(layout.comment_length, 0);
    std::vector<std::string> names;
    for (const auto& e : layout.entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.method, 8) << e.name;  // deflate, also for the empty file
        EXPECT_EQ(e.dos_date, (1 << 5) | 1) << e.name;
        EXPECT_EQ(e.dos_time, 0) << e.name;
        EXPECT_EQ(e.made_by_os, 3) << e.name;  // Unix
        const bool non_ascii = std::any_of(e.name.begin(), e.name.end(), [](char c) { return c & 0x80; });
        EXPECT_EQ((e.flags & 0x800) != 0, non_ascii) << e.name;
        const std::uint32_t mode = e.external_attributes >> 16;
        EXPECT_EQ(mode, static_cast<std::uint32_t>(S_IFREG | (e.name == "bin/worker" ? 0755 : 0644))) << e.name;
    }
    // Byte order: upper case before lower case, multi-byte UTF-8 last.
    EXPECT_THAT(names, ElementsAre("Zeta.txt", "alpha.txt", "bin/worker", "empty",
                                   "pandoc/csl/GB-T-7714—2015（顺序编码）.csl", "pandoc/pandoc-html.yml"));
}

TEST(PackArchive, RefusesDuplicateAndUnsafeNames) {
    auto dup = pack_archive({{"a", "1", false}, {"a", "2", false}});
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().message(), "Duplicate archive entry: a");
    EXPECT_FALSE(pack_archive({{"../a", "1", false}}).ok());
}

TEST(CollectArchiveFiles, NamesFilesByRootAndLetsLaterRootsWin) {
    TempDir tmp;
    write_file(tmp / "res" / "pandoc" / "a.yml", "base");
    write_file(tmp / "res" / "template" / ".gitignore", "*.aux\n");
    write_file(tmp / "res" / "bin" / "tool", "base tool");
    write_file(tmp / "overlay" / "bin" / "tool", "built tool");
    fs::permissions(tmp / "overlay" / "bin" / "tool", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(tmp / "res" / "empty-dir");

    std::vector<fs::path> inputs;
    auto files = collect_archive_files({tmp / "res", tmp / "overlay"}, &inputs);
    ASSERT_TRUE(files.ok()) << files.error().display();
    std::vector<std::string> summary;
    for (const auto& f : *files) summary.push_back(f.name + "=" + f.bytes + (f.executable ? " (x)" : ""));
    EXPECT_THAT(summary, ElementsAre("bin/tool=built tool (x)", "pandoc/a.yml=base", "template/.gitignore=*.aux\n"));
    // Every directory is an input too: adding a file to one must repack.
    EXPECT_THAT(inputs, ::testing::Contains(tmp / "res" / "empty-dir"));
    EXPECT_THAT(inputs, ::testing::Contains(tmp / "overlay" / "bin"));
}

TEST(CollectArchiveFiles, MissingRootIsAnError) {
    TempDir tmp;
    auto files = collect_archive_files({tmp / "missing"});
    ASSERT_FALSE(files.ok());
    EXPECT_THAT(files.error().message(), ::testing::StartsWith("Runtime resource root is not a directory at path"));
}

struct NameCase {
    const char* name;
    bool safe;
};

TEST(IsSafeEntryName, KeepsEveryEntryInsideTheTarget) {
    const NameCase cases[] = {
        {"pandoc/pandoc-html.yml", true},
        {"a/../b", true},  // ".." that stays inside
        {"./a/./b", true},
        {"a/b/../../c", true},
        {"../a", false},
        {"a/../../b", false},
        {"a\\..\\..\\b", false},  // backslashes separate too
        {"/etc/passwd", false},
        {"\\server\\share", false},
        {"C:/Windows", false},
        {"c:x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
    EXPECT_FALSE(is_safe_entry_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace dorvel::core
