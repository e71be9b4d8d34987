#include "dorvel/service/service_client.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/console.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/platform/files.hpp"
#include "dorvel/platform/peers.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/platform/random.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/service/service_identity.hpp"
#include "dorvel/service/service_routes.hpp"

namespace dorvel::service {

namespace {

using core::MetadataValue;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kProbeTimeout{500};
constexpr milliseconds kConfigTimeout{10'000};
constexpr milliseconds kShutdownTimeout{120'000};
constexpr milliseconds kStopProbeTimeout{200};
constexpr milliseconds kStopProbeInterval{50};
constexpr std::chrono::seconds kStopDeadline{5};
constexpr std::chrono::seconds kReadyDeadline{10};
constexpr milliseconds kReadyInterval{50};
// A stopped service drains its requests for up to 10 s before its process
// ends and lets go of the port.
constexpr std::chrono::seconds kExitDeadline{15};
// How long a recorded service that does not answer is given before the
// client says it is busy.
constexpr std::chrono::seconds kBusyWait{5};
constexpr milliseconds kBusyInterval{200};

struct Transfer {
    ServiceReply reply;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<ServiceReply*>(user);
    const std::size_t n = size * count;
    const std::size_t room = kMaxReplyBody + 1 - reply->body.size();
    if (n > room) {
        reply->body.append(data, room);
        reply->body_over_limit = true;
        return 0;
    }
    reply->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<ServiceReply*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    const std::size_t colon = line.find(':');
    // A status line starts the headers of the next answer (after an
    // interim one): only the last answer's headers are kept.
    if (line.starts_with("HTTP/")) reply->headers.clear();
    if (colon != std::string_view::npos && reply->headers.size() < 256) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        reply->headers.emplace_back(std::move(name), std::string(value));
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool is_text(const MetadataValue& identity, std::string_view key, std::string_view expected) {
    const MetadataValue* value = identity.get(key);
    return value && value->as_string() && *value->as_string() == expected;
}

// Equal JSON values, a missing key counting as null.
bool same_member(const MetadataValue& a, const MetadataValue& b, std::string_view key) {
    const MetadataValue* x = a.get(key);
    const MetadataValue* y = b.get(key);
    const MetadataValue null;
    return (x ? *x : null) == (y ? *y : null);
}

fs::path secret_path(const fs::path& config_path) { return config_path.parent_path() / kSecretFileName; }

// The secret of the project's service, or none when no service was ever
// launched for it (the service then refuses every request but /version).
std::string known_secret(const fs::path& work_dir) {
    auto secret = read_service_secret(work_dir / kSecretFileName);
    return secret ? *secret : std::string();
}

// The process recorded in server-state.json for this host and port, when
// it still runs: a service that does not answer then is busy, not absent.
std::optional<pid_t> recorded_live_process(const fs::path& work_dir, std::string_view host, std::uint16_t port,
                                           bool own_launch) {
    auto text = core::read_file_bytes(work_dir / "server-state.json", core::FileKinds::RegularOnly);
    if (!text) return std::nullopt;
    auto record = core::read_json(*text);
    if (!record) return std::nullopt;
    const MetadataValue* h = record->get("host");
    const MetadataValue* p = record->get("port");
    const MetadataValue* pid = record->get("pid");
    if (!h || !h->as_string() || *h->as_string() != host || !p || p->as_u64() != std::optional<std::uint64_t>(port) ||
        !pid || !pid->as_u64() || *pid->as_u64() == 0 || *pid->as_u64() > 0x7fffffff) {
        return std::nullopt;
    }
    const pid_t value = static_cast<pid_t>(*pid->as_u64());
    // A service started by a server command runs any program; one of ours
    // is told by its arguments, so a reused process id is not taken for it.
    if (own_launch ? !is_own_service_process(work_dir, value) : !platform::process_exists(value)) return std::nullopt;
    return value;
}

// What the log says of a launch that failed: its last "[ERROR] " line
// written since `offset`, else its last line; empty when it says nothing.
std::string launch_failure_reason(const fs::path& log, std::uintmax_t offset) {
    auto bytes = core::read_file_bytes(log);
    if (!bytes || bytes->size() <= offset) return {};
    std::string_view text(*bytes);
    text.remove_prefix(static_cast<std::size_t>(offset));
    constexpr std::size_t kTail = 64 * 1024;
    if (text.size() > kTail) text.remove_prefix(text.size() - kTail);
    std::string last, error;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        last = std::string(line);
        if (line.starts_with("[ERROR] ")) error = std::string(line.substr(8));
    }
    return platform::utf8_lossy(error.empty() ? last : error);
}

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

Result<MetadataValue> reply_json(const ServiceReply& reply) {
    DORVEL_TRY(text, reply_text(reply));
    return core::read_json(text);
}

// Kills a launched process that is not (or is no longer) wanted.
void discard_launch(pid_t pid) { (void)platform::kill_detached(pid); }

Status wait_for_exit(const MetadataValue& identity) {
    const MetadataValue* pid = identity.get("pid");
    auto value = pid ? pid->as_u64() : std::nullopt;
    if (!value || *value == 0 || *value > 0x7fffffff) return {};
    const auto deadline = Clock::now() + kExitDeadline;
    while (platform::process_exists(static_cast<pid_t>(*value))) {
        if (Clock::now() >= deadline) return Error("Project service did not stop; preserving its active working files");
        std::this_thread::sleep_for(kStopProbeInterval);
    }
    return {};
}

struct Launch {
    fs::path program;
    std::vector<std::string> args;
};

Result<Launch> launch_command(const fs::path& config_path, const std::optional<std::string>& server_command,
                              std::optional<fs::path> published, ExecutableDigest* runtime) {
    Launch launch;
    if (server_command) {
        DORVEL_TRY(words, engine::split_command_line(*server_command));
        if (words.empty()) return Error("Pandoc server command is empty");
        launch.program = words.front();
        launch.args.assign(words.begin() + 1, words.end());
        return launch;
    }
    if (!published) {
        DORVEL_TRY(path, publish_server_runtime(*runtime));
        published = std::move(path);
    }
    launch.program = *published;
    launch.args = {"__server", "--config", config_path.string()};
    return launch;
}

bool identity_ready(const MetadataValue& identity, const ServerConfig& config, std::string_view digest,
                    const ExecutableDigest* runtime) {
    return identity.is_object() && is_text(identity, "config_digest", digest) && is_text(identity, "runtime", "native") &&
           is_text(identity, "protocol", kServiceProtocol) &&
           is_text(identity, "project_dir", core::display_path(config.project_dir)) &&
           (!runtime || identity_runtime_matches(identity, config.runtime_version, runtime->runtime_id));
}

Result<ServiceLoad> launch_service(const ServerConfig& config, const fs::path& config_path, const std::string& host,
                                  std::uint16_t port, const std::optional<std::string>& server_command,
                                  std::optional<fs::path> published, ExecutableDigest* runtime,
                                  const std::string& digest) {
    DORVEL_TRY(launch, launch_command(config_path, server_command, std::move(published), runtime));
    launch.args.insert(launch.args.end(), {"--host", host, "--port", std::to_string(port)});
    DORVEL_TRY(secret, ensure_service_secret(secret_path(config_path)));

    platform::Command command;
    command.program = launch.program;
    command.args = launch.args;
    command.cwd = config.project_dir;
    command.in = platform::Stdio::null();
    const fs::path log = config_path.parent_path() / "server.log";
    const std::uintmax_t log_start = file_size_or_zero(log);
    command.out = platform::Stdio::append(log);
    command.err = platform::Stdio::append(log);
    // A session of its own and no descriptor but its three streams: neither
    // the console nor the start lock of this build goes with it.
    auto started = platform::spawn_detached(std::move(command));
    if (!started) return Error("Could not launch the native HTML service").caused_by(started.error());
    const pid_t pid = *started;

    const std::string base = service_base_url(host, port);
    const ServiceAgent probe = http_agent_with_timeout(kProbeTimeout, secret);
    const auto deadline = Clock::now() + kReadyDeadline;
    for (;;) {
        if (Clock::now() >= deadline) {
            discard_launch(pid);
            Error late("Pandoc server did not become ready at " + base + "; see " + log.string());
            if (std::string reason = launch_failure_reason(log, log_start); !reason.empty()) late.caused_by(reason);
            return late;
        }
        auto answer = service_call(probe, "GET", base + "/version");
        if (answer && answer->status < 400) {
            auto identity = reply_json(*answer);
            if (!identity) {
                // Whatever answers is not a service of ours; the process we
                // started must not be left running behind it.
                discard_launch(pid);
                return std::move(identity).error();
            }
            if (identity_ready(*identity, config, digest, runtime)) {
                const MetadataValue* reported = identity->get("pid");
                if (!reported || !reported->is_integer() || reported->as_i64() != static_cast<std::int64_t>(pid)) {
                    discard_launch(pid);
                }
                DORVEL_TRY_STATUS(write_server_state(config_path, host, port, *identity, digest));
                return service_load(*answer);
            }
        }
        // The program's own service that has ended will never answer: its
        // log says why (a port it cannot bind, a configuration it cannot
        // read). A server command may hand over to another process, so its
        // ending proves nothing.
        if (!server_command && !platform::process_exists(pid)) {
            std::string reason = launch_failure_reason(log, log_start);
            Error failed("Pandoc server could not start at " + base + ": " +
                         (reason.empty() ? "it ended without a message (see " + log.string() + ")" : reason));
            return failed;
        }
        std::this_thread::sleep_for(kReadyInterval);
    }
}

std::string legacy_message(std::uint16_t port) {
    return "A legacy Dorvel service is using port " + std::to_string(port) +
           "; choose another --server-port for the native service";
}

}  // namespace

std::string service_base_url(std::string_view host, std::uint16_t port) {
    std::string out = "http://";
    if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
        out += "[" + std::string(host) + "]";
    } else {
        out += host;
    }
    return out + ":" + std::to_string(port);
}

ServiceAgent http_agent_with_timeout(milliseconds timeout, std::string secret) {
    return ServiceAgent{timeout, std::move(secret)};
}

Result<ServiceReply> service_call(const ServiceAgent& agent, std::string_view method, const std::string& url,
                                  std::optional<std::string_view> json_body, bool* timed_out) {
    if (timed_out) *timed_out = false;
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error("cannot start an HTTP client");
    std::vector<std::string> header_lines;
    if (!agent.secret.empty()) header_lines.push_back("Authorization: Bearer " + agent.secret);
    if (json_body) header_lines.push_back("Content-Type: application/json");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& line : header_lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return Error("cannot start an HTTP client");
        headers.release();
        headers.reset(grown);
    }
    ServiceReply reply;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.timeout.count()));
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (json_body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    }
    if (method != "GET" && method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    const CURLcode code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && reply.body_over_limit)) return reply;
    if (timed_out) *timed_out = code == CURLE_OPERATION_TIMEDOUT;
    std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return Error(detail);
}

