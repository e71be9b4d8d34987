#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_doctor(VerboseArgs) { return command_not_available("doctor"); }

}  // namespace dorvel::cli
