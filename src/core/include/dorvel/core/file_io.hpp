// Whole-file reading and descriptor writing without exceptions, with errors
// that name the path: the one place for these loops in the core.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::core {

// The file's bytes. Errors: the operating system's text at the path ("No such
// file or directory at path \"...\"", "Is a directory at path \"...\"").
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes every byte to the descriptor, resuming after interrupts and short
// writes. Error: the operating system's text at `path` (the file it names).
Status write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// A file made new in `dir`: "{prefix}" + six random letters or digits +
// "{suffix}", opened for writing, created exclusively with `mode` (before
// the umask); a taken name is tried again with new characters. The caller
// owns the descriptor.
struct NewFile {
    std::filesystem::path path;
    int fd = -1;
};
Result<NewFile> create_new_file(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
                                unsigned mode);

}  // namespace dorvel::core
