// Running a tool briefly to learn whether it is usable: its version output,
// with both output pipes drained, the output capped and a time-out that kills
// the tool and everything it started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::tools {

// Output kept per pipe; the rest is read and discarded so the tool never
// blocks on a full pipe.
inline constexpr std::size_t kDiagnosticCaptureLimit = 1048576;

// The oldest Pandoc the filters work with: the engine dorvel ships.
inline constexpr std::uint64_t kMinimumPandocMajor = 3;
inline constexpr std::uint64_t kMinimumPandocMinor = 10;

// One resolved tool; also the command that the version probe runs.
struct ManagedTool {
    std::string tool_name;  // "pandoc" or "pandoc-crossref"
    std::filesystem::path executable_path;
    std::string source_label;               // where it came from, for the user
    std::vector<std::string> version_args;  // "--version", or "--vqd-crossref-version"
    // Variables set for every run of the tool on top of this process's
    // environment (our engine is told where its npm packages are).
    std::vector<std::pair<std::string, std::string>> environment;

    friend bool operator==(const ManagedTool&, const ManagedTool&) = default;
};

// How much longer than its limit a program that keeps using processor time
// is waited for.
inline constexpr std::uint64_t kBusyWaitFactor = 8;

// The start of the message of a run given up (is_timed_out tells it).
inline constexpr std::string_view kTimedOutMessage = "Diagnostic command timed out: ";
bool is_timed_out(const Error& error);

// Runs the program with the null device as input and returns its trimmed
// standard output and standard error, the non-empty ones joined by a line
// feed. `timeout_seconds` counts time in which the program's process group
// uses no processor time; a busy program is given up only after
// kBusyWaitFactor times that. Errors: "Cannot launch {}", "{} failed ({}):
// {}" for a non-zero exit, "Diagnostic command timed out: {}".
Result<std::string> run_diagnostic_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           std::uint64_t timeout_seconds,
                                           const std::vector<std::pair<std::string, std::string>>& environment = {});

// A tool record probed with "--version".
ManagedTool version_command(std::string tool_name, std::filesystem::path executable_path, std::string source_label);

// Runs the tool's version arguments (for at most `timeout_seconds`, with its
// environment) and checks that it prints "<name> [v]<version>" on some
// line; Pandoc must be at least the minimum.
Status probe_tool_version(const ManagedTool& tool, std::uint64_t timeout_seconds);
// The same check, giving the text of the version run when it passes, for a
// caller that shows it without running the tool again.
Result<std::string> probe_tool_version_text(const ManagedTool& tool, std::uint64_t timeout_seconds);

// The version a tool printed (the first match of its version line), for
// callers that show or compare it.
Result<std::string> read_tool_version(const ManagedTool& tool, const std::string& diagnostic_text);

// Whether a dotted version is at least major.minor: element by element, a
// shorter list that matches so far counting as smaller.
Result<bool> version_at_least(const std::string& version, std::uint64_t major, std::uint64_t minor);

}  // namespace dorvel::tools
