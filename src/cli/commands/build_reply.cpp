#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_build_reply(ReplyArgs) { return command_not_available("build-reply"); }

}  // namespace dorvel::cli
