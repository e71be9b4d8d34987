// Downloading a release asset: reuse of a matching earlier download, a
// streamed body into a private ".part" file beside the destination, progress
// in MiB, length, emptiness and SHA-256 checks, and one move over the
// destination. A failed download leaves the destination as it was and no
// temporary file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::tools {

struct ReleaseAsset {
    std::string name;
    std::string browser_download_url;
    std::optional<std::string> digest;  // "sha256:" + 64 hexadecimal digits
};

// Receives the download's progress text as it is to be shown: each line
// starts with a carriage return and has no line end, so that it overwrites
// the one before; the last line after a successful download ends with one.
using DownloadProgressSink = std::function<void(std::string_view text)>;
// Writes the text to standard error as it stands.
const DownloadProgressSink& stderr_progress_sink();

Status download_release_asset(const ReleaseAsset& asset, const std::filesystem::path& destination, bool force,
                              const DownloadProgressSink& progress = stderr_progress_sink());

// Succeeds without reading when the digest is absent or not SHA-256; fails
// with "Invalid release SHA-256 digest" or "Release archive checksum mismatch".
Status verify_release_digest(const std::filesystem::path& file, const std::optional<std::string>& digest);

}  // namespace dorvel::tools
