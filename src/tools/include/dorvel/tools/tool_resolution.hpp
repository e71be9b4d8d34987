// Which executables serve as Pandoc and pandoc-crossref for `setup`,
// `init --setup` and `doctor`: the runtime's own engine (a Pandoc command
// line with the cross-reference filter built in) when it has one, else
// ordinary executables on the search path or in the managed tools directory.
// What it announces goes to the settings' status sink.
#pragma once

#include "dorvel/core/runtime.hpp"
#include "dorvel/error.hpp"
#include "dorvel/tools/diagnostic.hpp"
#include "dorvel/tools/install.hpp"
#include "dorvel/tools/tool_settings.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::tools {

// What one command's tool resolution works on: the runtime, the command's
// settings, and the tools accepted so far, by name.
struct ToolContext {
    core::RuntimeResources runtime_resources;
    ToolSettings settings;
    std::map<std::string, ManagedTool> resolved_tools;
    // The text each tool's version run printed, by tool name, where the
    // resolution ran it: a command that shows it (doctor) need not start
    // the engine again, which costs a second or more each time.
    std::map<std::string, std::string> version_texts;
};

// Why the runtime's engine needs Node.js and how to get it; the error when
// it is missing is "Node.js is not on the PATH: " followed by this.
inline constexpr std::string_view kNodeNeeded =
    "dorvel's Pandoc engine runs on it (build, convert, build-reply and the HTML service need it). Install "
    "Node.js (Debian: apt-get install nodejs)";

// Pandoc first, then pandoc-crossref.
struct ToolPair {
    ManagedTool pandoc;
    ManagedTool crossref;
};

// The runtime's engine as both tools, after checking that it answers as a
// Pandoc command line and that `--vqd-crossref-version` prints a line
// beginning "pandoc-crossref v"; both are stored in the context. Nothing when
// the runtime has no engine of its own and is a developer source tree
// (it holds "scripts/pandoc-server"). Errors: "Dorvel's installation is
// missing its native Pandoc engine; {how to rebuild and install}",
// "Node.js is not on the PATH: {kNodeNeeded}", "Dorvel's native engine has no usable Pandoc CLI: {}. ...", "Rebuild
// Dorvel's native engine for embedded crossref", "Dorvel's native engine is missing embedded crossref: {}".
Result<std::optional<ToolPair>> resolve_native_engine(ToolContext& context);

// The managed tools directory's executable of a tool (existence unchecked).
std::filesystem::path managed_tool_exe(const ToolSettings& settings, std::string_view tool_name);

// The managed copy of a tool when it answers its version probe (announced
// "[TOOLS] {} already installed in ~/.dorvel/tools: {}"), unless `force`;
// else an install, from the pinned release when given.
Result<ManagedTool> find_installed_tool(const ToolSettings& settings, std::string_view tool_name,
                                        const std::optional<ReleaseMetadata>& pinned, bool force);

// The context's tool of that name; else the first usable one on the search
// path ("PATH") or in the managed tools directory ("~/.dorvel/tools"); else a
// managed install from the pinned release (or the latest), announced with
// "[TOOLS] No usable {} found; installing into {}". The tool found is stored
// in the context.
Result<ManagedTool> ensure_tool(ToolContext& context, std::string_view tool_name,
                                const std::optional<ReleaseMetadata>& pinned = std::nullopt);

// The Pandoc release that a pandoc-crossref was built against: its version
// output names "built with Pandoc v{version}," and that release is looked up
// by tag. Nothing when the run fails, the version is unreadable or older than
// the minimum, or the release cannot be fetched (the last announced with
// "[TOOLS] No Pandoc release found for pandoc-crossref version {}; using
// latest Pandoc").
std::optional<ReleaseMetadata> pandoc_release_for_crossref(const ToolSettings& settings, const ManagedTool& crossref);

// The Pandoc version text a pandoc-crossref version output names after
// "built with Pandoc v", up to the first ',', when it is a plain dotted
// number.
std::optional<std::string> crossref_pandoc_version(std::string_view version_output);

// Starts from an empty context: the native engine when the runtime has one
// ("[TOOLS] Using Dorvel's native Pandoc CLI and embedded crossref; no tool
// downloads needed"), else the managed tools: pandoc-crossref, then the
// Pandoc release it was built with (installed when missing, or always with
// `force`).
Result<ToolPair> ensure_pandoc_tools(ToolContext& context, bool force);

// `setup`: ensure_pandoc_tools, then "[OK] {name}: {path} [{source}]" for
// Pandoc and for pandoc-crossref.
Status run_setup(const core::RuntimeResources& resources, const ToolSettings& settings, bool force);

}  // namespace dorvel::tools
