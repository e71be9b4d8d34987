// What a running project HTML service owns for one configuration: its
// long-lived Pandoc worker, the configuration itself, the located runtime,
// the asset resolver with its file cache, the prepared-assets and HTML
// caches and the counters; and the block its request threads share.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/core/work_dir.hpp"
#include "dorvel/engine/worker.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/pipeline/preparation.hpp"
#include "dorvel/service/request_paths.hpp"
#include "dorvel/service/server_config.hpp"

namespace dorvel::service {

namespace fs = std::filesystem;

// One finished, post-processed HTML text under its HTML key.
struct HtmlCacheEntry {
    std::string key;
    std::string html;
    // What the conversion that made it said (warnings of Pandoc and the
    // filters), told again whenever the entry answers.
    std::vector<std::string> messages;
};

struct ServiceState {
    engine::PandocWorker worker;
    std::string runtime_id;  // SHA-256 of the running executable
    ServerConfig config;     // project_dir resolved to its canonical form
    core::RuntimeResources resources;
    assets::AssetResolver resolver;
    std::deque<HtmlCacheEntry> html_cache;  // front: least recently used
    // This state's private directory (input, output, metadata files, the
    // filter bundle); removed with everything in it when the state goes.
    core::WorkDirectory instance_dir;
    // The prepared settings of the pages converted (layered metadata,
    // metadata file, filter variables), by asset key.
    std::map<std::string, pipeline::PreparedAssets> prepared_cache;
    std::uint64_t html_bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t html_hits = 0;
    std::uint64_t citeproc_hits = 0;
    // The messages of the last conversion request, for its answer.
    std::vector<std::string> last_messages;
    // The host's environment snapshot: the style files' "~" (the user's
    // folder) is read from it.
    platform::Environment env;
    // The host's log (its messages sink; the service's standard error when
    // a command runs it): notices of the style files and remote assets.
    core::WarningSink log;
};

// The runtime id and the executable it was computed from, still open, so a
// copy made from it is byte for byte what was hashed.
struct ExecutableDigest {
    std::string runtime_id;
    platform::UniqueFd file;
};

// Reads the running executable in blocks of 64 KiB. Errors: locating,
// opening or reading it.
Result<ExecutableDigest> executable_digest();

// What a service runs with, handed down by the command that starts it: the
// engine's host (the environment snapshot and the log) and the wall clock
// its remote asset copies are dated by.
struct ServiceHost {
    engine::EngineHost engine;
    platform::WallClock now;
};

// Builds the state of a configuration: the runtime id, the canonical project,
// the runtime resources (the configured root, else the located one), the
// project's work directory (worker.json, worker.log and the remote asset
// copies, all kept across services), a new instance directory, the engine,
// the started worker, which runs for the host's engine, and the resolver,
// which takes the host's environment snapshot and clock. The first failure
// ends it and releases what was built.
Result<ServiceState> prepare_service_worker(ServerConfig config, ServiceHost host);

// Where the requests to `state` may name files (request_paths.hpp): its
// project, its runtime and the project's work folder.
RequestRoots service_request_roots(const ServiceState& state);

// The runtime resources of a configured root: its "pandoc" directory and
// its "template" directory when that is a directory, else "_template".
core::RuntimeResources configured_resources(const fs::path& root);

// A value behind a mutual-exclusion lock that remembers when a holder left
// by an exception (an internal fault rather than an error value): such a
// holder may have left the value half changed, and every later holder can
// see the mark.
template <class T>
class PoisonableLock {
public:
    class Guard {
    public:
        explicit Guard(PoisonableLock& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(PoisonableLock& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        PoisonableLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    explicit PoisonableLock(T value) : value_(std::move(value)) {}
    Guard lock() { return Guard(*this); }
    // The lock when it is free at once; nothing while another holder has it.
    std::optional<Guard> try_lock() {
        std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
        if (!held.owns_lock()) return std::nullopt;
        return std::optional<Guard>(std::in_place, *this, std::move(held));
    }
    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    T value_;
    std::atomic<bool> poisoned_{false};
};

// The block shared by the accept loop and every request thread.
struct ServiceShared {
    explicit ServiceShared(ServiceState state) : state(std::move(state)) {}

    PoisonableLock<ServiceState> state;
    // The last identity snapshot (the /version answer), behind a lock of its
    // own; taken only after the state lock when both are held.
    std::shared_mutex snapshot_lock;
    core::MetadataValue identity_snapshot;
    std::atomic<bool> snapshot_poisoned{false};
    std::atomic<bool> stop{false};  // set only by /shutdown
    // How long a request that holds the state lock takes, in milliseconds:
    // the longest recent one, fading by a quarter with each shorter one. A
    // client reads it (with the number of requests in flight) from the
    // /version answer to tell how long the requests ahead of its own take.
    std::atomic<std::uint64_t> recent_request_ms{0};
};

// Records one request that held the state lock for `ms` milliseconds.
inline void note_request_time(ServiceShared& shared, std::uint64_t ms) {
    const std::uint64_t faded = shared.recent_request_ms.load() * 3 / 4;
    shared.recent_request_ms.store(ms > faded ? ms : faded);
}

}  // namespace dorvel::service
