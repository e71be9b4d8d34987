// The service's one conversion: a request ("path", "text", "mode") becomes
// finished HTML, prepared and finished by the pipeline as every page is
// (read_page, prepare_html_assets, postprocessed_page) around the
// service's worker. Two caches make repeated conversions cheap: the page's
// prepared settings (layered style metadata, metadata file, filter
// variables) per asset key, and the finished HTML per HTML key, so an
// unchanged manuscript with unchanged resources is answered without running
// the worker at all.
// The resources are resolved and fingerprinted on every conversion, since a
// figure or bibliography may change while nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"
#include "dorvel/service/service_state.hpp"

namespace dorvel::service {

inline constexpr std::size_t kPreparedCacheEntries = 16;
inline constexpr std::size_t kHtmlCacheEntries = 8;
inline constexpr std::uint64_t kHtmlCacheBytes = 32u * 1024 * 1024;

// Converts one request while the caller holds the service state lock. The
// result is the object "path" (as given), "output", "cache_hit",
// "citeproc_cache_hit", "mode" and "timings" (milliseconds: "asset_cache",
// and on a miss "worker", "postprocess" and one "filter_" entry per filter
// the worker timed, and "total"). Errors: "Request must be a JSON object",
// "Source path must be a string", "Source text must be a string",
// "Conversion mode must be a string", "Unknown conversion mode: {}",
// "Source path has no parent", "Source path has no filename", "Markdown file
// not found: {}", and those of the steps, unchanged.
Result<core::MetadataValue> handle_convert_request(ServiceState& state, const core::MetadataValue& request);

// Looks the HTML key up in the HTML cache; a hit becomes the most recently
// used entry.
const std::string* find_cached_html(ServiceState& state, std::string_view key);
// The same, giving the whole entry (its HTML and the messages of the
// conversion that made it).
const HtmlCacheEntry* find_cached_entry(ServiceState& state, std::string_view key);

// Keeps an HTML text of at most kHtmlCacheBytes as the most recently used
// entry, then drops least recently used ones until at most kHtmlCacheEntries
// entries and kHtmlCacheBytes bytes remain.
void keep_cached_html(ServiceState& state, std::string key, std::string html, std::vector<std::string> messages = {});

}  // namespace dorvel::service
