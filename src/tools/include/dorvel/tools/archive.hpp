// Unpacking a downloaded tool archive (.zip, .tar.gz, .tar.xz, .7z) into a
// fresh directory. The archive comes from the network, so every entry name
// is checked before anything is written: nothing lands outside the
// directory, links and special files are refused, and the total size and
// entry count are bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::tools {

struct ArchiveOptions {
    std::uint64_t max_total_bytes = 4ull << 30;  // far above any Pandoc release
    std::uint64_t max_entries = 100000;
    // Symbolic links are passed over (never created) instead of failing the
    // extraction. Pandoc's Linux archives carry "pandoc-lua" and
    // "pandoc-server" as links to "pandoc"; the installer needs only the
    // executable itself.
    bool skip_symlinks = false;
};

Status extract_tool_archive(const std::filesystem::path& archive, const std::filesystem::path& directory,
                            const ArchiveOptions& options = {});

// The path of an entry under the extraction directory, or "Archive entry
// escapes extraction directory: {}" for an absolute name, one holding ':' or
// one with a ".." component. Both '/' and '\' separate components.
Result<std::filesystem::path> contained_archive_path(const std::filesystem::path& directory, std::string_view name);

}  // namespace dorvel::tools
