#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::entries;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;

class CurrentDir {
public:
    explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~CurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(WriteFileAtomically, CreatesMissingParentsAndLeavesOnlyTheTarget) {
    TempDir tmp;
    ASSERT_TRUE(write_file_atomically(tmp / "a" / "b" / "c" / "x.txt", "hello").ok());
    EXPECT_EQ(read_file(tmp / "a" / "b" / "c" / "x.txt"), "hello");
    EXPECT_THAT(entries(tmp / "a" / "b" / "c"), ElementsAre("x.txt"));
}

TEST(WriteFileAtomically, BareNameWritesIntoTheCurrentDirectory) {
    TempDir tmp;
    CurrentDir cd(tmp.path());
    ASSERT_TRUE(write_file_atomically("out.docx", std::string_view("PK")).ok());
    EXPECT_EQ(read_file(tmp / "out.docx"), "PK");
}

TEST(WriteFileAtomically, ReplacesTheWholeFileIncludingLongerOldContent) {
    TempDir tmp;
    testing::write_file(tmp / "x", std::string(10000, 'o'));
    ASSERT_TRUE(write_file_atomically(tmp / "x", "new").ok());
    EXPECT_EQ(read_file(tmp / "x"), "new");
    EXPECT_THAT(entries(tmp.path()), ElementsAre("x"));
}

TEST(WriteFileAtomically, EmptyContentGivesAnEmptyFile) {
    TempDir tmp;
    ASSERT_TRUE(write_file_atomically(tmp / "empty", "").ok());
    EXPECT_EQ(fs::file_size(tmp / "empty"), 0u);
}

TEST(WriteFileAtomically, PermissionsComeFromTheUmask) {
    TempDir tmp;
    for (auto [mask, expected] : {std::pair{022, 0644}, std::pair{077, 0600}, std::pair{002, 0664}}) {
        mode_t old = ::umask(mask);
        auto written = write_file_atomically(tmp / "out", "x");
        ::umask(old);
        ASSERT_TRUE(written.ok());
        struct stat st {};
        ASSERT_EQ(::stat((tmp / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(expected)) << "umask " << mask;
    }
}

TEST(WriteFileAtomically, TargetWithoutAFileNameFailsAfterCreatingItsParents) {
    TempDir tmp;
    auto written = write_file_atomically(tmp / "a" / "b" / "..", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().display(), "Output path must name a file");
    EXPECT_THAT(entries(tmp / "a"), ElementsAre("b"));
    EXPECT_TRUE(entries(tmp / "a" / "b").empty());
}

TEST(WriteFileAtomically, UncreatableParentNamesTheOsErrorAndThePath) {
    TempDir tmp;
    testing::write_file(tmp / "file", "x");
    auto written = write_file_atomically(tmp / "file" / "sub" / "out.txt", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().display(), "Not a directory at path \"" + (tmp / "file" / "sub").string() + "\"");
}

TEST(WriteFileAtomically, FailedMoveKeepsTheTargetAndRemovesTheTemporary) {
    TempDir tmp;
    // A non-empty directory in the target's place cannot be replaced by a file.
    testing::write_file(tmp / "out.docx" / "keep", "old");
    auto written = write_file_atomically(tmp / "out.docx", "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(),
              "Could not replace output " + (tmp / "out.docx").string() + "; close applications locking it and retry");
    EXPECT_THAT(written.error().causes(), ElementsAre("Is a directory"));
    EXPECT_THAT(entries(tmp.path()), ElementsAre("out.docx"));
    EXPECT_EQ(read_file(tmp / "out.docx" / "keep"), "old");
}

TEST(WriteFileAtomically, FailedWriteKeepsTheTargetAndRemovesTheTemporary) {
    TempDir tmp;
    testing::write_file(tmp / "out.txt", "old");
    // In a child process: a file-size limit makes the write fail part-way,
    // as a full disk would.
    auto write_past_limit = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            1000, 1000
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_atomically(tmp / "out.txt", std::string(5000, 'n'));
        const std::string expected = "File too large at path \"" + tmp.path().string() + "/.tmp";
        std::_Exit(!written.ok() && written.error().message().starts_with(expected) ? 0 : 1);
    };
    EXPECT_EXIT(write_past_limit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(tmp / "out.txt"), "old");
    EXPECT_THAT(entries(tmp.path()), ElementsAre("out.txt"));
}

TEST(WriteFileAtomically, ConcurrentWritersEachReplaceTheTargetWhole) {
    TempDir tmp;
    std::vector<std::thread> writers;
    for (char c : std::string("abcdefgh")) {
        writers.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file_atomically(tmp / "shared", std::string(4096, c)).ok());
        });
    }
    for (auto& w : writers) w.join();
    std::string content = read_file(tmp / "shared");
    ASSERT_EQ(content.size(), 4096u);
    EXPECT_EQ(content, std::string(4096, content[0]));
    EXPECT_THAT(entries(tmp.path()), ElementsAre("shared"));
}

