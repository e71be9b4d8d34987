// The one HTTP client of the program: every request (release metadata and
// downloads, the update check, remote citation assets, the project HTML
// service) goes through `http_request`, so they all follow one policy:
// only the proxy the caller's agent names is used (the client's own reading
// of the proxy variables and of NO_PROXY is off); a proxy's user and
// password go to the client apart from its address and never reach a
// message; redirects are limited to http and https; extra trusted
// certificates are the agent's. An agent for the loopback service
// adds its own limits: plain http, no proxy, no redirect, and no connection
// to any address that is not a loopback address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::tools {

// How one request travels.
struct HttpAgent {
    // Connection, redirects and the whole body together.
    std::chrono::milliseconds timeout{0};
    // The connection alone; zero leaves it to the overall time-out.
    std::chrono::milliseconds connect_timeout{0};
    // The proxy URL handed to the client; none: a direct connection.
    std::optional<std::string> proxy;
    // A file of extra trusted certificates for https (the caller's
    // DORVEL_CA_BUNDLE), for the server and for a proxy.
    std::optional<std::string> ca_bundle;
    // Plain http to loopback addresses only, without proxy or redirects: the
    // project service's client, which carries the service's secret.
    bool loopback_only = false;
};

// An agent for the project service on this computer.
HttpAgent loopback_agent(std::chrono::milliseconds timeout);

struct HttpRequest {
    std::string url;
    // "GET", or "POST" with `body`.
    std::string method = "GET";
    std::optional<std::string> body;
    // Extra request headers, "Name: value".
    std::vector<std::string> headers;
    std::string user_agent = "dorvel";
    // False: a status of 400 or above is a Request failure and its body is
    // not read. True: every status is an answer (the service's error bodies
    // say what went wrong).
    bool error_status_is_answer = false;
};

// One end of a connection, as the client saw it.
struct HttpEndpoint {
    std::string address;  // numeric, without brackets
    std::uint16_t port = 0;
};

// What the final answer of a request (after redirects) said before its body.
struct HttpResponseHead {
    long status = 0;
    // Names in lower case, in their order; only the final answer's.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string final_url;
    // The connection the answer came on: the server's end and ours.
    HttpEndpoint server, client;

    std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Why a request failed, so callers can word their own messages.
struct HttpFailure {
    // Request: nothing usable came (refused, timed out, a status of 400 or
    // above); Body: the body broke off while it streamed; Truncated: it
    // ended before its Content-Length.
    enum class Kind { Request, Body, Truncated } kind = Kind::Request;
    Error error;
    bool timed_out = false;
};

struct HttpResult {
    HttpResponseHead head;
    std::optional<HttpFailure> failure;
};

// Receives the body in pieces as it arrives; false stops reading (the
// request then ends without a failure).
using HttpBodySink = std::function<bool(std::string_view chunk, const HttpResponseHead& head)>;

// One request. A response whose Content-Length is not a number is taken
// as one without a length (a GET is sent once more with the header left
// unread: the client refuses such a response before its body).
HttpResult http_request(const HttpAgent& agent, const HttpRequest& request, const HttpBodySink& on_body);

// One request whose body is kept in memory, at most `body_limit` bytes;
// `over_limit` tells that more came and reading stopped there.
struct HttpAnswer {
    HttpResponseHead head;
    std::string body;
    bool over_limit = false;
    std::optional<HttpFailure> failure;
};
HttpAnswer http_request_body(const HttpAgent& agent, const HttpRequest& request, std::size_t body_limit);

// A proxy URL as it may be shown: the password of its user part, if any,
// replaced by "****" ("http://user:****@host:3128").
std::string masked_proxy_url(std::string_view proxy_url);

// Whether a numeric address is a loopback one: 127.0.0.0/8, ::1, or an
// IPv4 loopback address mapped into IPv6.
bool is_loopback_address(std::string_view numeric_address);

}  // namespace dorvel::tools
