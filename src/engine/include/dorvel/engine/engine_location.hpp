// Finding the Pandoc engine a command uses: the worker program of the
// runtime, a developer build, the managed tools, or an ordinary Pandoc on
// the search path, tried in a fixed order.
#pragma once

#include "dorvel/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvel::engine {

namespace fs = std::filesystem;

// The file name of the worker program.
inline constexpr std::string_view kWorkerName = "vqd-pandoc-worker";

struct PandocEngine {
    fs::path executable;
    // "bundled", "native build", "~/.dorvel/tools", "legacy managed tools"
    // or "PATH".
    std::string source;
    // Whether the executable speaks the worker protocol.
    bool is_worker = false;

    friend bool operator==(const PandocEngine&, const PandocEngine&) = default;
};

// The engine for the resource root, or an error: a broken developer record
// ("Native Worker path missing", "Prepared native Worker missing: {}", or the
// reading error) ends the search, as does finding nothing ("Dorvel Pandoc
// engine not found; ...").
Result<PandocEngine> locate_pandoc_engine(const fs::path& resource_root);

// The first directory of PATH holding an executable file with this name.
std::optional<fs::path> find_on_path(std::string_view base_name);

// The path itself when absolute, else the current directory joined with it;
// no normalisation. Fails only when the current directory cannot be read.
Result<fs::path> make_absolute(const fs::path& path);

// Appends (last-write time in nanoseconds, path) for every file called
// `name` at most `depth` levels below `dir` (a file directly inside is level
// 1), in listing order. Symbolic links are not followed; unreadable
// directories are passed over.
void find_newest_file(const fs::path& dir, std::string_view name, int depth,
                      std::vector<std::pair<std::int64_t, fs::path>>& results);

}  // namespace dorvel::engine
