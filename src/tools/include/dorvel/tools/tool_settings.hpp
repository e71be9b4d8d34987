// What the managed tools and the update check take from the command that
// runs them, in place of reading the process: the values of its
// environment snapshot that they use, and where a download's progress and
// the status lines go. A test, or a command that means other values for
// one call, gives exactly those.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/core/warning_sink.hpp"
#include "dorvel/platform/environment.hpp"

namespace dorvel::tools {

// Receives the download's progress text as it is to be shown: each line
// starts with a carriage return and has no line end, so that it overwrites
// the one before; the last line after a successful download ends with one.
using DownloadProgressSink = std::function<void(std::string_view text)>;

// Where the tools' lines go; an empty sink drops them.
struct ToolSinks {
    DownloadProgressSink progress;
    // Each status line ("[TOOLS] Installed pandoc 3.1: ...", "[OK] pandoc:
    // ..."), without its line end.
    core::WarningSink status;
};

// How long a version command may run unless the settings say otherwise.
inline constexpr std::uint64_t kVersionProbeSeconds = 15;

struct ToolSettings {
    // The proxy of https requests, as the user wrote it.
    std::optional<std::string> https_proxy;
    // Base addresses of the release metadata and of the package index;
    // settings so that tests and mirrors can point them elsewhere.
    std::string releases_url = "https://api.github.com";
    std::string package_index_url = "https://pypi.org";
    // A file of extra trusted certificates for https.
    std::optional<std::string> ca_bundle;
    std::uint64_t version_probe_seconds = kVersionProbeSeconds;
    // Where a download's progress goes; none: it is not shown.
    DownloadProgressSink progress;
    // Where the status lines go; none: they are not shown.
    core::WarningSink status;
    // The command's variables, for what the tools run as the command would:
    // the search path of the tools and the engine's environment.
    platform::Environment env;
};

// The settings of `env`: the proxy of discover_https_proxy,
// DORVEL_RELEASES_URL and DORVEL_PACKAGE_INDEX_URL when not empty,
// extra_certificates, version_probe_seconds, `env` itself, and the sinks.
ToolSettings tool_settings(const platform::Environment& env, ToolSinks sinks = {});

// Hands `line` to the settings' status sink, when there is one.
void report_status(const ToolSettings& settings, const std::string& line);

// HTTPS_PROXY, then https_proxy (set, valid UTF-8, not empty), then the
// system's proxy settings (none on this platform).
std::optional<std::string> discover_https_proxy(const platform::Environment& env);

// DORVEL_CA_BUNDLE when it is set and not empty.
std::optional<std::string> extra_certificates(const platform::Environment& env);

// DORVEL_VERSION_PROBE_SECONDS when it holds a whole number of seconds from
// 1 to 86400, else kVersionProbeSeconds. A machine so loaded that Node needs
// longer than that to print one line (the end-to-end tests run beside full
// builds) raises it; nothing else changes.
std::uint64_t version_probe_seconds(const platform::Environment& env);

}  // namespace dorvel::tools
