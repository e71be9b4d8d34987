// Local copies of citation styles, abbreviation lists and bibliographies
// that a manuscript names by URL. Each URL has an entry directory under the
// cache directory (named by the SHA-256 of the URL) holding the asset file
// and "metadata.json" with the server's validators. A copy validated less
// than 300 seconds ago is used without a request; an older one is
// revalidated with a conditional GET; when the server cannot be reached the
// copy is used with a warning and the next attempt comes 30 seconds later.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "dorvel/core/style_file.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/tools/http_agent.hpp"

namespace dorvel::assets {

namespace fs = std::filesystem;

inline constexpr double kRemoteFreshSeconds = 300;
// A failed revalidation counts the copy as validated this long ago, so the
// next attempt comes kRemoteFreshSeconds - kRemoteRetryBackdate later.
inline constexpr double kRemoteRetryBackdate = 270;
inline constexpr std::size_t kRemoteBodyLimit = 32u * 1024 * 1024;
inline constexpr std::uint64_t kRemoteTimeoutSeconds = 15;
inline constexpr std::string_view kRemoteUserAgent = "pandoc/3.12";

struct RemoteAssetFetcher {
    fs::path remote_dir;
    // Hosts other than the loopback ones, through the proxy of the environment.
    tools::HttpAgent remote_agent;
    // localhost, 127.0.0.1 and [::1], never through a proxy.
    tools::HttpAgent loopback_agent;
    // Receives the "[WARN] Remote validation failed; ..." line.
    core::WarningSink warn;
    // Dates the validations: a copy's age is this clock's now less the
    // time it was last validated.
    platform::WallClock now;
};

// What a fetcher is made from: the cache directory, the caller's
// environment snapshot, the sink of its warnings and its clock.
struct RemoteAccess {
    fs::path remote_dir;
    platform::Environment env;
    core::WarningSink warn;
    platform::WallClock now;
};

// Both agents with the 15-second time-out, from the caller's environment
// snapshot: the remote agent's proxy is the first of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy that is set and names
// a usable proxy; both trust the extra certificates of DORVEL_CA_BUNDLE.
RemoteAssetFetcher new_remote_asset_fetcher(const RemoteAccess& access);

// The path of the local copy of `url`, fetched or revalidated as needed.
// `kind` is the key that named the URL (leading '-' ignored): "csl" and
// "citation-style" must be CSL styles, "citation-abbreviations" JSON, and a
// "bibliography" file without an extension gets one from the content type.
// Errors: "Could not cache remote {kind}: {url}: {reason}" when there is no
// usable copy; "Could not save remote citation validators" over the write
// error when the record cannot be written.
Result<fs::path> fetch_remote_citation_asset(const RemoteAssetFetcher& fetcher, std::string_view url,
                                             std::string_view kind);

// The file name an entry starts from: the URL's last '/' segment before any
// '?', or "citation-asset" when that is empty or could name something other
// than a file inside the entry directory (".", "..", a '\').
std::string remote_default_file_name(std::string_view url);

// Whether the URL's authority is a loopback host: exactly "localhost" or
// "127.0.0.1", either with a port, or anything starting with "[::1]".
bool is_loopback_url(std::string_view url);

}  // namespace dorvel::assets
