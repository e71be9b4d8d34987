#include "dorvel/tools/tool_settings.hpp"

#include "dorvel/core/number_text.hpp"

namespace dorvel::tools {

namespace {

std::optional<std::string> non_empty(const platform::Environment& env, std::string_view name) {
    auto value = env.text(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
}

}  // namespace

ToolSettings tool_settings(const platform::Environment& env, ToolSinks sinks) {
    ToolSettings settings;
    settings.https_proxy = discover_https_proxy(env);
    if (auto url = non_empty(env, "DORVEL_RELEASES_URL")) settings.releases_url = std::move(*url);
    if (auto url = non_empty(env, "DORVEL_PACKAGE_INDEX_URL")) settings.package_index_url = std::move(*url);
    settings.ca_bundle = extra_certificates(env);
    settings.version_probe_seconds = version_probe_seconds(env);
    settings.progress = std::move(sinks.progress);
    settings.status = std::move(sinks.status);
    settings.env = env;
    return settings;
}

void report_status(const ToolSettings& settings, const std::string& line) {
    if (settings.status) settings.status(line);
}

std::optional<std::string> discover_https_proxy(const platform::Environment& env) {
    if (auto v = non_empty(env, "HTTPS_PROXY")) return v;
    if (auto v = non_empty(env, "https_proxy")) return v;
    // The per-user proxy settings of Windows are read through its registry
    // tool; there is no such store here, so the lookup finds nothing.
    return std::nullopt;
}

std::optional<std::string> extra_certificates(const platform::Environment& env) {
    return non_empty(env, "DORVEL_CA_BUNDLE");
}

std::uint64_t version_probe_seconds(const platform::Environment& env) {
    constexpr std::uint64_t kLongest = 86400;
    if (auto text = env.text("DORVEL_VERSION_PROBE_SECONDS")) {
        auto seconds = core::parse_decimal_u64(*text, kLongest);
        if (seconds.ok() && *seconds > 0) return *seconds;
    }
    return kVersionProbeSeconds;
}

}  // namespace dorvel::tools
