#include "dorvel/cli/commands.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/service/service_server.hpp"

namespace dorvel::cli {

Status run_server(ServerArgs args) {
    return service::serve_project_service(args.config, args.host, args.port, platform::Environment::of_process());
}

}  // namespace dorvel::cli
