// The runtime archive: the resource tree packed into one ZIP whose bytes
// depend only on the files' names, contents and executable bits, so two
// builds from the same sources embed identical archives with one digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::core {

struct ArchiveFile {
    std::string name;  // relative, "/"-separated
    std::string bytes;
    bool executable = false;
};

// The regular files under each root (symbolic links followed), named
// relative to their root. A file of a later root replaces the one of an
// earlier root with the same name. When `inputs` is given it receives every
// file and directory read, for the build's dependency list.
Result<std::vector<ArchiveFile>> collect_archive_files(const std::vector<std::filesystem::path>& roots,
                                                       std::vector<std::filesystem::path>* inputs = nullptr);

// A ZIP of the files: entries in byte order of their names, no directory
// entries and no comment, every entry deflated, every time stamp
// 1980-01-01 00:00, Unix modes 0644 (0755 for executables), the UTF-8 flag
// on names beyond ASCII. Two files with one name are an error.
Result<std::string> pack_archive(std::vector<ArchiveFile> files);

// Whether an entry name stays inside the directory it is extracted into: no
// NUL, not absolute (no leading "/" or "\", no drive), and no ".." that climbs
// above the top ("/" and "\" both count as separators).
bool is_safe_entry_name(std::string_view name);

}  // namespace dorvel::core