TEST(WriteIfChanged, LeavesIdenticalContentUntouched) {
    TempDir tmp;
    testing::write_file(tmp / "cfg.json", "{\"a\":1}");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(tmp / "cfg.json", old_time);

    auto same = write_if_changed(tmp / "cfg.json", "{\"a\":1}");
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(*same);
    EXPECT_EQ(fs::last_write_time(tmp / "cfg.json"), old_time);

    for (std::string next : {"{\"a\":2}", "{\"a\":1}\n", "{\"a\""}) {
        auto changed = write_if_changed(tmp / "cfg.json", next);
        ASSERT_TRUE(changed.ok());
        EXPECT_TRUE(*changed) << next;
        EXPECT_EQ(read_file(tmp / "cfg.json"), next);
    }
}

TEST(WriteIfChanged, WritesAMissingFileAndPassesErrorsOn) {
    TempDir tmp;
    auto created = write_if_changed(tmp / "new" / "state.json", "{}");
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(*created);
    EXPECT_EQ(read_file(tmp / "new" / "state.json"), "{}");

    testing::write_file(tmp / "dir" / "x", "");
    auto failed = write_if_changed(tmp / "dir", "{}");
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().message(), StartsWith("Could not replace output"));
}

TEST(CacheEntries, TheLeastRecentlyUsedGoFirstAndOtherFilesStay) {
    TempDir tmp;
    const auto now = fs::file_time_type::clock::now();
    const char* names[] = {"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(write_file_atomically(tmp / names[i], "x").ok());
        fs::last_write_time(tmp / names[i], now - std::chrono::hours(10 - i));
    }
    ASSERT_TRUE(write_file_atomically(tmp / "old.json", "x").ok());
    fs::last_write_time(tmp / "old.json", now - std::chrono::hours(100));
    fs::create_directories(tmp / "sub.pdf");

    // The oldest entry, read just now, outlives those written after it.
    mark_cache_entry_used(tmp / "a.pdf");
    keep_newest_cache_entries(tmp.path(), ".pdf", 2);
    EXPECT_THAT(entries(tmp.path()), ElementsAre("a.pdf", "d.pdf", "old.json", "sub.pdf"));

    keep_newest_cache_entries(tmp.path(), ".pdf", 0);
    EXPECT_THAT(entries(tmp.path()), ElementsAre("old.json", "sub.pdf"));
    keep_newest_cache_entries(tmp / "missing", ".pdf", 0);
}

}  // namespace
}  // namespace dorvel::core

namespace dorvel::core {
namespace {

TEST(ReadFileBytes, BoundedReadTakesAFileUpToItsBoundAndNamesOneBeyond) {
    dorvel::testing::TempDir dir("dorvel-read-bound-");
    const std::filesystem::path file = dir / "entry";
    dorvel::testing::write_file(file, "12345");
    for (std::size_t bound : {std::size_t{5}, std::size_t{6}}) {
        auto bytes = read_file_bytes(file, FileKinds::RegularOnly, bound);
        ASSERT_TRUE(bytes.ok()) << bound;
        EXPECT_EQ(*bytes, "12345");
    }
    auto refused = read_file_bytes(file, FileKinds::RegularOnly, 4);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().display(), ::testing::StartsWith("Larger than 4 bytes"));
    EXPECT_THAT(refused.error().display(), ::testing::HasSubstr("entry"));
}

}  // namespace
}  // namespace dorvel::core