Error service_reply_error(const ServiceReply& reply) {
    auto text = reply_text(reply);
    return Error("Pandoc server conversion failed (" + std::to_string(reply.status) + "): " + (text ? *text : ""));
}

Result<std::string> reply_text(const ServiceReply& reply) {
    if (reply.body_over_limit || reply.body.size() > kMaxReplyBody) {
        return Error("service answer is longer than " + std::to_string(kMaxReplyBody) + " bytes");
    }
    return platform::utf8_lossy(reply.body);
}

Result<std::string> create_service_secret(const fs::path& path) {
    auto fail = [&](const Error& cause) {
        return Error("Cannot write the service secret " + core::display_path(path)).caused_by(cause);
    };
    auto bytes = platform::random_bytes(32);
    if (!bytes) return fail(bytes.error());
    const std::string secret = core::hex_lower(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    // Owner-only from its creation on: no other user ever sees the bytes.
    auto file = core::create_new_file(path.parent_path(), ".tmp", "", 0600);
    if (!file) return fail(file.error());
    platform::UniqueFd fd(file->fd);
    Status written = core::write_all(fd.get(), secret, file->path);
    fd.reset();
    if (written) written = platform::replace_by_rename(file->path, path);
    if (!written) {
        std::error_code ec;
        fs::remove(file->path, ec);
        return fail(written.error());
    }
    return secret;
}

Result<std::string> read_service_secret(const fs::path& path) {
    auto bytes = core::read_file_bytes(path, core::FileKinds::RegularOnly);
    if (!bytes) return Error("Cannot read the service secret " + core::display_path(path)).caused_by(bytes.error());
    std::string_view text = *bytes;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty()) return Error("Cannot read the service secret " + core::display_path(path)).caused_by("it is empty");
    return std::string(text);
}

