#include <algorithm>

#include "csl_scan.hpp"
#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/core/yaml.hpp"
#include "dorvel/platform/files.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::assets {

namespace {

using core::MetadataValue;
using core::Regex;

const Regex& markdown_resource_pattern() {
    static const Regex pattern = Regex::must_compile(
        R"re(!?\[[^\]]*\]\((?:<([^>]+)>|([^\s)]+))|(?:src|href)=["']([^"']+)["']|(?m)^ {0,3}\[[^\]]+\]:\s*(?:<([^>]+)>|([^\s]+)))re",
        "Bundled Markdown resource pattern is valid");
    return pattern;
}

const Regex& css_comment_pattern() {
    static const Regex pattern = Regex::must_compile(R"re((?s)/\*.*?\*/)re", "Bundled CSS comment pattern is valid");
    return pattern;
}

const Regex& css_resource_pattern() {
    static const Regex pattern =
        Regex::must_compile(R"re((?i)(?:(@import)\s+(?:url\s*\(\s*)?|url\s*\(\s*)(?:"([^"]*)"|'([^']*)'|([^\s);]+)))re",
                            "Bundled CSS resource pattern is valid");
    return pattern;
}

const Regex& template_partial_pattern() {
    static const Regex pattern =
        Regex::must_compile(R"re(\$([\w./-]+)\([^)]*\)\$)re", "Bundled template partial pattern is valid");
    return pattern;
}

std::string_view bare_key(std::string_view key) {
    while (!key.empty() && key.front() == '-') key.remove_prefix(1);
    return key;
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

bool is_citation_key(std::string_view bare) {
    return is_one_of(bare, {"csl", "bibliography", "citation-style", "citation-abbreviations"});
}

bool is_url(std::string_view v) { return v.starts_with("http://") || v.starts_with("https://"); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        auto hit = text.find(from, at);
        out.append(text.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
        if (hit == std::string_view::npos) break;
        out.append(to);
        at = hit + from.size();
    }
    return out;
}

std::string substitute_base(std::string_view text, const fs::path& dir) {
    if (text.find("${.}") == std::string_view::npos) return std::string(text);
    return replace_all(text, "${.}", core::portable_path_text(dir));
}

fs::path parent_or(const fs::path& path, const fs::path& fallback) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fallback : parent;
}

// The first group of a match that took part.
std::optional<std::string_view> first_group(const core::RegexMatch& m, std::initializer_list<std::size_t> groups) {
    for (std::size_t g : groups) {
        if (auto text = m.group(g)) return text;
    }
    return std::nullopt;
}

Status scan_template_partials(AssetResolver& resolver, ResourceWalk& walk, const fs::path& path,
                              std::string_view text) {
    const fs::path dir = parent_or(path, resolver.project_dir);
    std::string own_extension = path.extension().string();
    if (!own_extension.empty()) own_extension.erase(0, 1);
    for (const auto& m : template_partial_pattern().find_all(text)) {
        std::string name(*m.group(1));
        const std::string last = fs::path(name).filename().string();
        const auto dot = last.rfind('.');
        if (dot == std::string::npos || dot == 0) name += "." + own_extension;
        DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, MetadataValue(name), dir, "template"));
    }
    return {};
}

Status scan_css_references(AssetResolver& resolver, ResourceWalk& walk, const fs::path& path, std::string_view text) {
    // A backslash may escape any character of a CSS value, which the
    // patterns cannot follow: such a file is not scanned, and not cached.
    if (contains_backslash(text)) {
        resolver.cacheable = false;
        return {};
    }
    const fs::path dir = parent_or(path, resolver.project_dir);
    auto stripped = css_comment_pattern().replace_all(text, "");
    if (!stripped) return {};
    for (const auto& m : css_resource_pattern().find_all(*stripped)) {
        auto raw = first_group(m, {2, 3, 4});
        if (!raw) continue;
        std::string_view value = core::trim_unicode(*raw);
        const std::string lower = platform::ascii_lower(value);
        if (value.starts_with('#') || lower.starts_with("data:")) continue;
        if (lower.find("://") != std::string::npos || value.starts_with("//")) {
            resolver.cacheable = false;
            continue;
        }
        value = value.substr(0, value.find_first_of("#?"));
        const std::string_view key = m.group(1) ? "css" : "css-resource";
        DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, MetadataValue(percent_decode(value)), dir, key));
    }
    return {};
}

