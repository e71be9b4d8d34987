// Random bytes and names from the kernel's generator (getrandom).
#pragma once

#include "dorvel/error.hpp"

#include <cstddef>
#include <string>

namespace dorvel::platform {

// `count` random bytes; fails only when the kernel's generator fails.
Result<std::string> random_bytes(std::size_t count);

// `count` characters drawn uniformly from a-z, A-Z and 0-9 (temporary file and
// directory names use six).
Result<std::string> random_alnum(std::size_t count = 6);

}  // namespace dorvel::platform
