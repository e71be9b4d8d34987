#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_clean(CleanArgs) { return command_not_available("clean"); }

}  // namespace dorvel::cli
