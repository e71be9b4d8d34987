#include "dorvel/tools/http_agent.hpp"

#include <algorithm>
#include <charconv>

#include "dorvel/core/json.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::tools {

namespace {

constexpr std::size_t kJsonBodyCap = 16u * 1024u * 1024u;

bool is_decimal(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string normalize_proxy_url(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return std::string(text);
    return "http://" + std::string(text);
}

std::optional<std::string> proxy_from_proxy_server_value(std::string_view value) {
    if (value.find('=') != std::string_view::npos) {
        for (std::string_view prefix : {std::string_view("https="), std::string_view("http=")}) {
            std::size_t start = 0;
            while (start <= value.size()) {
                std::size_t end = value.find(';', start);
                if (end == std::string_view::npos) end = value.size();
                std::string_view piece = core::trim_unicode(value.substr(start, end - start));
                if (piece.starts_with(prefix)) return normalize_proxy_url(piece.substr(prefix.size()));
                start = end + 1;
            }
        }
        return std::nullopt;
    }
    return normalize_proxy_url(value);
}

Result<std::string> client_proxy_url(std::string_view text) {
    std::string scheme = "http";
    std::string_view rest = text;
    if (auto sep = text.find("://"); sep != std::string_view::npos) {
        scheme = std::string(text.substr(0, sep));
        rest = text.substr(sep + 3);
    }
    std::string client_scheme;
    std::string default_port;
    if (scheme == "http") {
        client_scheme = "http";
        default_port = "80";
    } else if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5") {
        client_scheme = scheme;
        default_port = "1080";
    } else if (scheme == "socks") {
        client_scheme = "socks5";
        default_port = "1080";
    } else {
        return Error("unsupported proxy scheme \"" + scheme + "\"");
    }
    // Only the authority counts; a path after it is ignored.
    rest = rest.substr(0, rest.find('/'));
    std::string userinfo;
    if (auto at = rest.rfind('@'); at != std::string_view::npos) {
        userinfo = std::string(rest.substr(0, at + 1));
        rest = rest.substr(at + 1);
    }
    std::string_view host = rest;
    std::string port = default_port;
    std::size_t colon = std::string_view::npos;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') colon = close + 1;
        host = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
    } else {
        colon = rest.rfind(':');
        if (colon != std::string_view::npos) host = rest.substr(0, colon);
    }
    if (colon != std::string_view::npos && is_decimal(rest.substr(colon + 1)))
        port = std::string(rest.substr(colon + 1));
    if (host.empty()) return Error("proxy address has no host");
    return client_scheme + "://" + userinfo + std::string(host) + ":" + port;
}

Result<HttpAgent> http_agent(const ToolSettings& settings, std::uint64_t timeout_seconds, std::string_view url) {
    HttpAgent agent;
    agent.timeout = std::chrono::seconds(timeout_seconds);
    agent.connect_timeout = std::chrono::seconds(std::min<std::uint64_t>(timeout_seconds, 30));
    agent.ca_bundle = settings.ca_bundle;
    if (url.size() >= 8 && url.substr(0, 8) == "https://") {
        if (settings.https_proxy) {
            std::string text = *settings.https_proxy;
            while (!text.empty() && text.back() == '/') text.pop_back();
            auto client = client_proxy_url(text);
            if (!client) return Error("Invalid download proxy").caused_by(client.error());
            agent.proxy = *client;
        }
    }
    return agent;
}

Result<core::MetadataValue> fetch_json(const ToolSettings& settings, const std::string& url,
                                       std::uint64_t timeout_seconds) {
    DORVEL_TRY(agent, http_agent(settings, timeout_seconds, url));
    // Bytes beyond the cap are not read; a body cut there fails to parse.
    HttpAnswer got = http_request_body(agent, HttpRequest{.url = url}, kJsonBodyCap);
    if (got.failure) {
        if (got.failure->kind != HttpFailure::Kind::Request) return std::move(got.failure->error);
        return Error("Could not fetch release metadata from " + url).caused_by(got.failure->error);
    }
    auto value = core::read_json(got.body);
    if (!value) return Error("Invalid release metadata JSON").caused_by(value.error());
    return std::move(*value);
}

}  // namespace dorvel::tools
