#include "dorvel/tools/http_agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "dorvel/core/json.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/system.hpp"

namespace dorvel::tools {

namespace {

constexpr std::size_t kJsonBodyCap = 16u * 1024u * 1024u;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env_proxy(const char* name) {
    auto value = platform::env_text(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
}

bool is_decimal(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Transfer {
    const std::function<bool(std::string_view, const HttpResponseHead&)>* on_body = nullptr;
    HttpResponseHead head;
    bool stopped = false;
    bool delivered_body = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A new status line starts the headers of the next response of a
    // redirect chain: only the final response's headers count.
    if (line.starts_with("HTTP/")) t->head.content_length.reset();
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "content-length") {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            t->head.content_length = std::string(value);
        }
    }
    return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->delivered_body = true;
    if (!(*t->on_body)(std::string_view(data, size * count), t->head)) {
        t->stopped = true;
        return 0;  // makes the client stop with a write error we recognise
    }
    return size * count;
}

// A proxy URL taken apart: the client gets the address without the user
// part, and the user and password (percent-decoded) on their own, so that
// neither its messages nor its parsing see them; a password holding "@" or
// ":" then works as well.
struct ProxyParts {
    std::string address;
    std::optional<std::string> user, password;
};

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

ProxyParts proxy_parts(std::string_view url) {
    ProxyParts parts;
    const std::size_t sep = url.find("://");
    const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    const std::size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < start) {
        parts.address = std::string(url);
        return parts;
    }
    std::string_view userinfo = url.substr(start, at - start);
    parts.address = std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
    const std::size_t colon = userinfo.find(':');
    parts.user = percent_decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = percent_decoded(userinfo.substr(colon + 1));
    return parts;
}

// `text` with every occurrence of `secret` replaced by "****".
std::string without_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4)) {
        text.replace(at, secret.size(), "****");
    }
    return text;
}

}  // namespace

std::string masked_proxy_url(std::string_view proxy_url) {
    const std::size_t sep = proxy_url.find("://");
    const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    const std::size_t at = proxy_url.rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(proxy_url);
    const std::size_t colon = proxy_url.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::string(proxy_url);
    return std::string(proxy_url.substr(0, colon + 1)) + "****" + std::string(proxy_url.substr(at));
}

std::string normalize_proxy_url(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return std::string(text);
    return "http://" + std::string(text);
}

std::optional<std::string> discover_https_proxy() {
    if (auto v = env_proxy("HTTPS_PROXY")) return v;
    if (auto v = env_proxy("https_proxy")) return v;
    // The per-user proxy settings of Windows are read through its registry
    // tool; there is no such store here, so the lookup finds nothing.
    return std::nullopt;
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
    if (colon != std::string_view::npos && is_decimal(rest.substr(colon + 1))) port = std::string(rest.substr(colon + 1));
    if (host.empty()) return Error("proxy address has no host");
    return client_scheme + "://" + userinfo + std::string(host) + ":" + port;
}

Result<HttpAgent> http_agent(std::uint64_t timeout_seconds, std::string_view url) {
    HttpAgent agent;
    agent.timeout_seconds = timeout_seconds;
    agent.connect_timeout_seconds = std::min<std::uint64_t>(timeout_seconds, 30);
    if (url.size() >= 8 && url.substr(0, 8) == "https://") {
        if (auto proxy = discover_https_proxy()) {
            std::string text = *proxy;
            while (!text.empty() && text.back() == '/') text.pop_back();
            auto client = client_proxy_url(text);
            if (!client) return Error("Invalid download proxy").caused_by(client.error());
            agent.proxy = *client;
        }
    }
    return agent;
}

namespace {

// One transfer. With `ignore_content_length` the client does not read the
// Content-Length header at all: the body then ends where the connection (or
// the chunked encoding) ends it.
HttpGetResult perform_get(const HttpAgent& agent, const std::string& url,
                          const std::function<bool(std::string_view, const HttpResponseHead&)>& on_body,
                          bool ignore_content_length, bool& weird_reply) {
    weird_reply = false;
    HttpGetResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.failure = HttpFailure{HttpFailure::Kind::Request, Error("cannot start an HTTP client")};
        return result;
    }
    Transfer transfer;
    transfer.on_body = &on_body;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "dorvel");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(agent.timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(agent.connect_timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // An empty proxy switches off the client's own reading of the proxy
    // variables, and an empty exception list its reading of NO_PROXY and
    // no_proxy: only our discovery decides, for every host.
    const ProxyParts proxy = proxy_parts(agent.proxy ? *agent.proxy : std::string());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.address.c_str());
    if (proxy.user) curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user->c_str());
    if (proxy.password) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password->c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (ignore_content_length) curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    auto ca_bundle = platform::env_text("DORVEL_CA_BUNDLE");
    if (ca_bundle && !ca_bundle->empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle->c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, ca_bundle->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = status;
    result.head = transfer.head;
    curl_easy_cleanup(curl);

    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped)) return result;
    weird_reply = code == CURLE_WEIRD_SERVER_REPLY && !transfer.delivered_body;
    std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (agent.proxy) {
        if (proxy.password) detail = without_secret(std::move(detail), *proxy.password);
        detail += " (through the proxy " + masked_proxy_url(*agent.proxy) + ")";
    }
    HttpFailure::Kind kind = transfer.delivered_body ? HttpFailure::Kind::Body : HttpFailure::Kind::Request;
    // The connection closed before the announced length arrived.
    if (code == CURLE_PARTIAL_FILE) kind = HttpFailure::Kind::Truncated;
    result.failure = HttpFailure{kind, Error(detail)};
    return result;
}

}  // namespace

HttpGetResult http_get(const HttpAgent& agent, const std::string& url,
                       const std::function<bool(std::string_view, const HttpResponseHead&)>& on_body) {
    global_init();
    bool weird_reply = false;
    HttpGetResult first = perform_get(agent, url, on_body, false, weird_reply);
    if (!weird_reply) return first;
    // The client refuses a response whose Content-Length is not a number
    // before any of its body arrives. Such a length only means there is
    // nothing to check the body against, so the request is sent once more
    // with the header left unread.
    return perform_get(agent, url, on_body, true, weird_reply);
}

Result<core::MetadataValue> fetch_json(const std::string& url, std::uint64_t timeout_seconds) {
    DORVEL_TRY(agent, http_agent(timeout_seconds, url));
    std::string body;
    auto got = http_get(agent, url, [&](std::string_view chunk, const HttpResponseHead&) {
        std::size_t room = kJsonBodyCap - body.size();
        body.append(chunk.substr(0, room));
        return body.size() < kJsonBodyCap;
    });
    if (got.failure) {
        if (got.failure->kind != HttpFailure::Kind::Request) return std::move(got.failure->error);
        return Error("Could not fetch release metadata from " + url).caused_by(got.failure->error);
    }
    auto value = core::read_json(body);
    if (!value) return Error("Invalid release metadata JSON").caused_by(value.error());
    return std::move(*value);
}

std::string releases_base_url() {
    auto v = platform::env_text("DORVEL_RELEASES_URL");
    return v && !v->empty() ? *v : std::string("https://api.github.com");
}

std::string package_index_base_url() {
    auto v = platform::env_text("DORVEL_PACKAGE_INDEX_URL");
    return v && !v->empty() ? *v : std::string("https://pypi.org");
}

}  // namespace dorvel::tools
