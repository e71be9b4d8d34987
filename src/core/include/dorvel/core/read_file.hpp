// Reading a whole file into memory without exceptions: the one reader for
// style files, archive inputs and the comparison of write_if_changed.
#pragma once

#include <filesystem>
#include <string>

#include "dorvel/error.hpp"

namespace dorvel::core {

// The file's bytes. Errors: the operating system's text at the path ("No such
// file or directory at path \"...\"", "Is a directory at path \"...\"").
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace dorvel::core
