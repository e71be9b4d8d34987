// Errors of file-system operations in the form users see: the operating
// system's text, and where a path matters, the path it concerns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::core {

// The text of a standard-library error code ("No such file or directory"); for
// an errno value, platform::errno_text.
std::string os_error_text(const std::error_code& ec);

// A path quoted for a message: in double quotes, with backslashes, quotes
// and control characters escaped, so every path reads unambiguously.
std::string quoted_path(const std::filesystem::path& path);

// "{text} at path {quoted path}".
Error error_at_path(std::string_view text, const std::filesystem::path& path);
Error os_error_at_path(int error_number, const std::filesystem::path& path);
Error os_error_at_path(const std::error_code& ec, const std::filesystem::path& path);

// A folder a piece of work writes into, and how a message calls it ("the
// temporary folder (TMPDIR)").
struct WrittenFolder {
    std::filesystem::path path;
    std::string role;
};

// When `failure` says that a disk is full (or a quota used up), as a child
// program words it, deep in its own messages (a Lua traceback, a Node.js
// stack): one error that names the folder whose file system has no room
// left, the first of `folders` that is so (else the first of them), and
// the cause. None for any other failure.
std::optional<Error> no_space_error(const Error& failure, const std::vector<WrittenFolder>& folders);

}  // namespace dorvel::core
