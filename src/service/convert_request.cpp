/*
 * Turns a JSON request into finished HTML in stages that feed one another. The body is validated,
 * its path made canonical and checked against the request roots, the page read, its settings
 * prepared or reused, and its resources resolved into a digest. That digest, with the mode, path
 * and text hash, decides whether a stored page can answer; otherwise the worker converts files in
 * the instance directory and the output is postprocessed. The stages share ServiceState, which
 * carries the resolver, both caches, the counters and last_messages, so conversions must not
 * overlap. A failing step returns at once, before its page could enter the HTML cache.
 */
#include "dorvel/service/convert_request.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "dorvel/assets/filter_bundle.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/engine/worker.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/pipeline/html_build.hpp"
#include "dorvel/pipeline/preparation.hpp"

namespace dorvel::service {

namespace {

using core::MetadataValue;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEmbeddedPrefix = "dorvel-embedded-";
// What is told of one conversion's messages: the first this many lines and
// bytes of what the worker logged for it.
constexpr std::size_t kMaxMessages = 100;
constexpr std::size_t kMaxMessageBytes = 32 * 1024;

// An unreadable size counts as 0, so a log that does not exist before the conversion is later read
// from its beginning.
std::uintmax_t log_size(const fs::path& log) {
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    return ec ? 0 : size;
}

// The lines the worker wrote to its log since `offset`: Pandoc's and the
// filters' messages of this conversion (the worker's own diagnostics left
// out), as the direct road prints them.
std::vector<std::string> logged_messages(const fs::path& log, std::uintmax_t offset) {
    std::vector<std::string> lines;
    auto bytes = core::read_file_bytes(log);
    // A log no longer than the offset, whether nothing was added or it shrank, yields no messages,
    // as does one that cannot be read. The check also keeps substr from throwing on an offset past
    // the end.
    if (!bytes || bytes->size() <= offset) return lines;
    std::string_view text = std::string_view(*bytes).substr(static_cast<std::size_t>(offset));
    // The cap counts from the offset, so the earliest output is kept. The cut may fall inside a
    // line or a multi-byte character, which is why each line passes through utf8_lossy.
    if (text.size() > kMaxMessageBytes) text = text.substr(0, kMaxMessageBytes);
    std::size_t start = 0;
    while (start < text.size() && lines.size() < kMaxMessages) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts; start then moves past the end and the loop
        // stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        // Skipped lines do not count towards kMaxMessages. Trailing blanks are trimmed first, so a
        // line holding only "\r" is dropped as empty too.
        if (line.empty() || line.starts_with("[pandoc-worker]") || line.starts_with("[Pandoc server]")) continue;
        lines.push_back(platform::utf8_lossy(line));
    }
    return lines;
}

// path_text stays as the client wrote it because the reply echoes it. An absent text means the
// manuscript is not supplied inline, and resolve_source_path then requires the path to exist.
struct Request {
    std::string path_text;
    std::optional<std::string> text;
    std::string mode;
};

Result<Request> read_request(const MetadataValue& body) {
    if (!body.is_object()) return Error("Request must be a JSON object");
    // These defaults stand for absent keys, so an empty object asks for an exact conversion of
    // manuscript.md in the project directory.
    Request request{"manuscript.md", std::nullopt, "exact"};
    if (const MetadataValue* path = body.get("path")) {
        if (!path->as_string()) return Error("Source path must be a string");
        request.path_text = *path->as_string();
    }
    // An explicit null text is the same as no text, while an empty string is a supplied, empty
    // manuscript.
    if (const MetadataValue* text = body.get("text"); text && !text->is_null()) {
        if (!text->as_string()) return Error("Source text must be a string");
        request.text = *text->as_string();
    }
    if (const MetadataValue* mode = body.get("mode")) {
        if (!mode->as_string()) return Error("Conversion mode must be a string");
        request.mode = *mode->as_string();
    }
    if (request.mode != "exact" && request.mode != "preview") return Error("Unknown conversion mode: " + request.mode);
    return request;
}

// fs::canonical needs an existing path and resolves symbolic links, so the root check in
// handle_convert_request sees the real location rather than the name in the request.
Result<fs::path> canonical_display(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return core::os_error_at_path(ec, path);
    return fs::path(core::display_path(canonical));
}

// The manuscript: an existing path in its canonical form; a text for a file
// that does not exist yet stands at the canonical parent joined with its name.
Result<fs::path> resolve_source_path(const ServiceState& state, const Request& request) {
    const fs::path named(request.path_text);
    const fs::path joined = named.is_absolute() ? named : state.config.project_dir / named;
    std::error_code ec;
    (void)fs::status(joined, ec);
    if (!ec) return canonical_display(joined);
    // Any error from status leads here, not only absence. With a supplied text the file need not
    // exist, but its parent must, since that is what gets canonicalised.
    if (!request.text) return Error("Markdown file not found: " + core::display_path(joined));
    if (!joined.has_parent_path()) return Error("Source path has no parent");
    // A path ending in a separator, such as "notes/", has an empty filename; joining that to the
    // parent would name the directory instead of a manuscript.
    if (!joined.has_filename()) return Error("Source path has no filename");
    DORVEL_TRY(parent, canonical_display(joined.parent_path()));
    return parent / joined.filename();
}

std::vector<fs::path> conversion_resource_paths(const ServerConfig& config, const fs::path& source) {
    // An explicitly configured resource path is used exactly as given, without the manuscript's
    // own folder in front.
    if (config.metadata_sources && config.metadata_sources->resource_path_explicit) return config.resource_paths;
    std::vector<fs::path> paths{source.parent_path()};
    for (const fs::path& p : config.resource_paths) {
        // Duplicates keep their first position. For /p/ch/a.md with configured paths /p and /p/ch,
        // the list becomes /p/ch, /p.
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    }
    return paths;
}

// Where the configuration says a page's settings come from.
pipeline::PageSources page_sources_of(const ServerConfig& config) {
    pipeline::PageSources sources{.resource_dirs = config.resource_paths, .pandoc_metadata = config.pandoc_metadata};
    if (config.metadata_sources) {
        sources.style_file = config.metadata_sources->style_file;
        sources.project_name = config.metadata_sources->project_name;
    }
    return sources;
}

// The context the service prepares its pages in: its project, runtime,
// host environment and log; no current directory (a service's paths are
// absolute).
pipeline::BuildContext page_context(const ServiceState& state) {
    return {.env = state.env, .project_dir = state.config.project_dir, .resources = state.resources, .warn = state.log};
}

// Every style file that may apply, then the base styles and the reference
// styles the HTML metadata reads: any of them changing changes the
// prepared assets.
std::vector<fs::path> style_inputs(const ServiceState& state, const pipeline::PageReading& reading) {
    std::vector<fs::path> inputs = reading.style_candidates;
    std::ranges::move(pipeline::page_settings_files(state.resources), std::back_inserter(inputs));
    return inputs;
}

// Hashes the front matter but not the prose, so editing body text reuses the prepared settings. An
// input that cannot be read adds only its path; once it appears with content, its bytes change the
// key.
std::string asset_key(ServiceState& state, std::string_view front_matter, const fs::path& source,
                      const std::vector<fs::path>& inputs) {
    core::Sha256Hasher hasher;
    hasher.update(front_matter);
    hasher.update(core::portable_path_text(source));
    for (const fs::path& input : inputs) {
        hasher.update(core::portable_path_text(input));
        // Through the resolver's file cache: unchanged style files are not
        // read again on every conversion.
        if (auto content = assets::cached_file_content(state.resolver.file_cache, input))
            hasher.update(*content->bytes);
    }
    return core::hex_lower(hasher.finish());
}

// JSON has no infinity or NaN, so a non-finite duration becomes null.
MetadataValue milliseconds(Clock::duration d) {
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    return std::isfinite(ms) ? MetadataValue(ms) : MetadataValue(nullptr);
}

MetadataValue result(const Request& request, std::string html, bool cache_hit, bool citeproc_hit,
                     core::MetadataObject timings) {
    core::MetadataObject out;
    out.insert("path", MetadataValue(request.path_text));
    out.insert("output", MetadataValue(std::move(html)));
    out.insert("cache_hit", MetadataValue(cache_hit));
    out.insert("citeproc_cache_hit", MetadataValue(citeproc_hit));
    out.insert("mode", MetadataValue(request.mode));
    out.insert("timings", MetadataValue(std::move(timings)));
    return MetadataValue(std::move(out));
}

}  // namespace

