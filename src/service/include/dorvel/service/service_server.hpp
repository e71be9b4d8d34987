// The project HTML service as a process: the `__server` command reads the
// configuration the client wrote, binds a loopback listener, builds the
// service state with its Pandoc worker and hands each request to a thread
// of its own until POST /shutdown sets the stop flag; then it drains the
// requests in flight and stops the worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dorvel/error.hpp"
#include "dorvel/service/service_routes.hpp"
#include "dorvel/service/service_state.hpp"

namespace dorvel::service {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxRequestsInFlight = 32;
inline constexpr std::chrono::milliseconds kReceiveTimeout{100};
inline constexpr std::chrono::seconds kDrainLimit{10};

// A client gets this long for its request line and headers, and again for
// its body (and for taking its answer): a stalled upload must not hold the
// state lock for ever. A 32 MiB body over loopback takes well under a second.
struct ServiceTimeouts {
    std::chrono::milliseconds head{10'000};
    std::chrono::milliseconds body{30'000};
};

// Whether every address `host` resolves to is a loopback address: the
// service listens nowhere else. Error: the resolver's text.
Result<bool> resolves_to_loopback_only(const std::string& host);

// A bound listener. Its port is the one the system chose when 0 was asked.
class ServiceListener {
public:
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    // Resolves the host and binds the first of its addresses that can be
    // bound. Every address must be a loopback address. Errors: "Cannot bind
    // HTML server: {}" with the resolver's or the listener's text.
    static Result<std::unique_ptr<ServiceListener>> open(const std::string& host, std::uint16_t port);

    std::uint16_t port() const;

    // Accepts requests until the stop flag of `shared` is set, then drains
    // the requests in flight for at most kDrainLimit. Every request must pass
    // refuse_request with `guard` first. An accept failure ends the loop at
    // once with that error.
    Status serve(const std::shared_ptr<ServiceShared>& shared, const std::shared_ptr<InFlightCount>& in_flight,
                 const RequestGuard& guard, ServiceTimeouts timeouts = {});

private:
    struct Impl;
    explicit ServiceListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The body of `__server`. Gives "[Pandoc server] Native HTTP service
// listening on {base URL}" and, after an orderly stop, "[Pandoc server]
// Native service stopped" to the log of `runs_for`, where the worker's
// notices go too. Errors: reading the configuration or the secret, binding,
// building the state, accepting. The environment of `runs_for` is the
// service process's snapshot, which its engine and asset resolution use.
Status serve_project_service(const fs::path& config_path, const std::string& host, std::uint16_t port,
                             ServiceHost runs_for);

}  // namespace dorvel::service
