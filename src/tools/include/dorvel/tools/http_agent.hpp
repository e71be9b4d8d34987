// The HTTP agent of the managed tools and the update check: the overall
// and connect time-outs, and for https addresses a proxy chosen by our own
// discovery in the caller's environment (ToolSettings). Requests go through
// http_client.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"
#include "dorvel/tools/http_client.hpp"
#include "dorvel/tools/tool_settings.hpp"

namespace dorvel::tools {

// Builds the agent for one request: an https address goes through the
// settings' proxy, and every one trusts their extra certificates. The only
// error is a proxy text the client refuses: "Invalid download proxy" with
// the reason as its cause.
Result<HttpAgent> http_agent(const ToolSettings& settings, std::uint64_t timeout_seconds, std::string_view url);

// "http://" + text, unless the text already holds "://".
std::string normalize_proxy_url(std::string_view text);

// The proxy named by a Windows "ProxyServer" value: a per-protocol list
// ("http=h1:80;https=h2:8443") gives its https entry, else its http entry;
// a plain value is the proxy itself.
std::optional<std::string> proxy_from_proxy_server_value(std::string_view value);

// Turns a proxy text into the URL given to the client: scheme http (the
// default), socks4, socks4a, socks5 or socks (SOCKS5); an optional user and
// password; the host and a port (80 for http, 1080 for SOCKS when missing or
// not a number). Any other scheme, https included, is refused.
Result<std::string> client_proxy_url(std::string_view proxy_text);

// One GET whose body (at most 16 MiB) is parsed as JSON. Errors: "Could not
// fetch release metadata from {}" with the client's error as its cause,
// "Invalid release metadata JSON" with the parser's.
Result<core::MetadataValue> fetch_json(const ToolSettings& settings, const std::string& url,
                                       std::uint64_t timeout_seconds);

}  // namespace dorvel::tools
