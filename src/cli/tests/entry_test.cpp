#include "dorvel/cli/entry.hpp"

#include "dorvel/core/runtime.hpp"
#include "dorvel/platform/system.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dorvel::cli {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string out, err;
    int runs;
};

// Runs the entry in this process with a runner that succeeds or fails, and
// an update cache that names a newer version and counts as fresh, so that no
// refresh child is started.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache_ = fs::temp_directory_path() / ("dorvel-entry-cache-" + std::to_string(::getpid()) + ".json");
        const std::string now = std::to_string(platform::unix_time_now());
        std::ofstream(cache_) << R"({"latest_version":"1.0.0rc1","checked_at":)" << now << R"(,"attempted_at":)" << now
                              << "}";
        ::setenv("DORVEL_UPDATE_CACHE", cache_.c_str(), 1);
        ::unsetenv("DORVEL_DISABLE_UPDATE_CHECK");
    }
    void TearDown() override {
        ::unsetenv("DORVEL_UPDATE_CACHE");
        fs::remove(cache_);
    }

    Outcome run(std::vector<std::string> words, Status result) {
        words.insert(words.begin(), "dorvel");
        int runs = 0;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int code = cli_main(words, [&](CliCommand) {
            ++runs;
            return result;
        });
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        return {code, out, err, runs};
    }

    fs::path cache_;
};

const std::string kNotice =
    "[UPDATE] Dorvel 1.0.0rc1 is available; to upgrade, update dorvel's source and " + core::reinstall_advice() + "\n";

TEST_F(EntryTest, ExitCodesStreamsAndTheNotice) {
    Error failure = Error("Build failed").caused_by("Cannot read style.yml").caused_by("No such file or directory");
    struct Row {
        const char* name;
        std::vector<std::string> words;
        Status result;
        int code;
        std::string out_prefix;
        std::string err;
        int runs;
    } rows[] = {
        {"user_command_success_notice", {"doctor"}, {}, 0, "", kNotice, 1},
        {"user_command_failure_one_error_line",
         {"build"},
         failure,
         1,
         "",
         "[ERROR] Build failed: Cannot read style.yml: No such file or directory\n",
         1},
        {"internal_command_no_notice", {"__update"}, {}, 0, "", "", 1},
        {"internal_command_failure",
         {"__pdf_extract", "x.pdf"},
         Error("Could not open x.pdf"),
         1,
         "",
         "[ERROR] Could not open x.pdf\n",
         1},
        {"no_subcommand_hint", {}, {}, 1, "Use `dorvel --help` to see available commands.\n", "", 0},
        {"version_no_notice", {"--version"}, {}, 0, "dorvel 0.9.9\n", "", 0},
        {"help", {"--help"}, {}, 0, "Dorvel command-line interface.", "", 0},
        {"parse_error", {"init", "--bogus"}, {}, 2, "", "error: unexpected argument '--bogus' found", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto o = run(row.words, row.result);
        EXPECT_EQ(o.code, row.code);
        EXPECT_TRUE(o.out.starts_with(row.out_prefix)) << o.out;
        if (row.out_prefix.empty()) {
            EXPECT_EQ(o.out, "");
        }
        EXPECT_TRUE(o.err.starts_with(row.err)) << o.err;
        if (row.code != 2) {
            EXPECT_EQ(o.err, row.err);
        }
        EXPECT_EQ(o.runs, row.runs);
    }
}

TEST_F(EntryTest, DisableSwitchIsExactlyOne) {
    struct Row {
        const char* value;
        bool notice;
    } rows[] = {{"1", false}, {"true", true}, {"0", true}, {"", true}, {" 1", true}, {"1 ", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("'") + row.value + "'");
        ::setenv("DORVEL_DISABLE_UPDATE_CHECK", row.value, 1);
        auto o = run({"clean"}, {});
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, row.notice ? kNotice : "");
    }
    ::unsetenv("DORVEL_DISABLE_UPDATE_CHECK");
}

}  // namespace
}  // namespace dorvel::cli