Status write_server_state(const fs::path& config_path, std::string_view host, std::uint16_t port,
                          const MetadataValue& identity, std::string_view config_digest) {
    const MetadataValue* pid = identity.get("pid");
    auto value = pid && pid->is_integer() ? pid->as_u64() : std::nullopt;
    if (!value || *value > 0xffffffffull) return Error("Service did not report a valid process identity");
    core::MetadataObject record;
    record.insert("host", MetadataValue(host));
    record.insert("port", MetadataValue(port));
    record.insert("pid", MetadataValue(*value));
    record.insert("config_digest", MetadataValue(config_digest));
    DORVEL_TRY(written, core::write_if_changed(config_path.parent_path() / "server-state.json",
                                               core::write_json(MetadataValue(std::move(record)))));
    (void)written;
    return {};
}

bool identity_is_native_runtime(const MetadataValue& identity, std::string_view version, std::string_view runtime_id) {
    return is_text(identity, "runtime", "native") && identity_runtime_matches(identity, version, runtime_id);
}

bool identity_runtime_matches(const MetadataValue& identity, std::string_view version, std::string_view runtime_id) {
    return is_text(identity, "runtime_id", runtime_id) && is_text(identity, "runtime_version", version);
}

Result<fs::path> publish_server_runtime(ExecutableDigest& runtime) {
    std::error_code ec;
    const fs::path wanted = core::tool_home_dir() / "server-runtimes" / runtime.runtime_id;
    fs::create_directories(wanted, ec);
    if (ec) return core::os_error_at_path(ec, wanted);
    const fs::path dir = fs::canonical(wanted, ec);
    if (ec) return core::os_error_at_path(ec, wanted);
    const fs::path target = dir / "dorvel";
    if (fs::is_regular_file(fs::symlink_status(target, ec))) return target;

    auto file = core::create_new_file(dir, ".tmp", "", 0755);
    if (!file) return std::move(file).error();
    platform::UniqueFd out(file->fd);
    auto discard = [&] {
        out.reset();
        fs::remove(file->path, ec);
    };
    if (::lseek(runtime.file.get(), 0, SEEK_SET) < 0) {
        const int err = errno;
        discard();
        return core::os_error_at_path(err, target);
    }
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(runtime.file.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            discard();
            return core::os_error_at_path(err, target);
        }
        if (n == 0) break;
        if (auto written = core::write_all(out.get(), std::string_view(block, static_cast<std::size_t>(n)), file->path);
            !written) {
            discard();
            return std::move(written).error();
        }
    }
    out.reset();
    auto moved = platform::rename_no_replace(file->path, target);
    if (!moved || !*moved) fs::remove(file->path, ec);
    if (!moved) return Error("Could not publish background server executable").caused_by(moved.error());
    return target;
}

