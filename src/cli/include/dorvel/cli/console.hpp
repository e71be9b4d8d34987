// The console lines live in core, where the tool installer shares them; the
// commands keep their old names for them.
#pragma once

#include "dorvel/core/console.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/platform/environment.hpp"

#include <cstdio>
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

// Where a console command shows a build's warnings and its status lines.
inline core::WarningSink console_warning_sink() { return core::stderr_warning_sink(); }
inline core::WarningSink console_status_sink() {
    return [](const std::string& line) { print_status(line); };
}

// What the engine of a console command runs with: this process's variables,
// and its messages on standard error.
inline engine::EngineHost console_engine_host() {
    return {.env = platform::Environment::of_process(), .messages = core::stderr_warning_sink()};
}
}  // namespace dorvel::cli
