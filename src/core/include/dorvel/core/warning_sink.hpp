// Where a library's warnings and notices go: the command that calls it
// chooses (standard error for a console command, a log for the service, a
// list in a test), so that no library writes to the process's streams.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dorvel::core {

// Receives each complete warning line ("[WARN] Deprecated ..."), without a
// line end.
using WarningSink = std::function<void(const std::string&)>;

// Writes each line to standard error with a line end: the sink of the
// console commands.
const WarningSink& stderr_warning_sink();

// Hands each line of `text` to `sink`, without its line end; a last line
// without one is handed over too. Nothing for an empty text.
void warn_lines(const WarningSink& sink, std::string_view text);

}  // namespace dorvel::core
