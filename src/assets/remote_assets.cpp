#include "dorvel/assets/remote_assets.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "csl_scan.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/tools/http_client.hpp"
#include "dorvel/tools/tool_settings.hpp"

namespace dorvel::assets {

namespace {

using core::MetadataObject;
using core::MetadataValue;

constexpr std::string_view kRecordName = "metadata.json";
constexpr std::string_view kFallbackName = "citation-asset";

// A name that stays inside the entry directory: not empty, not "." or "..",
// without a separator of either system.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

std::string_view bare_kind(std::string_view kind) {
    while (!kind.empty() && kind.front() == '-') kind.remove_prefix(1);
    return kind;
}

std::optional<tools::HttpAgent> environment_proxy_agent(const platform::Environment& env) {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        auto value = env.text(name);
        if (!value || value->empty()) continue;
        std::string text = tools::normalize_proxy_url(*value);
        while (!text.empty() && text.back() == '/') text.pop_back();
        auto client = tools::client_proxy_url(text);
        if (!client) continue;  // not a usable proxy address: the next variable decides
        tools::HttpAgent agent;
        agent.proxy = *client;
        return agent;
    }
    return std::nullopt;
}

MetadataObject read_record(const fs::path& file) {
    auto bytes = core::read_file_bytes(file, core::FileKinds::RegularOnly);
    if (!bytes) return {};
    auto value = core::read_json(*bytes);
    if (!value || !value->is_object()) return {};
    return *value->as_object();
}

MetadataValue time_value(double seconds) {
    if (!std::isfinite(seconds)) return MetadataValue(nullptr);
    return MetadataValue(seconds);
}

MetadataValue optional_text(std::optional<std::string_view> text) {
    return text ? MetadataValue(*text) : MetadataValue(nullptr);
}

Status save_record(const fs::path& entry_dir, const MetadataObject& record) {
    auto written = core::write_file_atomically(entry_dir / kRecordName, core::write_json(MetadataValue(record)));
    if (!written) return Error("Could not save remote citation validators").caused_by(written.error());
    return {};
}

// The check of a downloaded body by kind; the error's message is the reason
// the warning or the failure shows.
Status check_body(std::string_view kind, std::string_view url, const std::string& body) {
    if (kind == "csl" || kind == "citation-style") {
        if (!platform::is_valid_utf8(body)) return Error("stream did not contain valid UTF-8");
        DORVEL_TRY(scan, scan_csl(body));
        if (!scan.is_csl_style()) return Error("Remote CSL is not a CSL style: " + std::string(url));
    } else if (kind == "citation-abbreviations") {
        DORVEL_TRY(parsed, core::read_json(body));
        (void)parsed;
    }
    return {};
}

std::string bibliography_extension(std::optional<std::string_view> content_type) {
    const std::string_view type = content_type.value_or("");
    if (type.find("json") != std::string::npos) return "json";
    if (type.find("yaml") != std::string::npos) return "yaml";
    if (type.find("ris") != std::string::npos) return "ris";
    return "bib";
}

}  // namespace

std::string remote_default_file_name(std::string_view url) {
    std::string_view head = url.substr(0, url.find('?'));
    auto slash = head.rfind('/');
    std::string_view last = slash == std::string_view::npos ? head : head.substr(slash + 1);
    if (!is_plain_file_name(last)) return std::string(kFallbackName);
    return std::string(last);
}

bool is_loopback_url(std::string_view url) {
    std::string_view rest;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        rest = url.substr(scheme + 3);
        rest = rest.substr(0, rest.find("://"));
    }
    std::string_view authority = rest.substr(0, rest.find('/'));
    return authority == "localhost" || authority == "127.0.0.1" || authority.starts_with("localhost:") ||
           authority.starts_with("127.0.0.1:") || authority.starts_with("[::1]");
}

RemoteAssetFetcher new_remote_asset_fetcher(const RemoteAccess& access) {
    const platform::Environment& env = access.env;
    RemoteAssetFetcher fetcher;
    fetcher.remote_dir = access.remote_dir;
    fetcher.warn = access.warn;
    fetcher.now = access.now;
    fetcher.remote_agent = environment_proxy_agent(env).value_or(tools::HttpAgent{});
    for (tools::HttpAgent* agent : {&fetcher.remote_agent, &fetcher.loopback_agent}) {
        agent->timeout = std::chrono::seconds(kRemoteTimeoutSeconds);
        agent->connect_timeout = std::chrono::seconds(kRemoteTimeoutSeconds);
        agent->ca_bundle = tools::extra_certificates(env);
    }
    return fetcher;
}

