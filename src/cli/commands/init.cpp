#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_init(InitArgs) { return command_not_available("init"); }

}  // namespace dorvel::cli