Result<ServiceLoad> ensure_project_service(const ServerConfig& config, const fs::path& config_path,
                                           const std::string& host, std::uint16_t port,
                                           const std::optional<std::string>& server_command) {
    std::optional<ExecutableDigest> runtime;
    if (!server_command) {
        DORVEL_TRY(digest, executable_digest());
        runtime = std::move(digest);
    }
    ExecutableDigest* runtime_ptr = runtime ? &*runtime : nullptr;
    const fs::path work_dir = config_path.parent_path();
    const ServiceAgent probe = http_agent_with_timeout(kProbeTimeout, known_secret(work_dir));
    const std::string base = service_base_url(host, port);
    DORVEL_TRY(wanted, config_digest(config));
    const std::string project = core::display_path(config.project_dir);
    std::optional<fs::path> published;

    auto answer = service_call(probe, "GET", base + "/version");
    if (!answer || answer->status >= 400) {
        // The project's recorded service still runs: it is busy (or hung),
        // not absent, and a launch over it could only fail. Give it a few
        // seconds to answer before saying so.
        if (auto busy = recorded_live_process(work_dir, host, port, !server_command)) {
            const auto until = Clock::now() + kBusyWait;
            while ((!answer || answer->status >= 400) && Clock::now() < until &&
                   recorded_live_process(work_dir, host, port, !server_command)) {
                std::this_thread::sleep_for(kBusyInterval);
                answer = service_call(probe, "GET", base + "/version");
            }
            if (!answer || answer->status >= 400) {
                if (recorded_live_process(work_dir, host, port, !server_command)) {
                    return Error("Pandoc server at " + base + " is busy: its process " + std::to_string(*busy) +
                                 " runs but does not answer; try again later, or run `dorvel clean` to stop it")
                        .caused_by(answer ? service_reply_error(*answer) : answer.error());
                }
            }
        }
    }
    if (answer && answer->status < 400) {
        DORVEL_TRY(identity, reply_json(*answer));
        if (!identity.is_object() || !is_text(identity, "protocol", kServiceProtocol)) {
            return Error("Port " + std::to_string(port) + " belongs to another service");
        }
        if (!is_text(identity, "project_dir", project)) {
            return Error("Port " + std::to_string(port) + " belongs to another Dorvel project");
        }
        bool replaced = false;
        if (runtime && !identity_is_native_runtime(identity, config.runtime_version, runtime->runtime_id)) {
            if (!is_text(identity, "runtime", "native")) return Error(legacy_message(port));
            DORVEL_TRY(path, publish_server_runtime(*runtime));
            published = std::move(path);
            const MetadataValue* old_version = identity.get("runtime_version");
            core::print_line(stderr, "[Pandoc server] Replacing service runtime " +
                                         (old_version && old_version->as_string() ? *old_version->as_string()
                                                                                  : std::string("unknown")) +
                                         " with " + config.runtime_version);
            DORVEL_TRY_STATUS(stop_project_service(config.project_dir, host, port, identity));
            // The old process may still hold the port while it drains.
            DORVEL_TRY_STATUS(wait_for_exit(identity));
            replaced = true;
        }
        if (!replaced) {
            if (is_text(identity, "config_digest", wanted)) {
                DORVEL_TRY_STATUS(write_server_state(config_path, host, port, identity, wanted));
                return service_load(*answer);
            }
            if (!is_text(identity, "runtime", "native")) return Error(legacy_message(port));
            DORVEL_TRY(body, serialize_server_config_compact(config));
            const ServiceAgent agent = http_agent_with_timeout(kConfigTimeout, probe.secret);
            DORVEL_TRY(configured, service_call(agent, "POST", base + "/config", body));
            if (configured.status >= 400) return service_reply_error(configured);
            DORVEL_TRY_STATUS(write_server_state(config_path, host, port, identity, wanted));
            return service_load(*answer);
        }
    }
    return launch_service(config, config_path, host, port, server_command, std::move(published), runtime_ptr, wanted);
}

