#include "dorvel/tools/archive.hpp"

#include <gtest/gtest.h>

#include "test_servers.hpp"

namespace dorvel::tools {
namespace {

using testing::TempDir;

std::filesystem::path make_archive(const TempDir& dir, const std::string& kind, const std::string& name,
                                   const std::string& entries_json) {
    auto out = dir.path() / name;
    testing::run_or_fail("python3",
                         {(testing::test_dir() / "make_archive.py").string(), kind, out.string(), entries_json});
    return out;
}

TEST(Archive, EntryNamesThatEscapeAreRefused) {
    const std::filesystem::path dir = "/x/extract";
    for (const char* name :
         {"/abs", "\\abs", "C:tool.exe", "a/../b", "..", "dir/../../evil", "\\\\server\\share\\f", "file:stream"}) {
        auto r = contained_archive_path(dir, name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().message(), std::string("Archive entry escapes extraction directory: ") + name);
    }
    EXPECT_EQ(*contained_archive_path(dir, "./bin/pandoc"), dir / "./bin/pandoc");
    EXPECT_EQ(*contained_archive_path(dir, "bin\\pandoc"), dir / "bin/pandoc");
    EXPECT_EQ(*contained_archive_path(dir, ""), dir);
}

TEST(Archive, ZipFilesDirectoriesAndLinks) {
    TempDir dir;
    auto zip = make_archive(dir, "zip", "Tool.ZIP",
                            R"([{"name":"pkg/","type":"dir"},{"name":"pkg/deep/nested/a.txt","data":"one"},
                                {"name":"pkg/bin/tool","data":"#!/bin/sh","mode":33261},
                                {"name":"pkg/deep/nested/a.txt","data":"two"},
                                {"name":"win-link","type":"symlink","system":"windows","target":"t"}])");
    auto out = dir.path() / "out";
    auto r = extract_tool_archive(zip, out);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(testing::read_file(out / "pkg/deep/nested/a.txt"), "two");  // the later entry wins
    EXPECT_TRUE((std::filesystem::status(out / "pkg/bin/tool").permissions() & std::filesystem::perms::owner_exec) !=
                std::filesystem::perms::none);
    // A link mode from a Windows host means nothing: it is a plain file.
    EXPECT_EQ(testing::read_file(out / "win-link"), "t");

    auto linked = make_archive(dir, "zip", "linked.zip", R"([{"name":"l","type":"symlink","target":"/etc/passwd"}])");
    auto refused = extract_tool_archive(linked, dir.path() / "out2");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Tool archives may not contain symlinks");
}

TEST(Archive, TarEscapesAndSpecialEntriesWriteNothingOutside) {
    TempDir dir;
    auto evil =
        make_archive(dir, "tar.gz", "evil.tar.gz", R"([{"name":"ok.txt","data":"x"},{"name":"../evil","data":"x"}])");
    auto out = dir.path() / "sub" / "out";
    auto r = extract_tool_archive(evil, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Archive entry escapes extraction directory: ../evil");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "evil"));

    auto link = make_archive(dir, "tar.xz", "link.tar.xz", R"([{"name":"bin/l","type":"symlink","target":"/etc"}])");
    auto lr = extract_tool_archive(link, dir.path() / "out3");
    ASSERT_FALSE(lr.ok());
    EXPECT_EQ(lr.error().message(),
              "Unsupported special entry in tool archive: " + (dir.path() / "out3/bin/l").string());

    auto hard = make_archive(dir, "tar.gz", "hard.tar.gz",
                             R"([{"name":"a","data":"x"},{"name":"b","type":"hardlink","target":"a"}])");
    EXPECT_FALSE(extract_tool_archive(hard, dir.path() / "out4").ok());

    auto good =
        make_archive(dir, "tar.xz", "good.tar.xz", R"([{"name":"d","type":"dir"},{"name":"d/f","data":"hello"}])");
    ASSERT_TRUE(extract_tool_archive(good, dir.path() / "out5").ok());
    EXPECT_EQ(testing::read_file(dir.path() / "out5/d/f"), "hello");
}

TEST(Archive, SevenZipWithLzma2AndBcj2) {
    TempDir dir;
    auto src = dir.path() / "src";
    std::filesystem::create_directories(src / "bin");
    // An x86-64 executable gives the branch-call filter real work.
    std::filesystem::copy_file("/bin/true", src / "bin" / "true");
    testing::write_file(src / "README", "readme");
    auto archive = dir.path() / "tool.7z";
    testing::run_or_fail("7zz", {"a", "-bd", "-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2",
                                 "-mb0s2:3", archive.string(), (src / "bin").string(), (src / "README").string()});
    auto out = dir.path() / "out";
    auto r = extract_tool_archive(archive, out);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(testing::read_file(out / "bin" / "true"), testing::read_file("/bin/true"));
    EXPECT_EQ(testing::read_file(out / "README"), "readme");
}

TEST(Archive, FormatsByNameAndLimits) {
    TempDir dir;
    auto tgz = make_archive(dir, "tar.gz", "tool.tgz", R"([{"name":"a","data":"x"}])");
    auto r = extract_tool_archive(tgz, dir.path() / "o1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Unsupported tool archive format: tool.tgz");

    // A zip named as a tar is read as a tar, and fails.
    auto disguised = make_archive(dir, "zip", "x.tar.gz", R"([{"name":"a","data":"x"}])");
    EXPECT_FALSE(extract_tool_archive(disguised, dir.path() / "o2").ok());

    auto many = make_archive(dir, "zip", "many.zip",
                             R"([{"name":"a","data":"1"},{"name":"b","data":"2"},{"name":"c","data":"3"}])");
    auto counted = extract_tool_archive(many, dir.path() / "o3", {.max_total_bytes = 1u << 20, .max_entries = 2});
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error().message(), "Tool archive holds more than 2 entries");
    auto sized = extract_tool_archive(many, dir.path() / "o4", {.max_total_bytes = 2, .max_entries = 10});
    ASSERT_FALSE(sized.ok());
    EXPECT_EQ(sized.error().message(), "Tool archive expands beyond 2 bytes");
}

}  // namespace
}  // namespace dorvel::tools
