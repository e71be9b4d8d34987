#include "dorvel/cli/commands.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/service/service_server.hpp"

namespace dorvel::cli {

Status run_server(ServerArgs args) {
    return service::serve_project_service(
        args.config, args.host, args.port,
        {.engine = {.env = platform::Environment::of_process(), .messages = core::stderr_warning_sink()},
         .now = platform::unix_time_now});
}

}  // namespace dorvel::cli
