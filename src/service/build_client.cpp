#include "dorvel/service/build_client.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <thread>

#include "dorvel/pipeline/engine_arguments.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/platform/files.hpp"
#include "dorvel/platform/peers.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/service/request_paths.hpp"
#include "dorvel/service/service_client.hpp"
#include "dorvel/service/service_routes.hpp"
#include "dorvel/service/service_server.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::service {

namespace {

constexpr std::chrono::milliseconds kServiceConversionTimeout{120'000};
// A request ahead of this one whose time the service has not measured yet
// is taken to need this long.
constexpr std::chrono::milliseconds kAssumedRequestTime{10'000};
// A build does not wait for more than this much work ahead of it.
constexpr std::chrono::minutes kLongestQueueWait{10};
// A full queue is asked again this often, for at most this long.
constexpr std::chrono::seconds kFullQueueWait{30};
constexpr std::chrono::milliseconds kFullQueueRetry{500};

// How long the requests ahead of this build take, by the service's recent
// measure.
std::chrono::milliseconds time_ahead(const ServiceLoad& load) {
    return std::max(load.request_time, kAssumedRequestTime) * static_cast<std::int64_t>(load.queued);
}

// What is ahead of this build, as the messages say it: the time is the
// service's measure of its recent requests, never the assumed floor of the
// deadline (31 requests of 0.35 s each were told as "about 310 s"), and
// none is told before the service has measured one.
std::string queue_text(const ServiceLoad& load) {
    std::string text =
        std::to_string(load.queued) + (load.queued == 1 ? " request is" : " requests are") + " ahead of this build";
    if (load.request_time.count() == 0) return text;
    const auto ahead = load.request_time * static_cast<std::int64_t>(load.queued);
    const long long seconds = std::max<long long>(1, (ahead.count() + 500) / 1000);
    return text + " (about " + std::to_string(seconds) + " s)";
}

// How long this build waits for its answer: its own conversion's time,
// plus what the requests ahead of it take; or nothing when that is more
// than a build should wait.
std::optional<std::chrono::milliseconds> conversion_deadline(const ServiceLoad& load) {
    const auto ahead = time_ahead(load);
    if (ahead > kLongestQueueWait) return std::nullopt;
    return kServiceConversionTimeout + ahead;
}

Error busy_error(const std::string& base, const ServiceLoad& load) {
    return Error("Pandoc server at " + base + " is busy: " + queue_text(load) + "; try again later");
}

// What the build says when the exchange broke off without an answer: a
// service whose process has gone ended during the conversion, and its logs
// may say why.
Error broken_exchange(const Error& cause, const fs::path& work_dir, const ProvenService& service,
                      std::chrono::milliseconds waited) {
    auto gone = [&] {
        // A process killed a moment ago may stay a zombie for a while; a
        // zombie has no arguments any more.
        for (int i = 0; i < 20; ++i) {
            if (!platform::process_arguments(service.pid)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    if (gone()) {
        return Error("The HTML service at " + service.base_url() + " (process " + std::to_string(service.pid) +
                     ") ended during the conversion; see " + (work_dir / kServerLogFileName).string() + " and " +
                     (work_dir / "worker.log").string())
            .caused_by(cause);
    }
    if (cause.message().find("timed out") != std::string::npos) {
        return Error("The HTML service at " + service.base_url() + " did not answer within " +
                     std::to_string(waited.count() / 1000) + " s (" + std::to_string(service.load.queued) +
                     " requests were ahead of this build)")
            .caused_by(cause);
    }
    return cause;
}

// Tells the user, once per build, that the service has work ahead of this
// build: without it a build queued behind others waits in silence.
void tell_queue(const core::WarningSink& notice, const ProvenService& service, bool& told) {
    if (service.load.queued == 0 || std::exchange(told, true)) return;
    notice("[Pandoc server] The service at " + service.base_url() + " is busy: " + queue_text(service.load) +
           "; waiting for its turn...");
}

// The service road: the start lock, held until the output is written, so
// the service builds of one project run one at a time; the configuration,
// rewritten only when its bytes change; the service made ready; the
// manuscript converted by it.
Status build_through_service(const ServerConfig& config, const HtmlBuildRequest& request,
                             const HtmlServiceOptions& options, const fs::path& work_dir) {
    const fs::path config_path = work_dir / kServerConfigFileName;
    // Told here, with the way out, rather than by a service that will not start.
    if (auto outside = check_config_paths(config, RequestRoots{request.project_dir, request.resources.root, work_dir});
        !outside) {
        return Error(
                   "The HTML service only reads the files of the project and the runtime: move the file into the "
                   "project, or build without --start-server")
            .caused_by(outside.error());
    }
    auto lock = platform::FileLock::acquire(work_dir / kStartLockFileName);
    if (!lock) return Error("Could not lock project service startup").caused_by(lock.error());
    DORVEL_TRY(pretty, serialize_server_config_pretty(config));
    DORVEL_TRY(written, core::write_if_changed(config_path, pretty, core::FileAccess::OwnerOnly));
    (void)written;
    const ServiceTarget target{options.server_host, options.server_port, options.server_command, options.notice,
                               options.env};

    core::MetadataObject body;
    body.insert("path", core::MetadataValue(core::display_path(request.input)));
    const std::string body_text = core::write_json(core::MetadataValue(std::move(body)));
    bool recovered = false, told_queue = false, told_full = false;
    const auto busy_until = std::chrono::steady_clock::now() + kFullQueueWait;
    for (;;) {
        DORVEL_TRY(service, ensure_project_service(config, config_path, target));
        const std::string base = service.base_url();
        const auto deadline = conversion_deadline(service.load);
        if (!deadline) return busy_error(base, service.load);
        tell_queue(options.notice, service, told_queue);
        const ServiceAgent agent =
            http_agent_with_timeout(*deadline, read_service_secret(work_dir / kSecretFileName).value_or(""));
        auto reply = service_call(agent, "POST", base + "/convert/raw", body_text);
        if (!reply) return broken_exchange(reply.error(), work_dir, service, *deadline);
        if (reply->status == 503 && reply->body.find("Conversion queue is full") != std::string::npos) {
            // Every place in the queue is taken; one frees as soon as a
            // conversion ends.
            if (std::chrono::steady_clock::now() >= busy_until) {
                return Error("Pandoc server at " + base +
                             " is busy: its queue of conversions is full; try again later");
            }
            if (!std::exchange(told_full, true)) {
                options.notice("[Pandoc server] The service at " + base + " is busy: its queue of " +
                               std::to_string(kMaxRequestsInFlight) + " conversions is full; waiting for a place...");
            }
            std::this_thread::sleep_for(kFullQueueRetry);
            continue;
        }
        if (reply->status == 401 && !recovered) {
            // The service runs with a secret the project no longer holds:
            // the client ends it (when it is the project's own) and starts
            // a new one, once.
            recovered = true;
            if (auto stopped = stop_recorded_project_service(options.env, request.project_dir); !stopped) {
                return service_reply_error(*reply).caused_by(stopped.error());
            }
            continue;
        }
        if (reply->status >= 400) return service_reply_error(*reply);
        if (auto messages = reply->header(platform::ascii_lower(kMessagesHeader))) {
            for (const std::string& line : decode_messages(*messages)) options.notice(line);
        }
        DORVEL_TRY(html, reply_text(*reply));
        DORVEL_TRY(page, pipeline::finish_html_page(html, config.resource_paths, request, options.notice));
        return core::write_file_atomically(request.output, page);
    }
}

}  // namespace

ServerConfig html_build_config(const HtmlBuildRequest& request, const ResourcePaths& paths) {
    ServerConfig config;
    config.runtime_version = std::string(kServiceRuntimeVersion);
    config.source_text_protocol = kSourceTextProtocol;
    config.project_dir = request.project_dir;
    config.pandoc_args = pipeline::html_engine_arguments(request.resources, paths.pandoc_value);
    config.resource_paths = paths.directories;
    const pipeline::PageSources page = pipeline::page_sources(request, paths);
    MetadataSources sources;
    sources.style_file = page.style_file.value_or(sources.style_file);
    sources.project_name = page.project_name;
    sources.resource_path_explicit = request.resource_path.has_value();
    config.metadata_sources = std::move(sources);
    config.resource_root = request.resources.root;
    return config;
}

Status build_html_via_service(const HtmlBuildRequest& request, const HtmlServiceOptions& options,
                              const ConversionProgress& progress) {
    DORVEL_TRY(work_dir, core::project_work_dir(options.env, request.project_dir));
    DORVEL_TRY_STATUS(core::create_private_directories(work_dir));
    const pipeline::BuildContext context = pipeline::page_context(request, options.env, options.notice);
    if (!options.start_server) return pipeline::build_html_directly(request, context, work_dir, progress);

    const ResourcePaths paths = html_resource_paths(request);
    ServerConfig config = html_build_config(request, paths);
    // A service the program starts itself prepares every conversion; one
    // started by a server command is given the finished arguments and
    // metadata.
    if (options.server_command) {
        DORVEL_TRY(prepared,
                   pipeline::prepare_manuscript(pipeline::page_build_request(request, paths), context, work_dir));
        config.pandoc_metadata = std::move(prepared.pandoc_metadata);
        std::ranges::move(pipeline::metadata_file_arguments(prepared.metadata_file),
                          std::back_inserter(config.pandoc_args));
    }
    return build_through_service(config, request, options, work_dir);
}

}  // namespace dorvel::service
