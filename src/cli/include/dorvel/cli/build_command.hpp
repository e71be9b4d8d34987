// The parts of the `build` command that decide before anything is built:
// the option combinations and the output path.
#pragma once

#include "dorvel/cli/args.hpp"
#include "dorvel/error.hpp"

#include <optional>
#include <string>

namespace dorvel::cli {

// The rules on option combinations, checked before anything is read, so a
// wrong combination fails the same way in any directory.
Status check_build_options(const BuildArgs& args);

// The output file: --output-file under the project directory; else the
// target's directory (its VQD_{TARGET}_DIR value `target_dir` when set,
// else output/{target}) with the manuscript's base name and the target's
// extension. `project_name` is VQD_PROJECT_NAME when no manuscript was named.
Path build_output_path(const BuildArgs& args, const Path& project_dir, const Path& input,
                       const std::optional<std::string>& project_name, const std::optional<std::string>& target_dir);

}  // namespace dorvel::cli
