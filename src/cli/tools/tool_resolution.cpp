#include "dorvel/tools/tool_resolution.hpp"

#include "dorvel/core/paths.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"

#include <cstdio>

namespace dorvel::tools {

namespace fs = std::filesystem;

namespace {

void print_tools_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The variables every engine child gets, so that an installed runtime's
// engine finds its WebAssembly Pandoc as it does during a build.
std::vector<std::pair<std::string, std::string>> engine_environment() {
    platform::Command scratch;
    engine::add_worker_modules(scratch, {});
    std::vector<std::pair<std::string, std::string>> environment;
    for (const auto& change : scratch.env) {
        if (change.value) environment.emplace_back(change.name, *change.value);
    }
    return environment;
}

// The managed installation of a tool from its published releases is not
// part of this build yet; asking for it is an error the caller reports.
Result<ManagedTool> install_managed_tool(std::string_view tool_name) {
    return Error("Installing a managed " + std::string(tool_name) + " is not available yet");
}

// A usable managed copy, unless `force`; else an install.
Result<ManagedTool> find_installed_tool(std::string_view tool_name, bool force) {
    ManagedTool candidate = version_command(std::string(tool_name), managed_tool_exe(tool_name), "~/.dorvel/tools");
    if (!force && core::regular_file_exists(candidate.executable_path) && probe_tool_version(candidate).ok()) {
        print_tools_line("[TOOLS] " + candidate.tool_name + " already installed in ~/.dorvel/tools: " +
                         core::display_path(candidate.executable_path));
        return candidate;
    }
    return install_managed_tool(tool_name);
}

}  // namespace

fs::path managed_tool_exe(std::string_view tool_name) { return core::tools_bin_dir() / fs::path(tool_name); }

Result<std::optional<ToolPair>> resolve_native_engine(ToolContext& context) {
    const fs::path& root = context.runtime_resources.root;
    auto engine = engine::locate_pandoc_engine(root);
    if (!engine.ok() || !engine->is_worker) {
        std::error_code ec;
        if (fs::is_directory(root / "scripts" / "pandoc-server", ec)) return std::optional<ToolPair>();
        return Error("Dorvel's platform wheel is missing its native Pandoc engine; reinstall a current wheel");
    }
    const std::string shown = core::display_path(engine->executable);
    const auto environment = engine_environment();

    ManagedTool pandoc = version_command("pandoc", engine->executable, engine->source);
    pandoc.environment = environment;
    if (auto probe = probe_tool_version(pandoc); !probe.ok()) {
        return Error("Dorvel's native engine has no usable Pandoc CLI: " + shown +
                     ". Reinstall a current platform wheel or rebuild scripts/pandoc-server")
            .caused_by(probe.error());
    }
    auto crossref_text = run_diagnostic_command(engine->executable, {"--vqd-crossref-version"}, kVersionProbeSeconds,
                                                environment);
    if (!crossref_text.ok()) {
        return Error("Rebuild Dorvel's native engine for embedded crossref").caused_by(crossref_text.error());
    }
    if (!crossref_text->starts_with("pandoc-crossref v")) {
        return Error("Dorvel's native engine is missing embedded crossref: " + shown);
    }
    ManagedTool crossref{"pandoc-crossref", engine->executable, "embedded", {"--vqd-crossref-version"}, environment};
    context.resolved_tools.insert_or_assign(pandoc.tool_name, pandoc);
    context.resolved_tools.insert_or_assign(crossref.tool_name, crossref);
    return std::optional<ToolPair>(ToolPair{std::move(pandoc), std::move(crossref)});
}

Result<ManagedTool> ensure_tool(ToolContext& context, std::string_view tool_name) {
    const std::string name(tool_name);
    if (auto found = context.resolved_tools.find(name); found != context.resolved_tools.end()) return found->second;
    std::vector<ManagedTool> candidates;
    if (auto on_path = engine::find_on_path(name)) candidates.push_back(version_command(name, *on_path, "PATH"));
    candidates.push_back(version_command(name, managed_tool_exe(name), "~/.dorvel/tools"));
    for (auto& candidate : candidates) {
        if (core::regular_file_exists(candidate.executable_path) && probe_tool_version(candidate).ok()) {
            context.resolved_tools.insert_or_assign(name, candidate);
            return candidate;
        }
    }
    print_tools_line("[TOOLS] No usable " + name + " found; installing into " +
                     core::display_path(core::tools_bin_dir()));
    DORVEL_TRY(installed, install_managed_tool(name));
    context.resolved_tools.insert_or_assign(name, installed);
    return installed;
}

Result<ToolPair> ensure_pandoc_tools(ToolContext& context, bool force) {
    context.resolved_tools.clear();
    DORVEL_TRY(native, resolve_native_engine(context));
    if (native) {
        print_tools_line("[TOOLS] Using Dorvel's native Pandoc CLI and embedded crossref; no tool downloads needed");
        return std::move(*native);
    }
    DORVEL_TRY(crossref, find_installed_tool("pandoc-crossref", force));
    DORVEL_TRY(pandoc, find_installed_tool("pandoc", force));
    context.resolved_tools.insert_or_assign(pandoc.tool_name, pandoc);
    context.resolved_tools.insert_or_assign(crossref.tool_name, crossref);
    return ToolPair{std::move(pandoc), std::move(crossref)};
}

Status run_setup(const core::RuntimeResources& resources, bool force) {
    ToolContext context{resources, {}};
    DORVEL_TRY(tools, ensure_pandoc_tools(context, force));
    for (const ManagedTool* tool : {&tools.pandoc, &tools.crossref}) {
        print_tools_line("[OK] " + tool->tool_name + ": " + core::display_path(tool->executable_path) + " [" +
                         tool->source_label + "]");
    }
    return {};
}

}  // namespace dorvel::tools
