// The commands' private work directories are the platform layer's.
#pragma once

#include "dorvel/platform/work_dir.hpp"

namespace dorvel::cli {

using platform::WorkDirectory;

}  // namespace dorvel::cli
