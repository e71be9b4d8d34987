#include "template_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace dorvel::e2e {

namespace fs = std::filesystem;

std::vector<pid_t> processes_with(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = read_file(it->path() / "environ");
        // Entries end in NUL; so must the marker's.
        if ((std::string(1, '\0') + environment).find(std::string(1, '\0') + marker + '\0') != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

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
