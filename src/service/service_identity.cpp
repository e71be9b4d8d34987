/*
 * Builds two JSON objects from the service state: an identity naming the process, its project and
 * its worker, and a set of cache and request figures. The worker child is polled each time the
 * identity is built, so its liveness holds for that moment. Neither function takes a lock, so the
 * caller must keep the state from changing meanwhile.
 */
#include "dorvel/service/service_identity.hpp"

#include <unistd.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/paths.hpp"

namespace dorvel::service {

using core::MetadataValue;

MetadataValue service_identity_json(ServiceState& state) {
    MetadataValue worker_pid(nullptr);
    bool worker_alive = false;
    if (state.worker.child) {
        worker_pid = MetadataValue(static_cast<std::int64_t>(state.worker.child->pid()));
        // Alive means the poll succeeded and gave no exit result. A failed poll counts as not
        // alive, though worker_pid is still reported.
        auto ended = state.worker.child->try_wait();
        worker_alive = ended.ok() && !ended->has_value();
    }
    auto digest = config_digest(state.config);
    core::MetadataObject identity;
    identity.insert("server", MetadataValue(kServiceName));
    identity.insert("runtime", MetadataValue("native"));
    identity.insert("pid", MetadataValue(static_cast<std::int64_t>(::getpid())));
    identity.insert("worker_pid", std::move(worker_pid));
    identity.insert("runtime_version", MetadataValue(kServiceRuntimeVersion));
    identity.insert("runtime_id", MetadataValue(state.runtime_id));
    identity.insert("protocol", MetadataValue(kServiceProtocol));
    identity.insert("worker_alive", MetadataValue(worker_alive));
    identity.insert("source_text", MetadataValue(true));
    // Shutdown requests are compared with this exact text, so both sides must go through
    // display_path.
    identity.insert("project_dir", MetadataValue(core::display_path(state.config.project_dir)));
    // If the digest cannot be computed, the hash of empty input takes its place and the field
    // stays a string.
    identity.insert("config_digest", MetadataValue(digest ? *digest : core::sha256_hex(std::string_view())));
    return MetadataValue(std::move(identity));
}

MetadataValue service_metrics_json(const ServiceState& state) {
    core::MetadataObject metrics;
    metrics.insert("html_entries", MetadataValue(static_cast<std::uint64_t>(state.html_cache.size())));
    metrics.insert("html_bytes", MetadataValue(state.html_bytes));
    metrics.insert("asset_files", MetadataValue(static_cast<std::uint64_t>(state.resolver.file_cache.held_files())));
    metrics.insert("requests", MetadataValue(state.requests));
    metrics.insert("html_hits", MetadataValue(state.html_hits));
    metrics.insert("citeproc_hits", MetadataValue(state.citeproc_hits));
    return MetadataValue(std::move(metrics));
}

}  // namespace dorvel::service