// Keeps the cache ordered from least to most recently used: a hit on A in A, B, C leaves B, C, A,
// and eviction then takes B. html_bytes stays as it is because the entry only moves. The returned
// pointer refers into the cache, so use it before the cache changes again.
const HtmlCacheEntry* find_cached_entry(ServiceState& state, std::string_view key) {
    auto hit = std::find_if(state.html_cache.begin(), state.html_cache.end(),
                            [&](const HtmlCacheEntry& entry) { return entry.key == key; });
    if (hit == state.html_cache.end()) return nullptr;
    // The entry is moved out before the erase, which would otherwise destroy it.
    HtmlCacheEntry entry = std::move(*hit);
    state.html_cache.erase(hit);
    state.html_cache.push_back(std::move(entry));
    return &state.html_cache.back();
}

const std::string* find_cached_html(ServiceState& state, std::string_view key) {
    const HtmlCacheEntry* entry = find_cached_entry(state, key);
    return entry ? &entry->html : nullptr;
}

void keep_cached_html(ServiceState& state, std::string key, std::string html, std::vector<std::string> messages) {
    // Without this refusal an oversized page would make the loop below evict every entry, itself
    // included.
    if (html.size() > kHtmlCacheBytes) return;
    // Counted before the move below, after which the string's size is unspecified. Only HTML bytes
    // count towards the limit, not the messages.
    state.html_bytes += html.size();
    state.html_cache.push_back(HtmlCacheEntry{std::move(key), std::move(html), std::move(messages)});
    // The new entry alone meets both limits, so the loop ends before the cache is empty. Eight
    // pages of 3 MiB plus one of 10 MiB make nine entries and 34 MiB; dropping the oldest leaves
    // eight entries and 31 MiB.
    while (state.html_cache.size() > kHtmlCacheEntries || state.html_bytes > kHtmlCacheBytes) {
        state.html_bytes -= state.html_cache.front().html.size();
        state.html_cache.pop_front();
    }
}

