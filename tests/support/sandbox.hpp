// A throw-away project for end-to-end tests: a temporary directory that the
// dorvel executable runs in, with a per-user home of its own
// (DORVEL_HOME), a HOME of its own, its own update cache and the update
// check off, and none of the caller's DORVEL_ or VQD_ variables. Removed
// when the value goes.
//
//   Sandbox box;
//   box.write("manuscript.md", "# Title\n");
//   auto r = box.run({"build", "docx"});
//   EXPECT_EQ(r.exit_code, 0) << r.err;
//
// Every DOCX a successful run writes into the project is checked: a
// property element holding a child twice or out of order fails the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/platform/process.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::e2e {

struct RunResult {
    int exit_code = -1;  // 128 + N for a program ended by signal N
    std::string out;
    std::string err;
    bool timed_out = false;
};

struct RunOptions {
    std::optional<std::string> input;  // standard input; the null device otherwise
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    std::optional<std::filesystem::path> cwd;      // relative to the project; the project itself by default
    std::optional<std::filesystem::path> program;  // another program than the dorvel under test
};

// Fails the current test for each property element that holds a child twice
// or out of schema order, in every DOCX under `dir` written since `since`.
// Sandbox::run calls it after each successful run.
void check_written_docx_files(const std::filesystem::path& dir, std::filesystem::file_time_type since);

class Sandbox {
public:
    Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The project directory the program runs in.
    const std::filesystem::path& dir() const { return project_; }
    // DORVEL_HOME of every run.
    const std::filesystem::path& home() const { return home_; }
    // DORVEL_UPDATE_CACHE of every run.
    std::filesystem::path update_cache() const { return root_ / "update.json"; }
    // The dorvel executable under test.
    static std::filesystem::path executable();

    // Sets (or with nothing, removes) a variable for the following runs; the
    // sandbox's own defaults can be changed the same way.
    void set_env(const std::string& name, std::optional<std::string> value);

    // Files of the project, by relative path; parents are created.
    void write(const std::filesystem::path& relative, const std::string& content) const;
    std::string read(const std::filesystem::path& relative) const;
    bool exists(const std::filesystem::path& relative) const;

    // Runs dorvel with `args` (the words after the program name).
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    // What run() starts, for a test that starts and stops it itself.
    platform::Command command(const std::vector<std::string>& args, const RunOptions& options = {}) const;

private:
    testing::TempDir root_{"dorvel-e2e-"};
    std::filesystem::path project_, home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

}  // namespace dorvel::e2e
