// Where a library's warnings and notices go: the command that calls it
// chooses (standard error for a console command, a log for the service, a
// list in a test), so that no library writes to the process's streams.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// Keeps the lines given to its sink, in order, for a caller that reports
// them later or not at all (a build run inside another command, a test).
// The sink may be called from several threads; it refers to this value,
// which must outlive it.
class CollectedLines {
public:
    CollectedLines() = default;
    CollectedLines(const CollectedLines&) = delete;
    CollectedLines& operator=(const CollectedLines&) = delete;

    WarningSink sink();
    std::vector<std::string> lines() const;
    // Every line followed by a line feed.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace dorvel::core
