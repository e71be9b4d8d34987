#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::assets {

namespace {

using core::MetadataValue;

constexpr std::string_view kMissing = "<missing>";

Status append_path_text(std::string& out, const fs::path& path) {
    if (!platform::is_valid_utf8(path.native())) return Error("path contains invalid UTF-8 characters");
    core::append_json_string(out, path.native());
    return {};
}

Status append_path_list(std::string& out, const std::vector<fs::path>& paths) {
    out += '[';
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ',';
        DORVEL_TRY_STATUS(append_path_text(out, paths[i]));
    }
    out += ']';
    return {};
}

void append_text_list(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        core::append_json_string(out, texts[i]);
    }
    out += ']';
}

// An environment value written losslessly: its bytes, since a variable need
// not hold UTF-8; null when it is unset.
void append_environment_value(std::string& out, const platform::Environment& env, const char* name) {
    auto value = env.var(name);
    if (!value) {
        out += "null";
        return;
    }
    out += "{\"Unix\":[";
    for (std::size_t i = 0; i < value->size(); ++i) {
        if (i) out += ',';
        out += std::to_string(static_cast<unsigned char>((*value)[i]));
    }
    out += "]}";
}

// The SHA-256 of one compact JSON array of everything a resolution depends
// on besides file contents.
Result<std::string> snapshot_key(const AssetResolver& resolver, const std::string& metadata_json,
                                 const fs::path& source_path, const std::vector<fs::path>& style_files,
                                 const std::vector<std::string>& link_targets) {
    std::string key = "[";
    key += metadata_json;
    key += ',';
    DORVEL_TRY_STATUS(append_path_list(key, resolver.resource_paths));
    key += ',';
    append_text_list(key, resolver.pandoc_args);
    key += ',';
    DORVEL_TRY_STATUS(append_path_text(key, source_path));
    key += ',';
    DORVEL_TRY_STATUS(append_path_list(key, style_files));
    key += ',';
    append_text_list(key, link_targets);
    for (const char* name : {"PATH", "USERPROFILE", "HOME"}) {
        key += ',';
        append_environment_value(key, resolver.env, name);
    }
    key += ']';
    return core::sha256_hex(key);
}

// Whether the files and remote copies of the snapshot are still what it
// recorded. Every entry is read even after a mismatch, so the file cache is
// current for the full resolution that follows.
Result<bool> snapshot_still_valid(AssetResolver& resolver, const AssetSnapshot& snapshot) {
    for (const auto& [url, kind] : snapshot.remote_kinds) {
        DORVEL_TRY(copy, fetch_remote_citation_asset(resolver.remote, url, kind));
        (void)copy;
    }
    bool valid = true;
    for (const auto& [path, recorded] : snapshot.file_digests) {
        auto digest = cached_file_digest(resolver.file_cache, path);
        if (digest) {
            if (!recorded || *recorded != *digest) valid = false;
        } else if (recorded || file_fingerprint(path).state != FileFingerprint::State::Missing) {
            valid = false;
        }
    }
    return valid;
}

}  // namespace

Result<std::string> resolve_html_assets(AssetResolver& resolver, const MetadataValue& metadata,
                                        const fs::path& source_path, std::string_view source_text,
                                        const std::vector<fs::path>& style_files) {
    resolver.file_cache.begin_resolution();
    resolver.cacheable = true;
    const std::vector<std::string> link_targets = markdown_link_targets(source_text);
    const std::string metadata_json = core::write_json(metadata);
    DORVEL_TRY(key, snapshot_key(resolver, metadata_json, source_path, style_files, link_targets));

    std::optional<AssetSnapshot> snapshot = std::move(resolver.last_snapshot);
    resolver.last_snapshot.reset();
    if (snapshot && snapshot->key == key) {
        DORVEL_TRY(valid, snapshot_still_valid(resolver, *snapshot));
        if (valid) {
            resolver.resources.clear();
            for (const auto& entry : snapshot->file_digests) resolver.resources.insert(entry.first);
            resolver.remote_resources = snapshot->remote_resources;
            resolver.remote_kinds = snapshot->remote_kinds;
            std::string digest = snapshot->digest;
            resolver.last_snapshot = std::move(snapshot);
            return digest;
        }
    }
    snapshot.reset();

    resolver.remote_resources.clear();
    resolver.remote_kinds.clear();
    ResourceWalk walk;
    walk.resources.insert(style_files.begin(), style_files.end());
    walk.embed_resources =
        value_is_truthy(metadata.get("embed-resources")) || value_is_truthy(metadata.get("self-contained"));
    DORVEL_TRY_STATUS(walk_pandoc_args(resolver, walk));
    for (std::string_view name : kResourceMetadataKeys) {
        if (const MetadataValue* value = metadata.get(name)) {
            DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, *value, resolver.project_dir, name));
        }
    }
    const MetadataValue* crossref = metadata.get("crossrefYaml");
    const MetadataValue default_crossref("pandoc-crossref.yaml");
    DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, crossref ? *crossref : default_crossref,
                                                 resolver.project_dir, "crossrefYaml"));
    // pandoc-crossref reads these from the user's home (HOME here).
    if (auto home = core::non_empty_env(resolver.env, "HOME")) {
        walk.resources.insert(fs::path(*home) / ".pandoc-crossref" / "config.yaml");
        walk.resources.insert(fs::path(*home) / ".pandoc-crossref" / "config-html.yaml");
    }
    DORVEL_TRY_STATUS(drain_resource_queue(resolver, walk));
    DORVEL_TRY_STATUS(resolve_markdown_links(resolver, walk, link_targets, source_path));
    resolver.resources = std::move(walk.resources);

    core::Sha256Hasher hasher;
    hasher.update(metadata_json);
    AssetSnapshot fresh;
    for (const fs::path& path : resolver.resources) {
        hasher.update(core::portable_path_text(path));
        auto digest = cached_file_digest(resolver.file_cache, path);
        if (digest) {
            hasher.update(*digest);
            fresh.file_digests.emplace(path, std::move(*digest));
        } else {
            hasher.update(kMissing);
            // There but unreadable (or not a regular file): its content
            // cannot be vouched for, so neither can the result.
            if (file_fingerprint(path).state != FileFingerprint::State::Missing) resolver.cacheable = false;
            fresh.file_digests.emplace(path, std::nullopt);
        }
    }
    std::string digest = core::hex_lower(hasher.finish());
    if (resolver.cacheable) {
        fresh.key = std::move(key);
        fresh.digest = digest;
        fresh.remote_resources = resolver.remote_resources;
        fresh.remote_kinds = resolver.remote_kinds;
        resolver.last_snapshot = std::move(fresh);
    }
    return digest;
}

}  // namespace dorvel::assets