Result<MetadataValue> handle_convert_request(ServiceState& state, const MetadataValue& body) {
    const Clock::time_point start = Clock::now();
    // Cleared before anything can fail, so a failed request does not show the messages of the one
    // before it.
    state.last_messages.clear();
    DORVEL_TRY(request, read_request(body));
    DORVEL_TRY(source, resolve_source_path(state, request));
    const RequestRoots roots = service_request_roots(state);
    DORVEL_TRY_STATUS(
        check_request_path(state.config.project_dir, source, roots, "Conversion request names a manuscript"));
    const std::vector<fs::path> resource_paths = conversion_resource_paths(state.config, source);
    // The resolver outlives the request, and the list depends on the manuscript's folder, so it
    // must be set again before resolve_html_assets runs.
    state.resolver.resource_paths = resource_paths;

    const pipeline::BuildContext context = page_context(state);
    pipeline::BuildRequest page{.target = pipeline::BuildTarget::Html,
                                .input = source,
                                .text = std::move(request.text),
                                .page = page_sources_of(state.config)};
    // Moving from an optional leaves it engaged with a moved-from string; the reset makes it
    // empty. Below, request serves only for its mode and path_text.
    request.text.reset();
    DORVEL_TRY(reading, pipeline::read_page(page, context));
    page.text.reset();
    // A style file beside a manuscript in a subfolder is named from there.
    for (const fs::path& style : reading.style_candidates) {
        // Checked before asset_key reads the candidates' contents.
        DORVEL_TRY_STATUS(
            check_request_path(state.config.project_dir, style, roots, "Conversion request names a style file"));
    }
    const std::string& text = reading.text;

    const std::vector<fs::path> inputs = style_inputs(state, reading);
    const std::string key = asset_key(state, reading.front_matter(), source, inputs);
    // Used in place: nothing below changes the prepared cache again.
    auto entry = state.prepared_cache.find(key);
    if (entry == state.prepared_cache.end()) {
        // Made before the cache is touched, so a failed preparation leaves the existing entries in
        // place.
        DORVEL_TRY(made, pipeline::prepare_html_assets(reading, page.page, context, state.instance_dir.path()));
        // A full cache is emptied rather than trimmed: a seventeenth distinct key drops the other
        // sixteen and stands alone.
        if (state.prepared_cache.size() >= kPreparedCacheEntries) state.prepared_cache.clear();
        entry = state.prepared_cache.emplace(key, std::move(made)).first;
    }
    const pipeline::PreparedAssets& prepared = entry->second;
    const MetadataValue& pandoc_metadata = prepared.metadata.pandoc_metadata;

    core::MetadataObject timings;
    const Clock::time_point resolve_start = Clock::now();
    DORVEL_TRY(digest, assets::resolve_html_assets(state.resolver, pandoc_metadata, source, text, inputs));
    timings.insert("asset_cache", milliseconds(Clock::now() - resolve_start));
    const bool cacheable = state.resolver.cacheable;

    // The mode is part of the key because postprocessing differs for preview, and the path because
    // equal texts in different places are separate pages.
    const std::string html_key = core::sha256_hex(request.mode + ":" + core::portable_path_text(source) + ":" +
                                                  core::sha256_hex(text) + ":" + digest);
    // Raised before the fingerprint below uses it, so each uncacheable conversion gets its own
    // number. Cache hits count too; requests that failed earlier do not.
    ++state.requests;
    if (cacheable) {
        if (const HtmlCacheEntry* hit = find_cached_entry(state, html_key)) {
            ++state.html_hits;
            // A hit repeats the messages of the conversion that made the page, so its warnings do
            // not vanish when the worker is skipped.
            state.last_messages = hit->messages;
            timings.insert("total", milliseconds(Clock::now() - start));
            return result(request, hit->html, true, false, std::move(timings));
        }
    }

    // The names output.html and input.md are the same for every conversion, so two running at once
    // would overwrite each other's files.
    const fs::path output = state.instance_dir.path() / "output.html";
    // Moves reading away, so text, a reference into it, must not be used from here on; the digest
    // and the HTML key are already computed.
    pipeline::PreparedManuscript ready = pipeline::prepared_page(std::move(reading), prepared);
    DORVEL_TRY_STATUS(
        pipeline::write_engine_inputs(ready, prepared.metadata_file, state.instance_dir.path() / "input.md", context));
    // The "worker" time also covers writing the filter bundle and reading the log, not just the
    // exchange with the worker.
    const Clock::time_point worker_start = Clock::now();
    DORVEL_TRY(bundle, assets::write_html_filter_bundle(state.resolver, state.instance_dir.path()));

    engine::ConversionRequest conversion;
    conversion.input = ready.engine_input.file;
    conversion.output = output;
    conversion.mode = request.mode;
    // An uncacheable conversion gets a fingerprint no other request shares: digest "ab12" on the
    // third counted request becomes "ab12-3".
    conversion.asset_fingerprint = cacheable ? digest : digest + "-" + std::to_string(state.requests);
    conversion.metadata_file = prepared.metadata_file;
    conversion.resource_paths = resource_paths;
    conversion.filter_environment = pipeline::filter_environment(prepared.filters);
    if (bundle) {
        conversion.lua_bundle = bundle->bundle;
        conversion.lua_bundle_paths = bundle->filters;
    }
    if (!state.resolver.remote_resources.empty()) {
        std::map<std::string, fs::path> remote;
        for (const auto& [url, path] : state.resolver.remote_resources) remote.emplace(url, path);
        conversion.remote_resources = std::move(remote);
    }
    // Measured just before the worker runs, so that only what it adds is read back: a log growing
    // from 5000 to 5300 bytes yields the last 300.
    const std::uintmax_t log_start = log_size(state.worker.log_path);
    DORVEL_TRY(reply, engine::convert_with_worker(state.worker, conversion));
    state.last_messages = logged_messages(state.worker.log_path, log_start);
    timings.insert("worker", milliseconds(Clock::now() - worker_start));

    const Clock::time_point post_start = Clock::now();
    // Its warnings reach the client with the conversion's other messages.
    const core::WarningSink to_messages = [&](const std::string& line) { state.last_messages.push_back(line); };
    // Must follow the assignment from the log, which would overwrite these warnings, and precede
    // keep_cached_html, which stores them with the page.
    DORVEL_TRY(html, pipeline::postprocessed_page(output, pandoc_metadata, request.mode == "preview", to_messages));
    timings.insert("postprocess", milliseconds(Clock::now() - post_start));
    if (reply.citeproc_cache_hit) ++state.citeproc_hits;
    // The page is copied into the cache because the reply still needs it.
    if (cacheable) keep_cached_html(state, html_key, html, state.last_messages);

    timings.insert("total", milliseconds(Clock::now() - start));
    for (const auto& [name, ms] : reply.filters_ms) {
        // The prefix may be repeated, so it is stripped until none is left:
        // "dorvel-embedded-dorvel-embedded-x" is reported as "filter_x".
        std::string_view shown = name;
        while (shown.starts_with(kEmbeddedPrefix)) shown.remove_prefix(kEmbeddedPrefix.size());
        timings.insert("filter_" + std::string(shown), std::isfinite(ms) ? MetadataValue(ms) : MetadataValue(nullptr));
    }
    return result(request, std::move(html), false, reply.citeproc_cache_hit, std::move(timings));
}

}  // namespace dorvel::service
