// Projects made as a new user makes them, for the end-to-end builds: the
// bundled template copied into a sandbox, the runtime the builds use, and
// programs run beside dorvel (the engine, LibreOffice).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/platform/process.hpp"
#include "dorvel/testing/engine.hpp"  // DORVEL_REQUIRE_ENGINE for the builds
#include "sandbox.hpp"

namespace dorvel::e2e {

// The runtime tree of the source checkout.
std::filesystem::path resources_dir();

// The bytes of a file the run wrote.
using testing::read_file;

// Makes the project as a new user would: `dorvel init .`.
void make_project(Sandbox& box);

// Standard output without the progress lines of a slow engine run.
std::string without_progress(const std::string& out);

// The processes that carry `marker` in their environment (an entry such as
// "DORVEL_HOME=..."): the program under test and everything it started.
std::vector<pid_t> processes_with(const std::string& marker);

// Waits (a generous bound, no measure of speed) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound);

// Every place where white space stands between two East Asian wide
// characters (ideographs, kana, hangul, their punctuation and full-width
// forms), as the three characters "a b" with the white space made one
// blank: the gaps Chinese typesetting never has.
std::vector<std::string> east_asian_gaps(std::string_view text);

// The gaps an output shows where `source` only breaks the line: the places
// where one line of the source ends with a wide character and the next
// begins with one (blanks around the break aside), found as "a b" in
// `output`, unless the source also writes that gap inside a line.
std::vector<std::string> gaps_at_line_breaks(std::string_view source, std::string_view output);

// Runs a program (first word) in `cwd`; the test fails when it cannot start.
platform::RunOutput run_program(std::vector<std::string> words, const std::filesystem::path& cwd);

}  // namespace dorvel::e2e
