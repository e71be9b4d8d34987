#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_setup_command(SetupArgs) { return command_not_available("setup"); }

}  // namespace dorvel::cli
