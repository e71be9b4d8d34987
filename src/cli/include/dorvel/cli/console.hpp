// The console lines live in core, where the tool installer shares them; the
// commands keep their old names for them.
#pragma once

#include "dorvel/build/context.hpp"
#include "dorvel/core/console.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/platform/environment.hpp"

#include <cstdio>
#include <filesystem>
#include <utility>
#include <string>
#include <string_view>

namespace dorvel::cli {
using core::print_line;
using core::print_status;

// A download's progress on standard error, each piece as it stands: its
// carriage returns make each line overwrite the one before.
inline void print_progress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The build context of a console command run in `cwd` for the project in
// `project_dir`: warnings on standard error, progress on standard output.
inline build::BuildContext console_build_context(platform::Environment env, std::filesystem::path project_dir,
                                                 std::filesystem::path cwd, core::RuntimeResources resources) {
    return build::command_context({.env = std::move(env),
                                   .project_dir = std::move(project_dir),
                                   .cwd = std::move(cwd),
                                   .resources = std::move(resources),
                                   .warn = core::stderr_warning_sink(),
                                   .progress = [](const std::string& line) { print_status(line); }});
}

// What the engine of a console command runs with: this process's variables,
// and its messages on standard error.
inline engine::EngineHost console_engine_host() {
    return {.env = platform::Environment::of_process(), .messages = core::stderr_warning_sink()};
}
}  // namespace dorvel::cli
