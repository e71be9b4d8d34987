#include "remote_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "dorvel/platform/system.hpp"

namespace dorvel::assets {

namespace {

struct Transfer {
    RemoteAnswer answer;
    std::size_t body_limit = 0;
};

std::string_view header_value(std::string_view line) {
    auto colon = line.find(':');
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

bool header_named(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Each response of a redirect chain starts with its status line; only the
    // final response's validators count.
    if (line.starts_with("HTTP/")) {
        t->answer.etag.reset();
        t->answer.last_modified.reset();
        t->answer.content_type.reset();
    } else if (header_named(line, "etag")) {
        t->answer.etag = std::string(header_value(line));
    } else if (header_named(line, "last-modified")) {
        t->answer.last_modified = std::string(header_value(line));
    } else if (header_named(line, "content-type")) {
        t->answer.content_type = std::string(header_value(line));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::size_t room = t->body_limit - t->answer.body.size();
    if (n > room) {
        t->answer.body.append(data, room);
        t->answer.body_over_limit = true;
        return 0;  // stops the transfer
    }
    t->answer.body.append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<RemoteAnswer> remote_get(const tools::HttpAgent& agent, const std::string& url,
                                const std::vector<std::string>& headers, const std::string& user_agent,
                                std::size_t body_limit) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error("cannot start an HTTP client");
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& h : headers) {
        curl_slist* grown = curl_slist_append(list.get(), h.c_str());
        if (!grown) return Error("cannot start an HTTP client");
        list.release();
        list.reset(grown);
    }
    Transfer t;
    t.body_limit = body_limit;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(agent.timeout_seconds));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(agent.connect_timeout_seconds));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // The agent decides the proxy; an empty one keeps the client from
    // reading the proxy variables itself.
    curl_easy_setopt(c, CURLOPT_PROXY, agent.proxy ? agent.proxy->c_str() : "");
    if (auto ca = platform::env_text("DORVEL_CA_BUNDLE"); ca && !ca->empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
        curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, ca->c_str());
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.answer.status);
    char* final_url = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) t.answer.final_url = final_url;
    else t.answer.final_url = url;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.answer.body_over_limit)) return std::move(t.answer);
    std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return Error(detail);
}

}  // namespace dorvel::assets
