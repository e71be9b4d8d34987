/*
 * Answers the service's HTTP requests, from judging a request's head to writing JSON or raw HTML.
 * handle_service_request gives /version and /shutdown their own paths and runs the others under
 * the state lock, where a POST goes on to conversion, batch or reconfiguration. The identity
 * snapshot has its own lock, so /version can answer while a conversion holds the state; where both
 * locks are held, the state lock is taken first. Once the stop flag is set, requests other than
 * /version get a 503.
 */
#include "dorvel/service/service_routes.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "dorvel/assets/file_cache.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/service/convert_request.hpp"
#include "dorvel/service/request_paths.hpp"
#include "dorvel/service/server_config.hpp"
#include "dorvel/service/service_identity.hpp"
#include "dorvel/tools/http_client.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::service {

namespace {

using core::MetadataValue;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

MetadataValue ok_value() {
    core::MetadataObject ok;
    ok.insert("ok", MetadataValue(true));
    return MetadataValue(std::move(ok));
}

// These are the paths route_post_request knows, and an error on one of them is answered 400
// instead of 404. A route added there must be added here too, or its errors will read as an
// unknown path.
bool reports_route_errors(std::string_view path) {
    return path == "/" || path == "/batch" || path == "/config" || path == "/convert" || path == "/shutdown" ||
           path == "/convert/raw";
}

// The size is checked twice: a declared length over the limit is refused before anything is read,
// and the real size is checked afterwards, which covers a body with no declared length. Exactly
// kMaxRequestBody bytes still pass. A request without a reader has an empty body.
Result<std::string> read_request_body(ServiceRequest& request) {
    if (request.declared_length && *request.declared_length > kMaxRequestBody) {
        return Error("Invalid request body length");
    }
    if (!request.read_body) return std::string();
    DORVEL_TRY(body, request.read_body(kMaxRequestBody));
    if (body.size() > kMaxRequestBody) return Error("Invalid request body length");
    return body;
}

// Reads the body before the state lock is waited for, and lets the routes
// take it from there: a client that sends its body slowly then holds up
// only its own request, not every build behind it until the body's time-out.
void read_body_first(ServiceRequest& request) {
    // A failed read is stored rather than answered here; the route's own call of read_request_body
    // meets the error and reports it. The stored result is moved out when taken, so the body can
    // be taken only once.
    auto body = std::make_shared<Result<std::string>>(read_request_body(request));
    request.declared_length.reset();
    request.read_body = [body](std::size_t) { return std::move(*body); };
}

// Two absent paths are equal, and an absent one never equals a present one.
bool optional_paths_equal(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) return !a && !b;
    return path_lists_equal({*a}, {*b});
}

// Decides whether reconfigure may keep the running worker. The lists are compared in order, so the
// same Pandoc arguments in another order count as a change and bring a new worker.
bool same_runtime_inputs(const ServerConfig& a, const ServerConfig& b) {
    return a.pandoc_args.size() == b.pandoc_args.size() && string_lists_equal(a.pandoc_args, b.pandoc_args) &&
           optional_paths_equal(a.resource_root, b.resource_root) &&
           a.resource_paths.size() == b.resource_paths.size() && path_lists_equal(a.resource_paths, b.resource_paths);
}

// The Pandoc options a posted configuration may hold: those the client
// writes, and the filters a server command's configuration may add.
bool is_posted_option(std::string_view name) {
    static constexpr std::string_view kOptions[] = {"--defaults",   "-d", "--resource-path", "--metadata-file",
                                                    "--lua-filter", "-L", "--filter",        "-F"};
    return std::find(std::begin(kOptions), std::end(kOptions), name) != std::end(kOptions);
}

