#include "dorvel/service/service_state.hpp"

#include <system_error>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/platform/system.hpp"

namespace dorvel::service {

Result<ExecutableDigest> executable_digest() {
    DORVEL_TRY(path, platform::current_executable());
    DORVEL_TRY(file, core::open_for_reading(path));
    DORVEL_TRY(sha, core::sha256_descriptor(file.get(), path));
    return ExecutableDigest{core::hex_lower(sha), std::move(file)};
}

core::RuntimeResources configured_resources(const fs::path& root) {
    core::RuntimeResources resources;
    resources.root = root;
    resources.pandoc_dir = root / "pandoc";
    std::error_code ec;
    resources.template_dir = fs::is_directory(root / "template", ec) ? root / "template" : root / "_template";
    return resources;
}

RequestRoots service_request_roots(const ServiceState& state) {
    return RequestRoots{state.config.project_dir, state.resources.root, state.worker.config_path.parent_path()};
}

Result<ServiceState> prepare_service_worker(ServerConfig config, ServiceHost service_host) {
    engine::EngineHost& host = service_host.engine;
    DORVEL_TRY(digest, executable_digest());
    digest.file.reset();
    DORVEL_TRY(project, core::resolve_project_dir(config.project_dir));
    config.project_dir = project;

    core::RuntimeResources resources;
    if (config.resource_root) {
        resources = configured_resources(*config.resource_root);
    } else {
        DORVEL_TRY(located, core::locate_resource_root(host.env));
        resources = std::move(located);
    }

    DORVEL_TRY(work_dir, core::project_work_dir(host.env, project));
    DORVEL_TRY_STATUS(core::create_private_directories(work_dir));
    // The configuration a service starts with follows the rule of every
    // later one.
    DORVEL_TRY_STATUS(check_config_paths(config, RequestRoots{project, resources.root, work_dir}));
    DORVEL_TRY(instance, core::WorkDirectory::create("dorvel-server-", host.env));

    const platform::Environment env = host.env;
    // A host without a log drops the notices, as it drops the engine's.
    const core::WarningSink log = host.messages ? host.messages : [](const std::string&) {};
    DORVEL_TRY(engine, engine::locate_pandoc_engine(resources.root, std::move(host)));
    engine::WorkerConfig worker_config;
    worker_config.pandoc_args = config.pandoc_args;
    worker_config.project_dir = project;
    worker_config.work_dirs = {instance.path()};
    DORVEL_TRY(worker, engine::start_pandoc_worker(std::move(engine), std::move(worker_config),
                                                   work_dir / "worker.json", work_dir / "worker.log"));

    assets::AssetResolver resolver = assets::new_asset_resolver(
        project, config.resource_paths, config.pandoc_args,
        {.remote_dir = work_dir / "remote", .env = env, .warn = log, .now = service_host.now});
    ServiceState state{std::move(worker),    std::move(digest.runtime_id), std::move(config),
                       std::move(resources), std::move(resolver),          {},
                       std::move(instance)};
    state.env = env;
    state.log = log;
    return state;
}

}  // namespace dorvel::service
