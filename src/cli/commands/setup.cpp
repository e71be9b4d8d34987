#include "dorvel/cli/commands.hpp"
#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/tools/tool_resolution.hpp"

namespace dorvel::cli {

Status run_setup_command(SetupArgs args) {
    DORVEL_TRY(resources, core::locate_resource_root());
    return tools::run_setup(resources, args.force);
}

Status run_init_setup() {
    DORVEL_TRY(resources, core::locate_resource_root());
    return tools::run_setup(resources, false);
}

}  // namespace dorvel::cli
