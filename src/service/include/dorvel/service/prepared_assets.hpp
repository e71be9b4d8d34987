// What an HTML conversion needs of a manuscript's settings rather than its
// prose: the layered build metadata, the YAML metadata file the engine reads
// and the filter environment. Shared by the HTML build client and the
// service's conversions, so both roads give Pandoc the same inputs.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/error.hpp"
#include "dorvel/service/server_config.hpp"

namespace dorvel::service {

struct PreparedAssets {
    core::BuildMetadata metadata;
    // "metadata-{path digest}-{metadata digest}.yml" in the caller's directory.
    fs::path metadata_file;
    // The variables for the engine's Lua filters; an entry without a value
    // removes the variable (a long-lived worker keeps earlier values).
    engine::FilterEnvironment filter_environment;
};

// The style files that may apply to a manuscript, none checked for
// existence: `style_file` beside the manuscript, then in the project
// directory (left out when the same); empty without metadata sources.
std::vector<fs::path> metadata_source_paths(const ServerConfig& config, const fs::path& source_path);

// VQD_CITATION_NUMBER_RANGE_DELIMITER: the setting citationNumberRangeDelimiter,
// or no value when it is unset or the en dash numeric ranges carry anyway.
engine::FilterEnvironment citation_delimiter_override(const core::BuildMetadata& metadata);

// Where the metadata file goes and what the style files are read with: the
// user's folder of a math font path "~/..." (core::user_profile_dir) and
// the sink of their warnings.
struct AssetPreparation {
    fs::path metadata_dir;
    std::optional<fs::path> home;
    core::WarningSink warn;
};

// Builds the metadata of `source_path` (its text `text` already normalised,
// front matter included): with metadata sources from the existing style
// files, the runtime's base style and html_metadata; without them the
// default settings and the configuration's own pandoc_metadata. Writes the
// metadata file into `metadata_dir` only when its content changes. Errors:
// those of build_manuscript_metadata and html_metadata, and "Cannot write
// metadata: {}" (the file; cause: the system's error).
Result<PreparedAssets> prepare_html_assets(const ServerConfig& config, const core::RuntimeResources& resources,
                                           const fs::path& source_path, std::string_view text,
                                           const AssetPreparation& preparation);

}  // namespace dorvel::service