Result<MetadataValue> reconfigure(ServiceState& state, std::string_view body) {
    DORVEL_TRY(config, deserialize_server_config(body, JsonErrorPositions::Omitted));
    DORVEL_TRY(project, core::resolve_project_dir(config.project_dir));
    if (!path_lists_equal({project}, {state.config.project_dir})) {
        return Error("Cannot change service project identity");
    }
    // Kept resolved, as at start: the identity, the stop check and every
    // client compare the project's one spelling, and a posted "/p/x/."
    // would otherwise make the service another project's for all of them.
    config.project_dir = std::move(project);
    // Runs before anything in the state is touched, so a refused configuration leaves the service
    // as it was.
    DORVEL_TRY_STATUS(check_posted_config(config, state));
    if (same_runtime_inputs(config, state.config)) {
        state.config = std::move(config);
        // Cached results belong to the old configuration, so they go even though the worker stays.
        // html_bytes is reported beside the number of cached entries and has to be reset together
        // with them.
        state.prepared_cache.clear();
        state.html_cache.clear();
        state.html_bytes = 0;
        return ok_value();
    }
    // The new worker runs before the old one stops; a failure leaves the
    // running state as it was.
    DORVEL_TRY(fresh, prepare_service_worker(std::move(config),
                                             {.engine = state.worker.engine.host, .now = state.resolver.remote.now}));
    state = std::move(fresh);
    return ok_value();
}

// Runs with the state already held, so it checks the live configuration where shutdown_first
// checks the snapshot. The project must match exactly; a pid is optional, but one that is given
// must be this process's.
Result<MetadataValue> shutdown_service(ServiceState& state, ServiceShared& shared, const MetadataValue& body) {
    const MetadataValue* project = body.is_object() ? body.get("project_dir") : nullptr;
    if (!project || !project->as_string() || *project->as_string() != core::display_path(state.config.project_dir)) {
        return Error("Shutdown project identity does not match");
    }
    if (const MetadataValue* pid = body.get("pid"); pid && !shutdown_pid_matches(*pid)) {
        return Error("Shutdown process identity does not match");
    }
    shared.stop.store(true);
    engine::stop_pandoc_worker(state.worker);
    return ok_value();
}

// Rebuilds the identity that /version serves. Callers hold the state lock, since building the
// identity reads the state, and the snapshot lock is taken inside it; taking them the other way
// round elsewhere could deadlock. If building throws, the poisoned mark is set and later calls
// return at once, so the mark stays.
void refresh_snapshot(ServiceShared& shared, ServiceState& state) {
    std::unique_lock<std::shared_mutex> write(shared.snapshot_lock);
    if (shared.snapshot_poisoned.load()) return;
    try {
        shared.identity_snapshot = service_identity_json(state);
    } catch (...) {
        shared.snapshot_poisoned.store(true);
        throw;
    }
}

// Turns a conversion's JSON result into an HTML answer, moving the facts about the run into
// headers. Missing fields fall back: no output gives an empty body, no hit flag gives "miss", no
// mode gives "exact".
ServiceAnswer raw_html_answer(const MetadataValue& result) {
    ServiceAnswer answer;
    answer.status = 200;
    if (const MetadataValue* output = result.get("output"); output && output->as_string()) {
        answer.body = *output->as_string();
    }
    const MetadataValue* hit = result.get("cache_hit");
    const bool cache_hit = hit && hit->as_bool().value_or(false);
    const MetadataValue* citeproc = result.get("citeproc_cache_hit");
    const bool citeproc_hit = citeproc && citeproc->as_bool().value_or(false);
    const MetadataValue* mode = result.get("mode");
    const MetadataValue* timings = result.get("timings");
    answer.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"X-VQD-Cache", cache_hit ? "hit" : "miss"},
        {"X-VQD-Citeproc-Cache", cache_hit ? "skipped" : (citeproc_hit ? "hit" : "miss")},
        {"X-VQD-Mode", mode && mode->as_string() ? *mode->as_string() : "exact"},
        {"Server-Timing", timings && timings->as_object() ? server_timing_header(*timings->as_object()) : ""},
    };
    return answer;
}

