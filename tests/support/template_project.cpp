#include "template_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace dorvel::e2e {

namespace fs = std::filesystem;

fs::path resources_dir() { return fs::path(DORVEL_SOURCE_DIR) / "resources"; }

void make_project(Sandbox& box) {
    auto r = box.run({"init", "."});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string without_progress(const std::string& out) {
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.find("] Pandoc is still converting (") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

platform::RunOutput run_program(std::vector<std::string> words, const fs::path& cwd) {
    platform::Command command{.program = words.front(), .args = {words.begin() + 1, words.end()}, .cwd = cwd};
    auto r = platform::run_captured(command, platform::RunOptions{.timeout = std::chrono::seconds(180)});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : platform::RunOutput{};
}

}  // namespace dorvel::e2e
