#include "dorvel/platform/files.hpp"

#include "dorvel/platform/process.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "dorvel/testing/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using namespace std::chrono_literals;

TEST(Rename, ReplaceByRenameReplacesTheTarget) {
    TempDir d;
    std::ofstream(d.path() / "new") << "new";
    std::ofstream(d.path() / "target") << "old";
    ASSERT_TRUE(replace_by_rename(d.path() / "new", d.path() / "target").ok());
    EXPECT_EQ(read_file(d.path() / "target"), "new");
    EXPECT_FALSE(fs::exists(d.path() / "new"));

    auto missing = replace_by_rename(d.path() / "absent", d.path() / "target");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "Cannot move " + (d.path() / "absent").string() + " to " +
                                             (d.path() / "target").string() + ": No such file or directory");
}

TEST(Rename, NoReplaceTable) {
    struct Row {
        const char* name;
        bool source_is_dir;
        bool target_exists;
        bool moved;
    } rows[] = {
        {"file_to_free_name", false, false, true},
        {"file_onto_file", false, true, false},
        {"dir_to_free_name", true, false, true},
        {"dir_onto_existing", true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        auto from = d.path() / "from";
        auto to = d.path() / "to";
        if (row.source_is_dir) {
            fs::create_directory(from);
            std::ofstream(from / "inside") << "payload";
        } else {
            std::ofstream(from) << "payload";
        }
        if (row.target_exists) {
            if (row.source_is_dir) {
                fs::create_directory(to);
                std::ofstream(to / "inside") << "theirs";
            } else {
                std::ofstream(to) << "theirs";
            }
        }
        auto r = rename_no_replace(from, to);
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(*r, row.moved);
        auto content = row.source_is_dir ? to / "inside" : to;
        EXPECT_EQ(read_file(content), row.moved ? "payload" : "theirs");
        EXPECT_EQ(fs::exists(from), !row.moved);
    }
}

TEST(Rename, NoReplaceOfMissingSourceIsAnError) {
    TempDir d;
    auto r = rename_no_replace(d.path() / "absent", d.path() / "to");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().causes().back(), "No such file or directory");
}

TEST(FileLock, ExclusiveUntilReleased) {
    TempDir d;
    auto path = d.path() / "start.lock";
    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_TRUE(first->held());

    // flock locks belong to the open file, so a second open conflicts even
    // within one process, as another process would.
    auto second = FileLock::try_acquire(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());

    auto timed = FileLock::acquire(path, 50ms);
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error().display(), "Timed out waiting for lock " + path.string());

    first->release();
    auto third = FileLock::try_acquire(path);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value());
}

TEST(FileLock, OtherProcessesSeeItAndChildrenDoNotInheritIt) {
    TempDir d;
    auto path = d.path() / "start.lock";
    auto probe = [&] {
        auto r = run_captured(Command{.program = "/usr/bin/flock", .args = {"-n", path.string(), "true"}});
        EXPECT_TRUE(r.ok());
        return r.ok() && r->status.success();
    };
    std::optional<Child> sleeper;
    {
        auto lock = FileLock::acquire(path);
        ASSERT_TRUE(lock.ok());
        EXPECT_FALSE(probe());
        // A child started while the lock is held must not keep it alive.
        auto c = Child::spawn(Command{.program = "/bin/sleep", .args = {"30"}});
        ASSERT_TRUE(c.ok());
        sleeper = std::move(*c);
    }
    EXPECT_TRUE(probe());
}

TEST(FileLock, UnopenablePathIsAnError) {
    auto r = FileLock::acquire("/nonexistent-dir/x.lock");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Cannot open lock file /nonexistent-dir/x.lock: No such file or directory");
}

}  // namespace
}  // namespace dorvel::platform