// The messages as one header value: their JSON array with every byte
// outside printable ASCII, and '%', written as %XX.
std::string encode_messages(const std::vector<std::string>& messages) {
    core::MetadataArray items;
    for (const std::string& message : messages) items.emplace_back(message);
    const std::string json = core::write_json(MetadataValue(std::move(items)));
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The byte must be unsigned, or values from 0x80 up could turn negative and index outside
    // kHex. '%' itself is escaped so that decode_messages can undo the text: it is 0x25, whose
    // halves 2 and 5 give "%25", so ["50%"] becomes ["50%25"].
    for (unsigned char c : json) {
        if (c < 0x20 || c > 0x7e || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A "host:port" text split at the colon of its port ("[::1]:3030" keeps
// its brackets); the port is empty when there is none.
std::pair<std::string_view, std::string_view> split_authority(std::string_view authority) {
    const std::size_t colon = authority.rfind(':');
    // A ']' after the last colon means that colon lies inside a bracketed address: "[::1]" has no
    // port, while "[::1]:3030" gives "[::1]" and "3030".
    if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) return {authority, {}};
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// Whether a Host header names the service at `authority`: the same port,
// and the same host or, when the service listens on a loopback address,
// any loopback name.
bool names_service(std::string_view host_header, std::string_view authority) {
    if (host_header == authority) return true;
    const auto [host, port] = split_authority(host_header);
    const auto [own_host, own_port] = split_authority(authority);
    return port == own_port && is_loopback_host(own_host) && is_loopback_host(host);
}

// Whether the last coding of a Transfer-Encoding list is "chunked" (codings
// are case-insensitive; each may carry parameters after ';').
bool last_coding_is_chunked(std::string_view list) {
    // Takes what follows the last comma, or the whole list if there is none, then drops parameters
    // and outer blanks. "gzip, chunked" yields "chunked" and passes; "chunked, gzip" yields "gzip"
    // and fails.
    std::string_view last = list.substr(list.rfind(',') == std::string_view::npos ? 0 : list.rfind(',') + 1);
    last = last.substr(0, last.find(';'));
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    return platform::equal_ignoring_ascii_case(last, "chunked");
}

// Only these paths are dropped when the client has gone. /config changes the service itself, so it
// still runs without anyone waiting for the answer.
bool converts(std::string_view path) {
    return path == "/" || path == "/convert" || path == "/convert/raw" || path == "/batch";
}

ServiceAnswer answer_under_lock(ServiceRequest& request, ServiceShared& shared, ServiceState& state) {
    // Checked once the lock is held, because the flag may have been set while this request was
    // waiting for its turn.
    if (shared.stop.load()) return error_response("Service is stopping", 503);
    if (request.method == "GET") {
        if (request.target == "/metrics") return json_response(service_metrics_json(state), 200);
        return error_response("Not found", 404);
    }
    if (request.method != "POST") return error_response("Method not allowed", 405);
    const std::string& path = request.target;
    // Nobody waits for this answer any more: converting it would only hold
    // up the requests behind it.
    if (converts(path) && request.client_gone && request.client_gone()) {
        return error_response("Client closed the connection before its turn", 400);
    }
    const auto started = std::chrono::steady_clock::now();
    auto value = route_post_request(request, path, state, shared);
    // Failed requests are timed as well. version_answer reports the recorded figure to clients.
    note_request_time(
        shared,
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    // Done after failures too, and before the error is returned, because the request may have
    // changed the worker or the configuration that the identity describes.
    refresh_snapshot(shared, state);
    // The body is parsed before the path is looked at, so an unknown path with a malformed body
    // gets a 404 carrying the parse error's text.
    if (!value) return error_response(value.error().display(), reports_route_errors(path) ? 400 : 404);
    if (path == "/convert/raw") {
        ServiceAnswer answer = raw_html_answer(*value);
        // The body is the HTML itself, so messages travel in a header, which is left out when
        // there are none.
        if (!state.last_messages.empty())
            answer.headers.emplace_back(kMessagesHeader, encode_messages(state.last_messages));
        return answer;
    }
    return json_response(*value, 200);
}

// POST /shutdown, checked against the identity snapshot (the project and
// the process never change while a service runs) and flagged before the
// state lock is waited for: the requests queued behind a running conversion
// then meet the flag when their turn comes and are answered at once, and the
// worker is stopped as soon as the running conversion has ended.
ServiceAnswer shutdown_first(ServiceRequest& request, ServiceShared& shared) {
    if (shared.state.poisoned()) return error_response("Service state unavailable", 503);
    if (shared.stop.load()) return error_response("Service is stopping", 503);
    auto body_text = read_request_body(request);
    if (!body_text) return error_response(body_text.error().display(), 400);
    auto body = core::read_json(*body_text);
    if (!body) return error_response(body.error().display(), 400);
    std::string project;
    {
        // The snapshot lock is released at the end of this block, before the state lock is waited
        // for. Holding it across that wait could deadlock with a request that holds the state and
        // wants to refresh the snapshot.
        std::shared_lock<std::shared_mutex> read(shared.snapshot_lock);
        if (shared.snapshot_poisoned.load()) return error_response("Service state unavailable", 503);
        const MetadataValue* known = shared.identity_snapshot.get("project_dir");
        if (known && known->as_string()) project = *known->as_string();
    }
    const MetadataValue* given = body->is_object() ? body->get("project_dir") : nullptr;
    // An empty project means the snapshot holds no project text, and then no shutdown is accepted.
    // Past this test the body is known to be an object, so looking up "pid" below needs no further
    // check.
    if (project.empty() || !given || !given->as_string() || *given->as_string() != project) {
        return error_response("Shutdown project identity does not match", 400);
    }
    if (const MetadataValue* pid = body->get("pid"); pid && !shutdown_pid_matches(*pid)) {
        return error_response("Shutdown process identity does not match", 400);
    }
    shared.stop.store(true);
    auto state = shared.state.lock();
    // Checked again because the request that held the lock may have failed during the wait. The
    // stop flag stays set even then.
    if (shared.state.poisoned()) return error_response("Service state unavailable", 503);
    engine::stop_pandoc_worker(state->worker);
    // Lets a later /version show the worker's state after the stop.
    refresh_snapshot(shared, *state);
    return json_response(ok_value(), 200);
}

}  // namespace

// Reverses encode_messages. Text that is not a JSON array gives an empty list, and items that are
// not strings are skipped, so a damaged header costs messages but raises no error.
std::vector<std::string> decode_messages(std::string_view value) {
    const std::string json = assets::percent_decode(value);
    std::vector<std::string> lines;
    auto parsed = core::read_json(json);
    if (!parsed || !parsed->as_array()) return lines;
    for (const MetadataValue& item : *parsed->as_array()) {
        if (item.as_string()) lines.push_back(platform::utf8_lossy(*item.as_string()));
    }
    return lines;
}

ServiceAnswer version_answer(ServiceShared& shared, std::size_t queued) {
    // Only tries the lock, so a running conversion cannot delay this answer; when the state is
    // busy, the last snapshot is served. The state is let go before the snapshot is read below.
    if (auto state = shared.state.try_lock()) {
        try {
            if (!shared.state.poisoned()) refresh_snapshot(shared, **state);
        } catch (...) {
            // The snapshot lock carries the mark; the answer below says so.
        }
    }
    MetadataValue value;
    {
        std::shared_lock<std::shared_mutex> read(shared.snapshot_lock);
        if (shared.snapshot_poisoned.load()) {
            core::MetadataObject error;
            error.insert("error", MetadataValue("Service state unavailable"));
            value = MetadataValue(std::move(error));
        } else {
            value = shared.identity_snapshot;
        }
    }
    // The status is 200 even for a poisoned snapshot, so a client has to look for the "error"
    // field in the body.
    ServiceAnswer answer = json_response(value, 200);
    answer.headers.emplace_back(kQueueHeader, std::to_string(queued));
    answer.headers.emplace_back(kRequestTimeHeader, std::to_string(shared.recent_request_ms.load()));
    return answer;
}

ServiceAnswer json_response(const MetadataValue& value, std::uint16_t status) {
    return ServiceAnswer{status, {{"Content-Type", std::string(kJsonType)}}, core::write_json(value)};
}

ServiceAnswer error_response(std::string_view message, std::uint16_t status) {
    core::MetadataObject error;
    error.insert("error", MetadataValue(message));
    return json_response(MetadataValue(std::move(error)), status);
}

// Joins the timings in the object's own order: 12.5 under "a" and 20 under "b" give "a;dur=12.500,
// b;dur=20.000". A value that is not a number is written as 0.000.
std::string server_timing_header(const core::MetadataObject& timings) {
    std::string out;
    for (const auto& [name, value] : timings) {
        double ms = value.as_f64().value_or(0.0);
        // Infinity and NaN would be printed as words, which are not valid durations.
        if (!std::isfinite(ms)) ms = 0.0;
        char number[64];
        std::snprintf(number, sizeof number, "%.3f", ms);
        if (!out.empty()) out += ", ";
        out += name;
        out += ";dur=";
        out += number;
    }
    return out;
}

// Only a JSON integer can match; the same digits sent as a string are refused.
bool shutdown_pid_matches(const MetadataValue& value) {
    if (!value.is_integer()) return false;
    auto pid = value.as_u64();
    return pid && *pid == static_cast<std::uint64_t>(::getpid());
}

// Compares the paths pairwise in order, by their text alone and without asking the file system.
// "/p/x/" equals "/p/x", but "/p/x/." does not, because "." is a component of its own; callers
// that need such spellings to match must resolve them first.
bool path_lists_equal(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Component by component, the empty element of a trailing separator
        // left out.
        auto x = a[i].begin(), y = b[i].begin();
        for (;;) {
            while (x != a[i].end() && x->empty()) ++x;
            while (y != b[i].end() && y->empty()) ++y;
            // One path has run out, so they are equal only if the other has run out as well.
            if (x == a[i].end() || y == b[i].end()) {
                if (x != a[i].end() || y != b[i].end()) return false;
                break;
            }
            if (*x != *y) return false;
            ++x;
            ++y;
        }
    }
    return true;
}

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

// Accepts a posted configuration only if it keeps the running resource root, or names none, and
// uses only the listed Pandoc options. Its paths are then checked against the roots of the running
// state, not against roots it brings itself.
Status check_posted_config(const ServerConfig& posted, const ServiceState& state) {
    if (posted.resource_root && !path_lists_equal({*posted.resource_root}, {state.resources.root})) {
        return Error("Cannot change the runtime resources of a running service: " +
                     core::display_path(*posted.resource_root));
    }
    const std::vector<std::string>& args = posted.pandoc_args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        const std::size_t equals = option.find('=');
        // An option's value is either joined, as in "--filter=x", or the next argument, as in "-F"
        // "x". Only long options may be joined: "-F=x" stays whole, matches no listed name and is
        // refused, as is a separate-value option that comes last with no value after it.
        const bool joined = option.starts_with("--") && equals != std::string::npos;
        if (joined) option.resize(equals);
        if (!is_posted_option(option) || (!joined && i + 1 == args.size())) {
            return Error("Service configuration option is not accepted: " + args[i]);
        }
        // Steps over the value, which would otherwise be judged as an option.
        if (!joined) ++i;
    }
    return check_config_paths(posted, service_request_roots(state));
}

// Reads and parses the body for every path, then picks the route. The body can be taken only once,
// so a route that needs its text gets body_text passed on, as reconfigure does.
Result<MetadataValue> route_post_request(ServiceRequest& request, std::string_view path, ServiceState& state,
                                         ServiceShared& shared) {
    DORVEL_TRY(body_text, read_request_body(request));
    DORVEL_TRY(body, core::read_json(body_text));
    if (path == "/" || path == "/convert" || path == "/convert/raw") {
        if (!body.is_object()) return Error("Request must be a JSON object");
        return handle_convert_request(state, body);
    }
    if (path == "/batch") {
        const core::MetadataArray* items = body.as_array();
        if (!items) return Error("Batch must be a JSON array");
        core::MetadataArray results;
        for (const MetadataValue& item : *items) {
            // The first item that fails ends the batch with its error, and the results already
            // made are dropped. Otherwise the results keep the order of the items.
            DORVEL_TRY(converted, handle_convert_request(state, item));
            results.push_back(std::move(converted));
        }
        return MetadataValue(std::move(results));
    }
    if (path == "/config") return reconfigure(state, body_text);
    if (path == "/shutdown") return shutdown_service(state, shared, body);
    return Error("Not found");
}

// Answers one request through send. The caller must have counted the request in in_flight
// beforehand, since this function only takes it off.
void handle_service_request(ServiceRequest& request, const std::shared_ptr<ServiceShared>& shared,
                            const std::shared_ptr<InFlightCount>& in_flight,
                            const std::function<void(ServiceAnswer)>& send) {
    // Taken off whatever happens below, after the answer and the lock.
    struct Release {
        const std::shared_ptr<InFlightCount>& count;
        ~Release() { count->fetch_sub(1); }
    } release{in_flight};

    if (request.method == "GET" && request.target == "/version") {
        const std::size_t in = in_flight->load();
        // The count includes this request, so 3 in flight are reported as 2 queued. The test for
        // zero keeps the unsigned subtraction from wrapping.
        send(version_answer(*shared, in > 0 ? in - 1 : 0));
        return;
    }
    try {
        if (request.method == "POST" && request.target == "/shutdown") {
            send(shutdown_first(request, *shared));
            return;
        }
        if (request.method == "POST") read_body_first(request);
        auto state = shared->state.lock();
        if (shared->state.poisoned()) {
            send(error_response("Service state unavailable", 503));
            return;
        }
        send(answer_under_lock(request, *shared, *state));
    } catch (...) {
        // An internal fault: the lock now carries the poisoned mark, and
        // the request still gets its one answer.
        send(error_response("Service state unavailable", 503));
    }
}

bool is_loopback_host(std::string_view host) {
    // The brackets come off first and then a single trailing dot, so "[::1]" is tested as "::1"
    // and "LOCALHOST." as "LOCALHOST", which matches because case is ignored.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.ends_with('.')) host.remove_suffix(1);
    static constexpr std::string_view kName = "localhost";
    const bool named = platform::equal_ignoring_ascii_case(host, kName);
    return named || tools::is_loopback_address(host);
}

// Judges a request by its head alone; no value means it may go on. Framing comes first, because a
// body whose extent is unclear cannot be read reliably, then origin and host, and the secret last.
std::optional<ServiceAnswer> refuse_request(const RequestHead& head, const RequestGuard& guard) {
    if (head.host_headers > 1) return error_response("Request carries more than one Host header", 400);
    if (head.transfer_encoding) {
        if (head.content_length) {
            return error_response("Request body framing is ambiguous: Transfer-Encoding with Content-Length", 400);
        }
        if (!last_coding_is_chunked(*head.transfer_encoding)) {
            return error_response("Request body framing is ambiguous: Transfer-Encoding not ending in chunked", 400);
        }
    }
    // Any Origin header is refused, whatever its value.
    if (head.origin) return error_response("Cross-origin requests are not served", 403);
    if (!head.host || !names_service(*head.host, guard.authority)) {
        return error_response("Request host does not name this service", 403);
    }
    // /version needs no secret, but it has already passed the framing, origin and host checks.
    if (head.method == "GET" && head.target == "/version") return std::nullopt;
    const std::string expected = "Bearer " + guard.secret;
    // CRYPTO_memcmp reads expected.size() bytes from both sides, so the sizes must be equal before
    // it is called. Its running time does not depend on where the bytes differ.
    const bool matches = head.authorization && head.authorization->size() == expected.size() &&
                         CRYPTO_memcmp(head.authorization->data(), expected.data(), expected.size()) == 0;
    // With an empty secret the expected text would be just "Bearer ", which a client could send,
    // so an unset secret refuses everything that gets this far.
    if (!matches || guard.secret.empty()) return error_response("Missing or wrong service secret", 401);
    return std::nullopt;
}

}  // namespace dorvel::service
