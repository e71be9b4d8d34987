// The console lines live in core, where the tool installer shares them; the
// commands keep their old names for them.
#pragma once

#include "dorvel/core/console.hpp"

#include <cstdio>
#include <string_view>

namespace dorvel::cli {
using core::print_line;
using core::print_status;

// A download's progress on standard error, each piece as it stands: its
// carriage returns make each line overwrite the one before.
inline void print_progress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
}  // namespace dorvel::cli