Result<fs::path> fetch_remote_citation_asset(const RemoteAssetFetcher& fetcher, std::string_view url_text,
                                             std::string_view kind_text) {
    const std::string url(url_text);
    const fs::path entry_dir = fetcher.remote_dir / core::sha256_hex(url);
    MetadataObject record = read_record(entry_dir / kRecordName);

    std::string name = remote_default_file_name(url);
    const MetadataValue* recorded_url = record.find("url");
    const MetadataValue* recorded_name = record.find("filename");
    if (recorded_url && recorded_url->as_string() && *recorded_url->as_string() == url && recorded_name &&
        recorded_name->as_string() && is_plain_file_name(*recorded_name->as_string())) {
        name = *recorded_name->as_string();
    }
    const std::string kind(bare_kind(kind_text));
    if ((kind == "csl" || kind == "citation-style") && !name.ends_with(".csl") && !name.ends_with(".xml")) {
        name += ".csl";
    } else if (kind == "citation-abbreviations" && !name.ends_with(".json")) {
        name += ".json";
    }
    fs::path asset = entry_dir / name;

    const double now = fetcher.now();
    const MetadataValue* checked = record.find("checked_at");
    const double validated = checked && checked->is_number() ? *checked->as_f64() : 0.0;
    bool have_copy = core::regular_file_exists(asset);
    if (have_copy && now - validated >= 0 && now - validated < kRemoteFreshSeconds) return asset;

    const tools::HttpAgent& agent = is_loopback_url(url) ? fetcher.loopback_agent : fetcher.remote_agent;
    std::vector<std::string> headers;
    if (have_copy) {
        if (auto* etag = record.find("etag"); etag && etag->as_string())
            headers.push_back("If-None-Match: " + *etag->as_string());
        if (auto* modified = record.find("last_modified"); modified && modified->as_string())
            headers.push_back("If-Modified-Since: " + *modified->as_string());
    }

    // Every failure from the request on: the copy, when there is one, is used
    // and revalidated again shortly; without one the call fails.
    auto failed = [&](const Error& reason) -> Result<fs::path> {
        if (!core::regular_file_exists(asset)) {
            return Error("Could not cache remote " + kind + ": " + url + ": " + reason.message());
        }
        fetcher.warn("[WARN] Remote validation failed; using cached " + kind + ": " + url + ": " + reason.message());
        record.insert("checked_at", time_value(now - kRemoteRetryBackdate));
        DORVEL_TRY_STATUS(save_record(entry_dir, record));
        return asset;
    };

    const tools::HttpAnswer answer = tools::http_request_body(
        agent, tools::HttpRequest{.url = url, .headers = headers, .user_agent = std::string(kRemoteUserAgent)},
        kRemoteBodyLimit);
    if (answer.failure) return failed(answer.failure->error);
    if (answer.head.status == 304 && have_copy) {
        record.insert("checked_at", time_value(now));
        DORVEL_TRY_STATUS(save_record(entry_dir, record));
        return asset;
    }
    if (answer.over_limit) return failed(Error("Remote citation asset exceeds 32 MiB: " + url));
    if (auto checked_body = check_body(kind, url, answer.body); !checked_body) return failed(checked_body.error());
    if (kind == "bibliography" && !asset.has_extension()) {
        asset += "." + bibliography_extension(answer.head.header("content-type"));
    }
    if (auto written = core::write_file_atomically(asset, answer.body); !written) return failed(written.error());

    MetadataObject fresh;
    fresh.insert("url", MetadataValue(url));
    fresh.insert("filename", MetadataValue(asset.filename().string()));
    fresh.insert("checked_at", time_value(now));
    fresh.insert("etag", optional_text(answer.head.header("etag")));
    fresh.insert("last_modified", optional_text(answer.head.header("last-modified")));
    fresh.insert("resolved_url", MetadataValue(answer.head.final_url));
    record = std::move(fresh);
    DORVEL_TRY_STATUS(save_record(entry_dir, record));
    return asset;
}

}  // namespace dorvel::assets
