// The HTTP agent of the managed tools and the update check: time-outs,
// redirects limited to http and https (at most five), and for https addresses
// a proxy chosen by our own discovery from the environment. The client's own
// proxy lookup is always off.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"

namespace dorvel::tools {

struct HttpAgent {
    std::uint64_t timeout_seconds = 0;          // connection, redirects and the whole body
    std::uint64_t connect_timeout_seconds = 0;  // min(timeout, 30)
    std::optional<std::string> proxy;           // the proxy URL handed to the client
};

// Builds the agent for one request. The only error is a proxy text the
// client refuses: "Invalid download proxy" with the reason as its cause.
Result<HttpAgent> http_agent(std::uint64_t timeout_seconds, std::string_view url);

// "http://" + text, unless the text already holds "://".
std::string normalize_proxy_url(std::string_view text);

// HTTPS_PROXY, then https_proxy (set, valid UTF-8, not empty), then the
// system's proxy settings (none on this platform).
std::optional<std::string> discover_https_proxy();

// The proxy named by a Windows "ProxyServer" value: a per-protocol list
// ("http=h1:80;https=h2:8443") gives its https entry, else its http entry;
// a plain value is the proxy itself.
std::optional<std::string> proxy_from_proxy_server_value(std::string_view value);

// Turns a proxy text into the URL given to the client: scheme http (the
// default), socks4, socks4a, socks5 or socks (SOCKS5); an optional user and
// password; the host and a port (80 for http, 1080 for SOCKS when missing or
// not a number). Any other scheme, https included, is refused.
Result<std::string> client_proxy_url(std::string_view proxy_text);

// A proxy URL as it may be shown: the password of its user part, if any,
// replaced by "****" ("http://user:****@host:3128").
std::string masked_proxy_url(std::string_view proxy_url);

// Response details handed to a streaming GET.
struct HttpResponseHead {
    long status = 0;
    std::optional<std::string> content_length;  // the raw header value of the final response
};

// Reasons a GET can fail, so callers can word their own messages.
struct HttpFailure {
    enum class Kind { Request, Body, Truncated } kind = Kind::Request;
    Error error;
};

// One GET with the agent and the User-Agent "dorvel". `on_body` receives the
// body in pieces as it arrives and returns false to stop reading (the GET
// then ends without error). Transport failures, time-outs and statuses of
// 400 and above come back as a Request failure; a failure while the body
// streams as a Body failure; a body that ends before its Content-Length as
// Truncated. The proxy's user and password go to the client apart from its
// address, and a failure through a proxy names it with the password masked,
// so no message ever shows the password.
struct HttpGetResult {
    HttpResponseHead head;
    std::optional<HttpFailure> failure;
};
HttpGetResult http_get(const HttpAgent& agent, const std::string& url,
                       const std::function<bool(std::string_view chunk, const HttpResponseHead& head)>& on_body);

// One GET whose body (at most 16 MiB) is parsed as JSON. Errors: "Could not
// fetch release metadata from {}" with the client's error as its cause,
// "Invalid release metadata JSON" with the parser's.
Result<core::MetadataValue> fetch_json(const std::string& url, std::uint64_t timeout_seconds);

// Base addresses of the release metadata and the package index. They are
// settings (DORVEL_RELEASES_URL, DORVEL_PACKAGE_INDEX_URL) so that tests and
// mirrors can point them elsewhere; DORVEL_CA_BUNDLE names extra trusted
// certificates for https.
std::string releases_base_url();
std::string package_index_base_url();

}  // namespace dorvel::tools
