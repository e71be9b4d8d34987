#include "dorvel/cli/commands.hpp"
#include "dorvel/cli/console.hpp"
#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/tools/tool_resolution.hpp"

namespace dorvel::cli {

Status run_setup_command(SetupArgs args) {
    DORVEL_TRY(resources, core::locate_resource_root(platform::Environment::of_process()));
    return tools::run_setup(resources, console_tool_settings(), args.force);
}

Status run_init_setup() {
    DORVEL_TRY(resources, core::locate_resource_root(platform::Environment::of_process()));
    return tools::run_setup(resources, console_tool_settings(), false);
}

}  // namespace dorvel::cli