// The parents of a dependent citation style: looked for in the resource
// directories and the data directories' csl folders, else fetched by URL.
// Each parent is queued in turn, so a chain of dependent styles is followed.
Status resolve_dependent_parent(AssetResolver& resolver, ResourceWalk& walk, std::string_view text) {
    auto scan = scan_csl(text);
    if (!scan) return {};
    for (const std::string& href : scan->parent_hrefs) {
        std::string_view tail = href;
        if (tail.ends_with('/')) tail.remove_suffix(1);
        std::string name(tail.substr(tail.rfind('/') == std::string_view::npos ? 0 : tail.rfind('/') + 1));
        if (href.empty()) name = "parent";
        if (name.find('.') == std::string::npos) name += ".csl";

        std::vector<fs::path> dirs = resolver.resource_paths;
        for (const fs::path& data : walk.data_dirs) {
            dirs.push_back(data / "csl");
            dirs.push_back(data / "csl" / "dependent");
        }
        std::optional<fs::path> parent;
        for (const fs::path& dir : dirs) {
            fs::path candidate = dir / name;
            walk.resources.insert(candidate);
            if (!parent && core::regular_file_exists(candidate)) parent = candidate;
        }
        if (!parent) {
            resolver.remote_kinds[href] = "csl";
            DORVEL_TRY(fetched, fetch_remote_citation_asset(resolver.remote, href, "csl"));
            parent = std::move(fetched);
        }
        resolver.remote_resources[href] = core::portable_path_text(*parent);
        walk.resources.insert(*parent);
        walk.queue.emplace_back(*parent, "csl");
    }
    return {};
}

// A defaults file (its references relative to its own directory) or a
// metadata file (relative to the project), read as one YAML document.
Status walk_resource_yaml(AssetResolver& resolver, ResourceWalk& walk, const fs::path& path, std::string_view key,
                          std::string_view text) {
    auto parsed = core::load_yaml_value(text);
    if (!parsed || parsed->is_null()) return {};
    const MetadataValue& doc = *parsed;
    const MetadataValue* meta = doc.get("metadata");
    auto meta_value = [&](std::string_view name) { return meta ? meta->get(name) : nullptr; };
    if (value_is_truthy(doc.get("embed-resources")) || value_is_truthy(doc.get("self-contained")) ||
        value_is_truthy(meta_value("embed-resources")) || value_is_truthy(meta_value("self-contained"))) {
        walk.embed_resources = true;
    }
    const fs::path dir = parent_or(path, resolver.project_dir);
    if (const MetadataValue* data_dir = doc.get("data-dir"); data_dir && data_dir->as_string()) {
        fs::path named(substitute_base(*data_dir->as_string(), dir));
        walk.data_dirs.push_back(named.is_absolute() ? named : dir / named);
    }
    const fs::path& base = bare_key(key) == "defaults" ? dir : resolver.project_dir;
    for (std::string_view name : kResourceMetadataKeys) {
        if (const MetadataValue* v = doc.get(name)) {
            DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, *v, base, name));
        }
        if (const MetadataValue* v = meta_value(name)) {
            DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, *v, resolver.project_dir, name));
        }
    }
    return {};
}

}  // namespace

bool contains_backslash(std::string_view text) { return text.find('\\') != std::string_view::npos; }

AssetResolver new_asset_resolver(fs::path project_dir, std::vector<fs::path> resource_paths,
                                 std::vector<std::string> pandoc_args, RemoteAccess remote) {
    AssetResolver resolver;
    resolver.project_dir = std::move(project_dir);
    resolver.resource_paths = std::move(resource_paths);
    resolver.pandoc_args = std::move(pandoc_args);
    resolver.remote = new_remote_asset_fetcher(remote);
    resolver.env = std::move(remote.env);
    return resolver;
}

std::vector<std::string> markdown_link_targets(std::string_view source_text) {
    std::vector<std::string> targets;
    for (const auto& m : markdown_resource_pattern().find_all(source_text)) {
        if (auto target = first_group(m, {1, 2, 3, 4, 5})) targets.emplace_back(*target);
    }
    return targets;
}

Result<std::optional<fs::path>> resolve_metadata_resources(AssetResolver& resolver, ResourceWalk& walk,
                                                           std::string_view value, const fs::path& base,
                                                           std::string_view key) {
    const std::string v = substitute_base(core::trim_unicode(value), base);
    if (v.empty() || v == "citeproc" || v.starts_with("data:")) return std::optional<fs::path>();
    const std::string_view bare = bare_key(key);
    if (is_url(v)) {
        if (!is_citation_key(bare)) {
            resolver.cacheable = false;
            return std::optional<fs::path>();
        }
        DORVEL_TRY(snapshot, fetch_remote_citation_asset(resolver.remote, v, key));
        resolver.remote_kinds[v] = std::string(key);
        resolver.remote_resources[v] = core::portable_path_text(snapshot);
        walk.resources.insert(snapshot);
        return std::optional<fs::path>(snapshot);
    }

    std::vector<fs::path> candidates;
    const fs::path named(v);
    if (named.is_absolute()) {
        candidates.push_back(named);
    } else {
        candidates.push_back(base / named);
        for (const fs::path& dir : resolver.resource_paths) candidates.push_back(dir / named);
    }
    if ((bare == "filter" || bare == "filters") && v.find_first_of("/\\") == std::string::npos) {
        if (auto exe = platform::find_on_path(v, resolver.env)) candidates.push_back(*exe);
    }
    for (const fs::path& candidate : candidates) {
        walk.resources.insert(candidate);
        if (core::regular_file_exists(candidate)) return std::optional<fs::path>(candidate);
    }
    return std::optional<fs::path>(candidates.front());
}

