#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_server(ServerArgs) { return command_not_available("__server"); }

}  // namespace dorvel::cli
