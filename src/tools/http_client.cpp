#include "dorvel/tools/http_client.hpp"
#include "dorvel/platform/ascii.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

namespace dorvel::tools {

namespace {

// Headers kept of one answer: a hostile server cannot grow the list without
// bound.
constexpr std::size_t kMaxHeaders = 256;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    const HttpBodySink* on_body = nullptr;
    HttpResponseHead head;
    bool stopped = false;
    bool delivered_body = false;
    bool ends_known = false;
    CURL* curl = nullptr;
    // The address a loopback-only agent refused to connect to.
    std::optional<std::string> refused_address;
};

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
        v.remove_suffix(1);
    }
    return v;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A status line starts the headers of the next answer (a redirect, or
    // after an interim one): only the final answer's headers count.
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear();
        return line.size();
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && t->head.headers.size() < kMaxHeaders) {
        t->head.headers.emplace_back(platform::ascii_lower(line.substr(0, colon)),
                                     std::string(trimmed(line.substr(colon + 1))));
    }
    return line.size();
}

// The two ends of the connection, read while it is still open.
void note_ends(Transfer& t) {
    if (t.ends_known) return;
    t.ends_known = true;
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(t.curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) t.head.server.address = ip;
    if (curl_easy_getinfo(t.curl, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
        t.head.server.port = static_cast<std::uint16_t>(port);
    }
    if (curl_easy_getinfo(t.curl, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip) t.head.client.address = ip;
    if (curl_easy_getinfo(t.curl, CURLINFO_LOCAL_PORT, &port) == CURLE_OK) {
        t.head.client.port = static_cast<std::uint16_t>(port);
    }
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->delivered_body = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->head.status = status;
    note_ends(*t);
    if (!(*t->on_body)(std::string_view(data, size * count), t->head)) {
        t->stopped = true;
        return 0;  // makes the client stop with a write error we recognise
    }
    return size * count;
}

bool loopback_sockaddr(const curl_sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return false;
    } else if (address.family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return false;
    } else {
        return false;
    }
    return is_loopback_address(text);
}

// The connection a loopback-only agent opens: refused for any other
// address, so that nothing it sends (the service's secret above all) can
// leave this computer, whatever the host name resolves to.
curl_socket_t open_loopback_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || !loopback_sockaddr(*address)) {
        char text[INET6_ADDRSTRLEN] = "?";
        if (address->family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
        } else if (address->family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
        }
        t->refused_address = text;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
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

struct Options {
    const HttpAgent& agent;
    const HttpRequest& request;
    const ProxyParts& proxy;
    curl_slist* headers;
    bool ignore_content_length;
};

void set_options(CURL* c, const Options& o, Transfer& t, char* error_buffer) {
    const HttpAgent& agent = o.agent;
    curl_easy_setopt(c, CURLOPT_URL, o.request.url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, o.headers);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.timeout.count()));
    if (agent.connect_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
    }
    // An empty proxy switches off the client's own reading of the proxy
    // variables, and an empty exception list its reading of NO_PROXY and
    // no_proxy: only the agent decides, for every host.
    curl_easy_setopt(c, CURLOPT_PROXY, o.proxy.address.c_str());
    if (o.proxy.user) curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, o.proxy.user->c_str());
    if (o.proxy.password) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, o.proxy.password->c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (agent.loopback_only) {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    } else {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        if (agent.ca_bundle && !agent.ca_bundle->empty()) {
            curl_easy_setopt(c, CURLOPT_CAINFO, agent.ca_bundle->c_str());
            curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, agent.ca_bundle->c_str());
        }
    }
    if (!o.request.error_status_is_answer) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    if (o.request.body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.request.body->size()));
    }
    if (o.request.method != "GET" && o.request.method != "POST") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, o.request.method.c_str());
    }
    if (o.ignore_content_length) curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
}

