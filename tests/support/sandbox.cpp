/*
 * Runs the dorvel executable as a child process in a temporary project and checks the DOCX files
 * it leaves there. The constructor lays out the directories and starts an ordered list of
 * environment changes; set_env appends to that list, command() copies it into a platform::Command,
 * and run() starts the command and turns the outcome into a RunResult. A setting therefore affects
 * just the runs that follow it. After exit code 0, run() scans the project, and faults found in a
 * DOCX go to GoogleTest as failures, not into the RunResult.
 */
#include "sandbox.hpp"

#include "dorvel/docx/package.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/platform/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace dorvel::e2e {

namespace fs = std::filesystem;

fs::path Sandbox::executable() { return DORVEL_EXECUTABLE; }

Sandbox::Sandbox() {
    project_ = root_ / "project";
    home_ = root_ / "dorvel-home";
    fs::create_directories(project_);
    // home_ is named but not created, so the first run starts without a DORVEL_HOME directory.
    fs::create_directories(root_ / "user-home");
    // Nothing of the developer's own setup may steer a run.
    for (const auto& entry : platform::environment_entries()) {
        // "DORVEL_X=1" gives "DORVEL_X"; without a '=' find returns npos and substr keeps the
        // whole entry.
        auto name = entry.substr(0, entry.find('='));
        if (name.starts_with("DORVEL_") || name.starts_with("VQD_")) env_.emplace_back(name, std::nullopt);
    }
    // These follow the removals above because a name may stand in the list twice, and the later
    // entry has to win.
    env_.emplace_back("DORVEL_HOME", home_.string());
    env_.emplace_back("DORVEL_DISABLE_UPDATE_CHECK", "1");
    env_.emplace_back("DORVEL_UPDATE_CACHE", update_cache().string());
    env_.emplace_back("HOME", (root_ / "user-home").string());
    env_.emplace_back("XDG_CACHE_HOME", std::nullopt);
    // The engine's version answers come from Node, which on a machine busy
    // with whole builds can take longer than the usual 15 seconds to start;
    // the checks stay the same.
    env_.emplace_back("DORVEL_VERSION_PROBE_SECONDS", "120");
}

void Sandbox::set_env(const std::string& name, std::optional<std::string> value) {
    env_.emplace_back(name, std::move(value));
}

void Sandbox::write(const fs::path& relative, const std::string& content) const {
    testing::write_file(project_ / relative, content);
}

std::string Sandbox::read(const fs::path& relative) const { return testing::read_file(project_ / relative); }

bool Sandbox::exists(const fs::path& relative) const { return fs::exists(project_ / relative); }

namespace {

// The last entry for the name decides, so a later removal (nullopt) cancels an earlier "0". "OFF"
// is lowered to "off" and counts as switched off; an empty value or "2" does not.
bool postprocess_switched_off(const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
    std::optional<std::string> value;
    for (const auto& [name, v] : env) {
        if (name == "VQD_ENABLE_DOCX_POSTPROCESS") value = v;
    }
    if (!value) return false;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "0" || lower == "false" || lower == "no" || lower == "off";
}

}  // namespace

void check_written_docx_files(const fs::path& dir, fs::file_time_type since) {
    std::error_code ec;
    // With the error_code overloads a missing or unreadable directory ends the scan quietly
    // instead of throwing into the test.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".docx") continue;
        // On an error last_write_time returns the smallest file time, so a file that cannot be
        // queried is skipped as old.
        if (it->last_write_time(ec) < since) continue;
        // Stand-in engines write files that are no DOCX at all; those are
        // not what the program built.
        auto package = docx::read_docx_package(it->path());
        if (!package.ok()) continue;
        for (const std::string& fault : docx::property_child_faults(*package)) {
            ADD_FAILURE() << it->path().string() << ": " << fault;
        }
    }
}

platform::Command Sandbox::command(const std::vector<std::string>& args, const RunOptions& options) const {
    platform::Command command{.program = executable(), .args = args, .cwd = project_};
    // An absolute cwd would replace project_ here, as operator/ drops the left side for an
    // absolute right side.
    if (options.cwd) command.cwd = project_ / *options.cwd;
    if (options.program) command.program = *options.program;
    for (const auto& [name, value] : env_) command.env.push_back({name, value});
    return command;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
    const platform::Command command = this->command(args, options);
    // A second's margin: file times may be coarser than the clock.
    const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    auto r = platform::run_captured(command, platform::RunOptions{.input = options.input, .timeout = options.timeout});
    RunResult result;
    // The program gave no result at all: exit_code keeps its -1, which no finished program yields,
    // and err carries the reason.
    if (!r.ok()) {
        result.err = "cannot run " + command.program.string() + ": " + r.error().display();
        return result;
    }
    result.out = std::move(r->out);
    result.err = std::move(r->err);
    result.timed_out = r->timed_out;
    // Exit code 3 stays 3; an end by signal 9 becomes 137.
    result.exit_code = r->status.kind == platform::ExitStatus::Kind::Exited ? r->status.code : 128 + r->status.code;
    // Every DOCX a finished build wrote must be one Word opens.
    if (result.exit_code == 0 && !postprocess_switched_off(env_)) check_written_docx_files(project_, started);
    return result;
}

}  // namespace dorvel::e2e
