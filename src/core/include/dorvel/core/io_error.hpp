// Errors of file-system operations in the form users see: the operating
// system's text, and where a path matters, the path it concerns.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

}  // namespace dorvel::core
