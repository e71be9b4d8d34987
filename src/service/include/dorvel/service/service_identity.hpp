// How a service describes itself on /version, so that a client can tell
// whether the service on a port is the one it would start (same kind,
// executable, protocol, project and configuration), and the counters it
// answers on /metrics.
#pragma once

#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/service/service_state.hpp"

namespace dorvel::service {

inline constexpr std::string_view kServiceName = "VQD-Pandoc-Server/Native";
inline constexpr std::string_view kServiceProtocol = "vqd-html-v1";

// The identity object: "server", "runtime", "pid", "worker_pid",
// "runtime_version", "runtime_id", "protocol", "worker_alive",
// "source_text", "project_dir", "config_digest", in this order. Looking at
// the worker reaps it when it has exited, hence the mutable state.
core::MetadataValue service_identity_json(ServiceState& state);

// "html_entries", "html_bytes", "asset_files", "requests", "html_hits",
// "citeproc_hits".
core::MetadataValue service_metrics_json(const ServiceState& state);

}  // namespace dorvel::service
