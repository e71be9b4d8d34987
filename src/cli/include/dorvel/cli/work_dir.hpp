// The commands' private work directories are core's.
#pragma once

#include "dorvel/core/work_directory.hpp"

namespace dorvel::cli {

using core::WorkDirectory;

}  // namespace dorvel::cli
