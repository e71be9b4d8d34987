#include "dorvel/tools/diagnostic.hpp"

#include <charconv>
#include <chrono>

#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::tools {

namespace {

std::string decoded_trimmed(const std::string& bytes) {
    return std::string(core::trim_unicode(platform::utf8_lossy(bytes)));
}

std::string exit_status_text(const platform::ExitStatus& status) {
    // A code with the high bit set (a Windows status such as 0xc0000005) is
    // shown in hexadecimal; signals read "signal: N".
    if (status.kind == platform::ExitStatus::Kind::Exited && (static_cast<std::uint32_t>(status.code) & 0x80000000u)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "exit code: 0x%x", static_cast<std::uint32_t>(status.code));
        return buf;
    }
    return status.text();
}

}  // namespace

Result<std::string> run_diagnostic_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           std::uint64_t timeout_seconds,
                                           const std::vector<std::pair<std::string, std::string>>& environment) {
    platform::Command command;
    command.program = program;
    command.args = args;
    for (const auto& [name, value] : environment) command.env.push_back({name, value});
    command.in = platform::Stdio::null();
    platform::RunOptions options;
    // The limit counts time in which the program uses no processor time: a
    // program still starting on a loaded machine (Node.js compiling the
    // engine took more than 15 s beside seven other builds) is waited for,
    // up to eight times the limit, while one that hangs is stopped.
    options.idle_timeout = std::chrono::seconds(timeout_seconds);
    options.timeout = std::chrono::seconds(timeout_seconds) * kBusyWaitFactor;
    options.stdout_cap = kDiagnosticCaptureLimit;
    options.stderr_cap = kDiagnosticCaptureLimit;
    auto run = platform::run_captured(std::move(command), options);
    if (!run) return Error("Cannot launch " + program.string()).caused_by(run.error());
    if (run->timed_out) return Error(std::string(kTimedOutMessage) + program.string());
    std::string out = decoded_trimmed(run->out);
    std::string err = decoded_trimmed(run->err);
    if (!run->status.success()) {
        return Error(program.string() + " failed (" + exit_status_text(run->status) + "): " + err);
    }
    if (out.empty()) return err;
    if (err.empty()) return out;
    return out + "\n" + err;
}

bool is_timed_out(const Error& error) {
    if (error.message().starts_with(kTimedOutMessage)) return true;
    for (const std::string& cause : error.causes()) {
        if (cause.starts_with(kTimedOutMessage)) return true;
    }
    return false;
}

ManagedTool version_command(std::string tool_name, std::filesystem::path executable_path, std::string source_label) {
    return ManagedTool{std::move(tool_name), std::move(executable_path), std::move(source_label), {"--version"}, {}};
}

Result<bool> version_at_least(const std::string& version, std::uint64_t major, std::uint64_t minor) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = version.find('.', start);
        std::string_view piece(version.data() + start, (dot == std::string::npos ? version.size() : dot) - start);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || ptr != piece.data() + piece.size() || piece.empty())
            return Error("invalid version number: " + std::string(piece));
        parts.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const std::uint64_t floor[] = {major, minor};
    for (std::size_t i = 0; i < 2; ++i) {
        if (i >= parts.size()) return false;  // shorter and equal so far: smaller
        if (parts[i] != floor[i]) return parts[i] > floor[i];
    }
    return true;
}

Result<std::string> read_tool_version(const ManagedTool& tool, const std::string& diagnostic_text) {
    DORVEL_TRY(pattern,
               core::Regex::compile("^" + core::Regex::escape(tool.tool_name) + R"((?:\.exe)?\s+v?(\d+(?:\.\d+)*))",
                                    {.caseless = true, .multiline = true}));
    auto match = pattern.search(diagnostic_text);
    if (!match) return Error("Unrecognized version output");
    return std::string(*match->group(1));
}

Status probe_tool_version(const ManagedTool& tool, std::uint64_t timeout_seconds) {
    DORVEL_TRY(text, probe_tool_version_text(tool, timeout_seconds));
    (void)text;
    return {};
}

Result<std::string> probe_tool_version_text(const ManagedTool& tool, std::uint64_t timeout_seconds) {
    DORVEL_TRY(text,
               run_diagnostic_command(tool.executable_path, tool.version_args, timeout_seconds, tool.environment));
    DORVEL_TRY(version, read_tool_version(tool, text));
    if (tool.tool_name == "pandoc") {
        DORVEL_TRY(recent, version_at_least(version, kMinimumPandocMajor, kMinimumPandocMinor));
        if (!recent) {
            return Error("Pandoc " + version + " is older than " + std::to_string(kMinimumPandocMajor) + "." +
                         std::to_string(kMinimumPandocMinor));
        }
    }
    return text;
}

}  // namespace dorvel::tools
