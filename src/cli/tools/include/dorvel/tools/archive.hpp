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

struct ArchiveLimits {
    std::uint64_t max_total_bytes = 4ull << 30;  // far above any Pandoc release
    std::uint64_t max_entries = 100000;
};

Status extract_tool_archive(const std::filesystem::path& archive, const std::filesystem::path& directory,
                            const ArchiveLimits& limits = {});

// The path of an entry under the extraction directory, or "Archive entry
// escapes extraction directory: {}" for an absolute name, one holding ':' or
// one with a ".." component. Both '/' and '\' separate components.
Result<std::filesystem::path> contained_archive_path(const std::filesystem::path& directory, std::string_view name);

}  // namespace dorvel::tools
