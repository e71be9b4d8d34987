// Installing Pandoc or pandoc-crossref from its published releases into the
// managed tools directory: the release is looked up, the one asset for this
// platform chosen, downloaded and verified, unpacked into a private
// directory, the executable found and tried, and only then copied into
// place beside a small JSON record. An archive that proves unusable is
// downloaded once more; a second failure ends the install. Its status lines
// ("[TOOLS] Installed ...") go to the settings' status sink.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"
#include "dorvel/tools/diagnostic.hpp"
#include "dorvel/tools/download.hpp"

namespace dorvel::tools {

// One release as the releases interface describes it ("tag_name", "name",
// "assets"), kept as the parsed JSON.
using ReleaseMetadata = core::MetadataValue;

// The release repositories, as owner/name.
inline constexpr std::string_view kPandocReleaseRepository = "jgm/pandoc";
inline constexpr std::string_view kCrossrefReleaseRepository = "lierdakil/pandoc-crossref";

// Looking a release up may take this long.
inline constexpr std::uint64_t kReleaseLookupSeconds = 60;

// The release of a tool tagged exactly `tag` ("tags/{tag}", unescaped), or the
// latest one: one GET of "{releases}/repos/{repository}/releases/{selector}".
// Errors: "Unsupported managed tool: {}", and those of fetch_json.
Result<ReleaseMetadata> release_metadata(const ToolSettings& settings, std::string_view tool_name,
                                         const std::optional<std::string>& tag);

// "tag_name" when present, else "name"; "latest" when the key taken holds no
// text or neither is there; every leading 'v' removed.
std::string release_version_text(const ReleaseMetadata& release);

// The text an asset's name must contain (compared ignoring case) for a tool
// on an operating system and processor ("pandoc", "linux", "x86_64" ->
// "linux-amd64.tar.gz"); nothing where no automatic install exists.
std::optional<std::string> release_asset_pattern(std::string_view tool_name, std::string_view os,
                                                 std::string_view arch);

// The first asset whose name contains the pattern and that has a download
// URL. Errors: "Release contains no assets", "Unsafe release asset name",
// "No compatible {} release asset found. Available assets: {}".
Result<ReleaseAsset> choose_release_asset(std::string_view tool_name, const ReleaseMetadata& release,
                                          std::string_view pattern);

// The file name of a tool's executable (no suffix on this platform).
std::string tool_executable_name(std::string_view tool_name);

// Every file called `file_name` (ASCII case ignored) under `directory`,
// links neither followed nor taken; the one that sorts first, component by
// component. Error: "Could not find {} in extracted archive: {}".
Result<std::filesystem::path> find_extracted_executable(const std::filesystem::path& directory,
                                                        std::string_view file_name);

// The whole install of a tool, from the pinned release when given, else the
// latest. `force` downloads the asset even when a verified copy is there.
// The result is labelled "~/.dorvel/tools ({version})".
Result<ManagedTool> install_managed_tool(const ToolSettings& settings, std::string_view tool_name,
                                         const std::optional<ReleaseMetadata>& pinned, bool force);

}  // namespace dorvel::tools
