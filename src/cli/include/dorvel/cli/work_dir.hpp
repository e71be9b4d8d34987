// The command's private work directory lives in core, where the tool
// installer shares it; the build code keeps its old name for it.
#pragma once

#include "dorvel/core/work_dir.hpp"

namespace dorvel::cli {
using core::WorkDirectory;
}  // namespace dorvel::cli
