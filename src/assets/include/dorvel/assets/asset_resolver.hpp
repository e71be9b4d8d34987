// The asset resolver of the project HTML service. For every conversion it
// finds each local file the Pandoc worker can read (filters, templates and
// their partials, CSS and what it imports or references, citation styles and
// the parents of dependent styles, bibliographies, include, defaults and
// metadata files, pandoc-crossref configuration, images and links of the
// Markdown), keeps local copies of citation assets named by URL, and
// condenses it all into one asset digest that changes whenever one of those
// inputs changes. It also decides whether the result may be cached.
//
// A resolution whose inputs (metadata, paths, arguments, link targets,
// environment) equal those of the last cacheable one checks the files of
// that snapshot through the file cache instead of walking again, which is
// what makes a repeated conversion of an unchanged project cheap.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/assets/file_cache.hpp"
#include "dorvel/assets/remote_assets.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"

namespace dorvel::assets {

namespace fs = std::filesystem;

// What a cacheable resolution leaves behind for the next identical request.
struct AssetSnapshot {
    std::string key;     // the snapshot key of the request (64 hex digits)
    std::string digest;  // the asset digest it returned
    // Every path of the resource set with the content digest that went into
    // the asset digest, or none where the file could not be read.
    std::map<fs::path, std::optional<std::string>> file_digests;
    std::map<std::string, std::string> remote_resources;
    std::map<std::string, std::string> remote_kinds;
};

struct AssetResolver {
    fs::path project_dir;                  // canonical; the base of option and metadata values
    std::vector<fs::path> resource_paths;  // replaced by the caller before every resolution
    std::vector<std::string> pandoc_args;
    // The caller's environment snapshot: a resolution depends on its PATH,
    // USERPROFILE and HOME (the snapshot key holds them).
    platform::Environment env;
    RemoteAssetFetcher remote;  // the cache directory and both HTTP agents
    std::optional<AssetSnapshot> last_snapshot;
    // URL to the portable path text of its local copy (remote citation
    // assets and the resolved parents of dependent styles).
    std::map<std::string, std::string> remote_resources;
    std::set<fs::path> resources;  // the resource set of the last resolution
    FileCache file_cache;
    std::map<std::string, std::string> remote_kinds;  // URL to the key it was fetched under
    bool cacheable = true;
};

// The resolution reads remote.env as well; the remote assets are fetched
// as new_remote_asset_fetcher makes them.
AssetResolver new_asset_resolver(fs::path project_dir, std::vector<fs::path> resource_paths,
                                 std::vector<std::string> pandoc_args, RemoteAccess remote);

// The working state of one full resolution.
struct ResourceWalk {
    std::set<fs::path> resources;                        // every path looked at or resolved
    std::deque<std::pair<fs::path, std::string>> queue;  // files to scan, with the key as found
    std::set<std::pair<fs::path, std::string>> visited;  // taken from the queue already
    std::vector<fs::path> data_dirs;                     // "data-dir" of scanned YAML files
    bool embed_resources = false;
};

// The fifteen metadata keys that name files, in the order they are walked.
inline constexpr std::string_view kResourceMetadataKeys[] = {"template",
                                                             "csl",
                                                             "citation-style",
                                                             "bibliography",
                                                             "metadata-file",
                                                             "metadata-files",
                                                             "filters",
                                                             "lua-filter",
                                                             "include-in-header",
                                                             "include-before-body",
                                                             "include-after-body",
                                                             "citation-abbreviations",
                                                             "crossrefYaml",
                                                             "defaults",
                                                             "css"};

// One reference under `key` (leading dashes kept as found): the local file
// it stands for, or none (empty, "citeproc", "data:", or a URL under a key
// that is not a citation key, which also clears `cacheable`). Every
// candidate probed up to the first existing regular file enters the walk's
// resources; when none exists the first candidate is the result.
Result<std::optional<fs::path>> resolve_metadata_resources(AssetResolver& resolver, ResourceWalk& walk,
                                                           std::string_view value, const fs::path& base,
                                                           std::string_view key);

// A value of any shape: texts are resolved (and files that name further
// files queued), lists walked element by element, a mapping by its "path".
Status resolve_defaults_resources(AssetResolver& resolver, ResourceWalk& walk, const core::MetadataValue& value,
                                  const fs::path& base, std::string_view key);

Status walk_pandoc_args(AssetResolver& resolver, ResourceWalk& walk);
Status drain_resource_queue(AssetResolver& resolver, ResourceWalk& walk);
Status resolve_markdown_links(AssetResolver& resolver, ResourceWalk& walk, const std::vector<std::string>& targets,
                              const fs::path& source_path);

bool contains_backslash(std::string_view text);

// Every link, image, src/href attribute and reference-definition target of
// a Markdown text, in order of appearance, duplicates kept.
std::vector<std::string> markdown_link_targets(std::string_view source_text);

// Resolves and fingerprints the resources of one conversion and returns the
// asset digest (64 hex digits). Afterwards the resolver's `cacheable`,
// `resources`, `remote_resources` and `remote_kinds` describe this
// resolution. Errors: "path contains invalid UTF-8 characters", or that of a
// remote citation asset, unchanged.
Result<std::string> resolve_html_assets(AssetResolver& resolver, const core::MetadataValue& metadata,
                                        const fs::path& source_path, std::string_view source_text,
                                        const std::vector<fs::path>& style_files);

}  // namespace dorvel::assets
