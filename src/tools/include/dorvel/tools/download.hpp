// Downloading a release asset: reuse of a matching earlier download, a
// streamed body into a private ".part" file beside the destination, progress
// in MiB, length, emptiness and SHA-256 checks, and one move over the
// destination. A failed download leaves the destination as it was and no
// temporary file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"
#include "dorvel/tools/tool_settings.hpp"

namespace dorvel::tools {

struct ReleaseAsset {
    std::string name;
    std::string browser_download_url;
    std::optional<std::string> digest;  // "sha256:" + 64 hexadecimal digits
};

// The download through the settings' agent; its progress goes to the
// settings' progress sink, its "[TOOLS] Downloading ..." line to their
// status sink.
Status download_release_asset(const ToolSettings& settings, const ReleaseAsset& asset,
                              const std::filesystem::path& destination, bool force);

// Succeeds without reading when the digest is absent or not SHA-256; fails
// with "Invalid release SHA-256 digest" or "Release archive checksum mismatch".
Status verify_release_digest(const std::filesystem::path& file, const std::optional<std::string>& digest);

}  // namespace dorvel::tools