Status resolve_defaults_resources(AssetResolver& resolver, ResourceWalk& walk, const MetadataValue& value,
                                  const fs::path& base, std::string_view key) {
    if (const std::string* text = value.as_string()) {
        DORVEL_TRY(path, resolve_metadata_resources(resolver, walk, *text, base, key));
        if (path && is_one_of(bare_key(key), {"csl", "css", "defaults", "template", "metadata-file", "metadata-files",
                                              "citation-style"})) {
            walk.queue.emplace_back(std::move(*path), std::string(key));
        }
    } else if (const core::MetadataArray* list = value.as_array()) {
        for (const MetadataValue& element : *list) {
            DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, element, base, key));
        }
    } else if (const MetadataValue* path = value.get("path")) {
        DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, *path, base, key));
    }
    return {};
}

Status walk_pandoc_args(AssetResolver& resolver, ResourceWalk& walk) {
    const std::vector<std::string> args = resolver.pandoc_args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        const std::string_view bare = bare_key(key);
        if (bare == "embed-resources" || bare == "self-contained") {
            if (eq == std::string::npos) {
                walk.embed_resources = true;
            } else {
                const MetadataValue v(arg.substr(eq + 1));
                if (value_is_truthy(&v)) walk.embed_resources = true;
            }
            continue;
        }
        if (!is_one_of(bare, {"csl", "css", "filter", "filters", "template", "defaults", "lua-filter", "bibliography",
                              "crossrefYaml", "metadata-file", "citation-style", "metadata-files", "include-in-header",
                              "include-after-body", "include-before-body", "citation-abbreviations"})) {
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            continue;
        }
        DORVEL_TRY_STATUS(resolve_defaults_resources(resolver, walk, MetadataValue(value), resolver.project_dir, key));
    }
    return {};
}

Status drain_resource_queue(AssetResolver& resolver, ResourceWalk& walk) {
    while (!walk.queue.empty()) {
        auto item = std::move(walk.queue.front());
        walk.queue.pop_front();
        if (!walk.visited.insert(item).second) continue;
        const auto& [path, key] = item;
        auto content = cached_file_content(resolver.file_cache, path);
        if (!content) continue;
        const std::string_view bare = bare_key(key);
        const std::string& text = *content->bytes;
        if (!platform::is_valid_utf8(text)) {
            if (bare == "css") resolver.cacheable = false;
            continue;
        }
        if (bare == "template") {
            DORVEL_TRY_STATUS(scan_template_partials(resolver, walk, path, text));
        } else if (bare == "css") {
            DORVEL_TRY_STATUS(scan_css_references(resolver, walk, path, text));
        } else if (bare == "csl" || bare == "citation-style") {
            DORVEL_TRY_STATUS(resolve_dependent_parent(resolver, walk, text));
        } else {
            DORVEL_TRY_STATUS(walk_resource_yaml(resolver, walk, path, key, text));
        }
    }
    return {};
}

Status resolve_markdown_links(AssetResolver& resolver, ResourceWalk& walk, const std::vector<std::string>& targets,
                              const fs::path& source_path) {
    const fs::path base = !resolver.resource_paths.empty() ? resolver.resource_paths.front()
                                                           : parent_or(source_path, resolver.project_dir);
    for (const std::string& target : targets) {
        if (target.starts_with('#') || target.starts_with("data:") || target.starts_with("mailto:")) continue;
        if (is_url(target) || target.starts_with("//")) {
            // Embedding would make the worker download it, which no digest covers.
            if (walk.embed_resources) resolver.cacheable = false;
            continue;
        }
        const std::string local = percent_decode(std::string_view(target).substr(0, target.find_first_of("?#")));
        DORVEL_TRY(ignored, resolve_metadata_resources(resolver, walk, local, base, "image"));
        (void)ignored;
    }
    return {};
}

}  // namespace dorvel::assets
