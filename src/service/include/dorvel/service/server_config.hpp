// The configuration of a project HTML service: what its worker runs, where
// the project and its resources are, and where a manuscript's style settings
// come from. The client builds it for every html build; it travels as the
// file server-config.json (pretty JSON), as the body of POST /config and as
// the input of the configuration digest (both compact JSON).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"

namespace dorvel::service {

namespace fs = std::filesystem;

// The runtime version a client expects its service to run, and the version
// of the way manuscript text reaches the service.
inline constexpr std::string_view kServiceRuntimeVersion = "0.9.9-native-v1";
inline constexpr std::uint32_t kSourceTextProtocol = 1;

struct MetadataSources {
    // Looked for beside the manuscript and in the project directory.
    fs::path style_file = "style.yml";
    // Further style files; written empty by the client.
    std::vector<fs::path> style_paths;
    // The fallback title of the page.
    std::string project_name;
    // The user gave the resource path: the service uses resource_paths as
    // they are instead of putting the manuscript's directory first.
    bool resource_path_explicit = false;

    friend bool operator==(const MetadataSources&, const MetadataSources&) = default;
};

// Fields in the order of the JSON object's keys and of the array form.
struct ServerConfig {
    std::string runtime_version;
    std::uint32_t source_text_protocol = 0;
    fs::path project_dir;
    std::vector<std::string> pandoc_args;
    // A mapping; its key order is kept and takes part in the digest.
    core::MetadataValue pandoc_metadata = core::MetadataValue::object();
    std::vector<fs::path> resource_paths;
    std::optional<MetadataSources> metadata_sources;
    std::optional<fs::path> resource_root;

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// The JSON value of a configuration with all eight keys (null for absent
// sources and root). Error: "path contains invalid UTF-8 characters".
Result<core::MetadataValue> server_config_value(const ServerConfig& config);

// One key per line, two spaces per level, no final newline: server-config.json.
Result<std::string> serialize_server_config_pretty(const ServerConfig& config);
// No white space between tokens: the body of POST /config and the digest input.
Result<std::string> serialize_server_config_compact(const ServerConfig& config);
// sha256_hex of the compact form; equal on the client and in the service for
// one configuration, since reading and writing again gives the same bytes.
Result<std::string> config_digest(const ServerConfig& config);

// Whether the reader's messages end with " at line L column C": so when a
// file is read, not when the /config route reports a request body.
enum class JsonErrorPositions { Included, Omitted };

// Reads a configuration from JSON text: an object (unknown keys skipped, a
// repeated key refused) or an array of the fields in order. Errors: the
// type errors of the fields ("invalid type: ..., expected struct
// ServerConfig" for the document), "duplicate field `{}`", "missing field
// `project_dir`", "missing field `pandoc_args`", "invalid length {}, expected
// struct ServerConfig with 8 elements", and the JSON reader's own.
Result<ServerConfig> deserialize_server_config(std::string_view json,
                                               JsonErrorPositions positions = JsonErrorPositions::Included);
// The nested record, read the same way (every key optional).
Result<MetadataSources> deserialize_metadata_sources(std::string_view json,
                                                     JsonErrorPositions positions = JsonErrorPositions::Included);

}  // namespace dorvel::service