Status stop_project_service(const fs::path& project_dir, const std::string& host, std::uint16_t port,
                            const MetadataValue& identity) {
    DORVEL_TRY(work_dir, core::project_work_dir(project_dir));
    const std::string secret = known_secret(work_dir);
    const std::string base = service_base_url(host, port);
    const std::string project = core::display_path(project_dir);
    core::MetadataObject body;
    body.insert("project_dir", MetadataValue(project));
    const MetadataValue* pid = identity.get("pid");
    body.insert("pid", pid ? *pid : MetadataValue());
    DORVEL_TRY(stopped, service_call(http_agent_with_timeout(kShutdownTimeout, secret), "POST", base + "/shutdown",
                                     core::write_json(MetadataValue(std::move(body)))));
    if (stopped.status == 401) {
        // The secret file no longer holds this service's secret. The
        // identity just read names the process; when it is one we launched
        // for this project, ending it is ours to do.
        auto value = pid && pid->is_integer() ? pid->as_u64() : std::nullopt;
        if (value && *value > 0 && *value <= 0x7fffffff && is_own_service_process(work_dir, static_cast<pid_t>(*value))) {
            return end_own_service_process(work_dir, static_cast<pid_t>(*value));
        }
    }
    if (stopped.status >= 400) return service_reply_error(stopped);

    const auto deadline = Clock::now() + kStopDeadline;
    const ServiceAgent probe = http_agent_with_timeout(kStopProbeTimeout, secret);
    for (;;) {
        if (Clock::now() >= deadline) return Error("Project service did not stop; preserving its active working files");
        bool timed_out = false;
        auto answer = service_call(probe, "GET", base + "/version", std::nullopt, &timed_out);
        if (!answer) {
            // Refused or broken: nothing serves the port any more. A probe
            // that timed out met a service still there and slow to answer
            // (a busy machine); taking it for gone would let `clean` remove
            // the files of a running service.
            if (!timed_out) return {};
            continue;
        }
        if (answer->status >= 400) return service_reply_error(*answer);
        DORVEL_TRY(now, reply_json(*answer));
        if (!same_member(now, identity, "pid") || !is_text(now, "project_dir", project)) {
            return Error("Port " + std::to_string(port) + " changed ownership while stopping the project service");
        }
        std::this_thread::sleep_for(kStopProbeInterval);
    }
}

