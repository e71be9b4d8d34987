// The console lines live in core, where the tool installer shares them; the
// commands keep their old names for them.
#pragma once

#include "dorvel/core/console.hpp"

namespace dorvel::cli {
using core::print_line;
using core::print_status;
}  // namespace dorvel::cli
