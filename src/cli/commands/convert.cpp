#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_convert(ConvertArgs) { return command_not_available("convert"); }

}  // namespace dorvel::cli