HttpFailure failure_of(CURLcode code, const char* error_buffer, const Transfer& t, const HttpAgent& agent,
                       const ProxyParts& proxy) {
    std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (t.refused_address) {
        detail = "refused to connect to " + *t.refused_address +
                 ": the project service is only reached on a loopback address";
    }
    if (agent.proxy) {
        if (proxy.password) detail = without_secret(std::move(detail), *proxy.password);
        detail += " (through the proxy " + masked_proxy_url(*agent.proxy) + ")";
    }
    HttpFailure failure{t.delivered_body ? HttpFailure::Kind::Body : HttpFailure::Kind::Request, Error(detail),
                        code == CURLE_OPERATION_TIMEDOUT};
    // The connection closed before the announced length arrived.
    if (code == CURLE_PARTIAL_FILE) failure.kind = HttpFailure::Kind::Truncated;
    return failure;
}

// One transfer. `weird_reply` tells that the client refused the answer
// before any of its body arrived (a Content-Length that is not a number).
HttpResult perform(const HttpAgent& agent, const HttpRequest& request, const HttpBodySink& on_body,
                   bool ignore_content_length, bool& weird_reply) {
    weird_reply = false;
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    bool listed = true;
    for (const std::string& line : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) {
            listed = false;
            break;
        }
        (void)headers.release();  // the grown list holds the old one
        headers.reset(grown);
    }
    if (!curl || !listed) {
        result.failure = HttpFailure{HttpFailure::Kind::Request, Error("cannot start an HTTP client")};
        return result;
    }
    Transfer transfer;
    transfer.on_body = &on_body;
    transfer.curl = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const ProxyParts proxy = proxy_parts(agent.proxy && !agent.loopback_only ? *agent.proxy : std::string());
    set_options(curl.get(), Options{agent, request, proxy, headers.get(), ignore_content_length}, transfer,
                error_buffer);

    const CURLcode code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &transfer.head.status);
    note_ends(transfer);
    char* final_url = nullptr;
    transfer.head.final_url = curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url
                                  ? std::string(final_url)
                                  : request.url;
    result.head = std::move(transfer.head);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped)) return result;
    weird_reply = code == CURLE_WEIRD_SERVER_REPLY && !transfer.delivered_body;
    result.failure = failure_of(code, error_buffer, transfer, agent, proxy);
    return result;
}

}  // namespace

HttpAgent loopback_agent(std::chrono::milliseconds timeout) {
    HttpAgent agent;
    agent.timeout = timeout;
    agent.loopback_only = true;
    return agent;
}

std::optional<std::string_view> HttpResponseHead::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

HttpResult http_request(const HttpAgent& agent, const HttpRequest& request, const HttpBodySink& on_body) {
    global_init();
    bool weird_reply = false;
    HttpResult first = perform(agent, request, on_body, false, weird_reply);
    // The client refuses a response whose Content-Length is not a number
    // before any of its body arrives. Such a length only means there is
    // nothing to check the body against, so a GET is sent once more with
    // the header left unread; another method is never sent twice.
    if (!weird_reply || request.method != "GET") return first;
    return perform(agent, request, on_body, true, weird_reply);
}

HttpAnswer http_request_body(const HttpAgent& agent, const HttpRequest& request, std::size_t body_limit) {
    HttpAnswer answer;
    HttpResult result = http_request(agent, request, [&](std::string_view chunk, const HttpResponseHead&) {
        const std::size_t room = body_limit - answer.body.size();
        if (chunk.size() > room) {
            answer.body.append(chunk.substr(0, room));
            answer.over_limit = true;
            return false;
        }
        answer.body.append(chunk);
        return true;
    });
    answer.head = std::move(result.head);
    answer.failure = std::move(result.failure);
    return answer;
}

std::string masked_proxy_url(std::string_view proxy_url) {
    const std::size_t sep = proxy_url.find("://");
    const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    const std::size_t at = proxy_url.rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(proxy_url);
    const std::size_t colon = proxy_url.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::string(proxy_url);
    return std::string(proxy_url.substr(0, colon + 1)) + "****" + std::string(proxy_url.substr(at));
}

bool is_loopback_address(std::string_view numeric_address) {
    const std::string text(numeric_address);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace dorvel::tools