Status stop_recorded_project_service(const fs::path& project_dir) {
    DORVEL_TRY(work_dir, core::project_work_dir(project_dir));
    const fs::path record_path = work_dir / "server-state.json";
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(record_path, ec)) || ec) return {};
    DORVEL_TRY(text, core::read_file_bytes(record_path));
    DORVEL_TRY(record, core::read_json(text));
    const MetadataValue* host = record.get("host");
    if (!host || !host->as_string()) return Error("Invalid saved server host");
    const MetadataValue* port_value = record.get("port");
    auto port = port_value && port_value->is_integer() ? port_value->as_u64() : std::nullopt;
    if (!port || *port > 65535) return Error("Invalid saved server port");

    const std::uint16_t port16 = static_cast<std::uint16_t>(*port);
    const std::string base = service_base_url(*host->as_string(), port16);
    const ServiceAgent probe = http_agent_with_timeout(kProbeTimeout, known_secret(work_dir));
    bool timed_out = false;
    auto answer = service_call(probe, "GET", base + "/version", std::nullopt, &timed_out);
    if (!answer) {
        // Nothing answers in time. A process of ours that still runs (hung,
        // or too busy to take a connection) is ours to end.
        const MetadataValue* pid = record.get("pid");
        auto value = pid && pid->is_integer() ? pid->as_u64() : std::nullopt;
        if (value && *value > 0 && *value <= 0x7fffffff && is_own_service_process(work_dir, static_cast<pid_t>(*value))) {
            return end_own_service_process(work_dir, static_cast<pid_t>(*value));
        }
        // A service started by a server command is gone only when its port
        // refuses: one that timed out is still there, slow to answer, and
        // taking it for gone would let `clean` remove its working files.
        const auto deadline = Clock::now() + kStopDeadline;
        while (!answer && timed_out) {
            if (Clock::now() >= deadline) {
                return Error("Project service at " + base + " does not answer; preserving its active working files");
            }
            std::this_thread::sleep_for(kStopProbeInterval);
            answer = service_call(probe, "GET", base + "/version", std::nullopt, &timed_out);
        }
        if (!answer) return {};
    }
    if (answer->status >= 400) return service_reply_error(*answer);
    DORVEL_TRY(identity, reply_json(*answer));
    if (is_text(identity, "runtime", "native") && same_member(identity, record, "pid") &&
        is_text(identity, "project_dir", core::display_path(project_dir))) {
        return stop_project_service(project_dir, *host->as_string(), port16, identity);
    }
    return {};
}

std::optional<std::string_view> ServiceReply::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

ServiceLoad service_load(const ServiceReply& version_answer) {
    auto number = [&](std::string_view name) -> std::uint64_t {
        auto text = version_answer.header(name);
        if (!text) return 0;
        std::uint64_t value = 0;
        for (char c : *text) {
            if (c < '0' || c > '9' || value > (1ull << 40)) return 0;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    };
    std::string queue(kQueueHeader), time(kRequestTimeHeader);
    std::transform(queue.begin(), queue.end(), queue.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(time.begin(), time.end(), time.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ServiceLoad{static_cast<std::size_t>(number(queue)), milliseconds(number(time))};
}

Result<std::string> ensure_service_secret(const fs::path& path) {
    if (auto secret = read_service_secret(path)) return secret;
    return create_service_secret(path);
}

bool is_own_service_process(const fs::path& work_dir, pid_t pid) {
    auto args = platform::process_arguments(pid);
    if (!args) return false;
    const fs::path config = work_dir / "server-config.json";
    auto server = std::find(args->begin(), args->end(), "__server");
    if (server == args->end()) return false;
    for (auto it = server; it != args->end() && it + 1 != args->end(); ++it) {
        if (*it != "--config") continue;
        const fs::path given(*(it + 1));
        std::error_code ec;
        if (given == config || fs::equivalent(given, config, ec)) return true;
    }
    return false;
}

Status end_own_service_process(const fs::path& work_dir, pid_t pid) {
    if (!is_own_service_process(work_dir, pid)) {
        return Error("Process " + std::to_string(pid) + " is not this project's HTML service");
    }
    // Its own session: the group takes the worker with it.
    (void)platform::kill_detached(pid, kStopDeadline);
    if (platform::process_exists(pid)) return Error("Project service did not stop; preserving its active working files");
    return {};
}

}  // namespace dorvel::service
