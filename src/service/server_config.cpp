#include "dorvel/service/server_config.hpp"

#include <array>
#include <limits>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::service {

namespace {

using core::JsonMember;
using core::JsonPosition;
using core::JsonTopLevel;
using core::MetadataArray;
using core::MetadataObject;
using core::MetadataValue;

constexpr std::array<std::string_view, 8> kConfigKeys = {"runtime_version",  "source_text_protocol", "project_dir",
                                                         "pandoc_args",      "pandoc_metadata",      "resource_paths",
                                                         "metadata_sources", "resource_root"};
constexpr std::array<std::string_view, 4> kSourcesKeys = {"style_file", "style_paths", "project_name",
                                                          "resource_path_explicit"};

Result<MetadataValue> path_value(const fs::path& path) {
    if (!platform::is_valid_utf8(path.native())) return Error("path contains invalid UTF-8 characters");
    return MetadataValue(path.native());
}

Result<MetadataValue> path_list_value(const std::vector<fs::path>& paths) {
    MetadataArray list;
    list.reserve(paths.size());
    for (const fs::path& p : paths) {
        DORVEL_TRY(v, path_value(p));
        list.push_back(std::move(v));
    }
    return MetadataValue(std::move(list));
}

Result<MetadataValue> sources_value(const MetadataSources& sources) {
    MetadataObject o;
    DORVEL_TRY(style_file, path_value(sources.style_file));
    o.insert("style_file", std::move(style_file));
    DORVEL_TRY(style_paths, path_list_value(sources.style_paths));
    o.insert("style_paths", std::move(style_paths));
    o.insert("project_name", MetadataValue(sources.project_name));
    o.insert("resource_path_explicit", MetadataValue(sources.resource_path_explicit));
    return MetadataValue(std::move(o));
}

// Where the reader stands in the whole document: the text being decoded may
// be a nested record whose own positions start at `origin`.
struct Reader {
    std::string_view text;
    JsonPosition origin{1, 0};
    JsonErrorPositions positions = JsonErrorPositions::Included;

    JsonPosition absolute(JsonPosition at) const {
        if (at.line == 1) return JsonPosition{origin.line, origin.column + at.column};
        return JsonPosition{origin.line + at.line - 1, at.column};
    }
    Error error(std::string_view message, JsonPosition at) const {
        if (positions == JsonErrorPositions::Omitted) return Error(std::string(message));
        return Error(core::json_error_at(message, absolute(at)));
    }
    // The position just after byte `index` of `text`.
    JsonPosition position_of(std::size_t index) const {
        JsonPosition at;
        for (std::size_t i = 0; i < index && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++at.line;
                at.column = 0;
            } else {
                ++at.column;
            }
        }
        return absolute(at);
    }
};

// The JSON reader's own syntax errors carry their position; a request body
// is reported without it.
Error without_position(Error error) {
    const std::string& message = error.message();
    const std::size_t at = message.rfind(" at line ");
    if (at == std::string::npos) return error;
    const std::string_view rest = std::string_view(message).substr(at + 9);
    const std::size_t column = rest.find(" column ");
    if (column == std::string_view::npos) return error;
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(rest.substr(0, column)) || !digits(rest.substr(column + 8))) return error;
    return Error(message.substr(0, at), error.causes());
}

Result<JsonTopLevel> read_top(const Reader& reader) {
    auto top = core::read_json_top_level(reader.text);
    if (top) return top;
    Error error = std::move(top).error();
    if (reader.positions == JsonErrorPositions::Omitted) return without_position(std::move(error));
    return error;
}

Result<std::string> read_text(const Reader& r, const MetadataValue& v, JsonPosition at) {
    if (const std::string* s = v.as_string()) return *s;
    return r.error(core::json_invalid_type(v, "a string"), at);
}

Result<fs::path> read_path(const Reader& r, const MetadataValue& v, JsonPosition at) {
    if (const std::string* s = v.as_string()) return fs::path(*s);
    return r.error(core::json_invalid_type(v, "path string"), at);
}

Result<std::uint32_t> read_u32(const Reader& r, const MetadataValue& v, JsonPosition at) {
    if (v.is_integer()) {
        auto value = v.as_u64();
        if (v.is_signed() || !value || *value > std::numeric_limits<std::uint32_t>::max()) {
            return r.error("invalid value: " + core::json_unexpected_text(v) + ", expected u32", at);
        }
        return static_cast<std::uint32_t>(*value);
    }
    return r.error(core::json_invalid_type(v, "u32"), at);
}

Result<bool> read_bool(const Reader& r, const MetadataValue& v, JsonPosition at) {
    if (auto b = v.as_bool()) return *b;
    return r.error(core::json_invalid_type(v, "a boolean"), at);
}

template <class T, class One>
Result<std::vector<T>> read_list(const Reader& r, const MetadataValue& v, JsonPosition at, One one) {
    const MetadataArray* items = v.as_array();
    if (!items) return r.error(core::json_invalid_type(v, "a sequence"), at);
    std::vector<T> out;
    out.reserve(items->size());
    for (const MetadataValue& item : *items) {
        DORVEL_TRY(value, one(r, item, at));
        out.push_back(std::move(value));
    }
    return out;
}

Result<MetadataValue> read_mapping(const Reader& r, const MetadataValue& v, JsonPosition at) {
    if (!v.is_object()) return r.error(core::json_invalid_type(v, "a map"), at);
    return v;
}

Result<MetadataSources> read_sources(const Reader& reader);

Status read_sources_field(const Reader& r, MetadataSources& s, std::size_t index, const MetadataValue& v,
                          JsonPosition at) {
    switch (index) {
        case 0: {
            DORVEL_TRY(p, read_path(r, v, at));
            s.style_file = std::move(p);
            return {};
        }
        case 1: {
            DORVEL_TRY(list, read_list<fs::path>(r, v, at, read_path));
            s.style_paths = std::move(list);
            return {};
        }
        case 2: {
            DORVEL_TRY(t, read_text(r, v, at));
            s.project_name = std::move(t);
            return {};
        }
        default: {
            DORVEL_TRY(b, read_bool(r, v, at));
            s.resource_path_explicit = b;
            return {};
        }
    }
}

Status read_config_field(const Reader& r, ServerConfig& c, std::size_t index, const JsonMember& member) {
    const MetadataValue& v = member.value;
    const JsonPosition at = member.after_value;
    switch (index) {
        case 0: {
            DORVEL_TRY(t, read_text(r, v, at));
            c.runtime_version = std::move(t);
            return {};
        }
        case 1: {
            DORVEL_TRY(n, read_u32(r, v, at));
            c.source_text_protocol = n;
            return {};
        }
        case 2: {
            DORVEL_TRY(p, read_path(r, v, at));
            c.project_dir = std::move(p);
            return {};
        }
        case 3: {
            DORVEL_TRY(list, read_list<std::string>(r, v, at, read_text));
            c.pandoc_args = std::move(list);
            return {};
        }
        case 4: {
            DORVEL_TRY(m, read_mapping(r, v, at));
            c.pandoc_metadata = std::move(m);
            return {};
        }
        case 5: {
            DORVEL_TRY(list, read_list<fs::path>(r, v, at, read_path));
            c.resource_paths = std::move(list);
            return {};
        }
        case 6: {
            if (v.is_null()) {
                c.metadata_sources.reset();
                return {};
            }
            // The nested record is read from its own text so that a repeated
            // key inside it is seen as well.
            Reader nested{r.text.substr(member.value_begin, member.value_end - member.value_begin),
                          r.position_of(member.value_begin), r.positions};
            DORVEL_TRY(sources, read_sources(nested));
            c.metadata_sources = std::move(sources);
            return {};
        }
        default: {
            if (v.is_null()) {
                c.resource_root.reset();
                return {};
            }
            DORVEL_TRY(p, read_path(r, v, at));
            c.resource_root = std::move(p);
            return {};
        }
    }
}

// The object form of a record: keys matched exactly, unknown ones skipped,
// a repeated one refused. `seen` tells the caller which fields were given.
template <std::size_t N, class Field>
Status read_object_members(const Reader& r, const JsonTopLevel& top, const std::array<std::string_view, N>& keys,
                           std::array<bool, N>& seen, Field field) {
    for (const JsonMember& member : top.members) {
        for (std::size_t i = 0; i < N; ++i) {
            if (member.key != keys[i]) continue;
            if (seen[i]) return r.error("duplicate field `" + member.key + "`", member.after_value);
            seen[i] = true;
            DORVEL_TRY_STATUS(field(i, member));
            break;
        }
    }
    return {};
}

Result<MetadataSources> read_sources(const Reader& r) {
    DORVEL_TRY(top, read_top(r));
    MetadataSources sources;
    auto field = [&](std::size_t i, const JsonMember& m) {
        return read_sources_field(r, sources, i, m.value, m.after_value);
    };
    if (top.shape == JsonTopLevel::Shape::Array) {
        if (top.members.size() > kSourcesKeys.size()) {
            return r.error("invalid length " + std::to_string(top.members.size()) + ", expected 4 elements in sequence",
                           top.end);
        }
        for (std::size_t i = 0; i < top.members.size(); ++i) DORVEL_TRY_STATUS(field(i, top.members[i]));
        return sources;
    }
    if (top.shape != JsonTopLevel::Shape::Object) {
        return r.error(core::json_invalid_type(top.other, "struct MetadataSources"), top.end);
    }
    std::array<bool, 4> seen{};
    DORVEL_TRY_STATUS(read_object_members(r, top, kSourcesKeys, seen, field));
    return sources;
}

}  // namespace

Result<MetadataValue> server_config_value(const ServerConfig& config) {
    MetadataObject o;
    o.insert("runtime_version", MetadataValue(config.runtime_version));
    o.insert("source_text_protocol", MetadataValue(config.source_text_protocol));
    DORVEL_TRY(project_dir, path_value(config.project_dir));
    o.insert("project_dir", std::move(project_dir));
    MetadataArray args;
    args.reserve(config.pandoc_args.size());
    for (const std::string& arg : config.pandoc_args) args.emplace_back(arg);
    o.insert("pandoc_args", MetadataValue(std::move(args)));
    o.insert("pandoc_metadata", config.pandoc_metadata.is_object() ? config.pandoc_metadata : MetadataValue::object());
    DORVEL_TRY(resource_paths, path_list_value(config.resource_paths));
    o.insert("resource_paths", std::move(resource_paths));
    if (config.metadata_sources) {
        DORVEL_TRY(sources, sources_value(*config.metadata_sources));
        o.insert("metadata_sources", std::move(sources));
    } else {
        o.insert("metadata_sources", MetadataValue());
    }
    if (config.resource_root) {
        DORVEL_TRY(root, path_value(*config.resource_root));
        o.insert("resource_root", std::move(root));
    } else {
        o.insert("resource_root", MetadataValue());
    }
    return MetadataValue(std::move(o));
}

Result<std::string> serialize_server_config_pretty(const ServerConfig& config) {
    DORVEL_TRY(value, server_config_value(config));
    return core::write_json_pretty(value);
}

Result<std::string> serialize_server_config_compact(const ServerConfig& config) {
    DORVEL_TRY(value, server_config_value(config));
    return core::write_json(value);
}

Result<std::string> config_digest(const ServerConfig& config) {
    DORVEL_TRY(compact, serialize_server_config_compact(config));
    return core::sha256_hex(compact);
}

Result<ServerConfig> deserialize_server_config(std::string_view json, JsonErrorPositions positions) {
    const Reader r{json, JsonPosition{1, 0}, positions};
    DORVEL_TRY(top, read_top(r));
    ServerConfig config;
    auto field = [&](std::size_t i, const JsonMember& m) { return read_config_field(r, config, i, m); };
    if (top.shape == JsonTopLevel::Shape::Array) {
        const std::size_t n = top.members.size();
        // The first two fields have defaults; project_dir (element 2) and
        // pandoc_args (element 3) must be there.
        if (n < 4) {
            const std::size_t missing = n < 3 ? 2 : 3;
            return r.error(
                "invalid length " + std::to_string(missing) + ", expected struct ServerConfig with 8 elements",
                top.end);
        }
        if (n > kConfigKeys.size()) {
            return r.error("invalid length " + std::to_string(n) + ", expected 8 elements in sequence", top.end);
        }
        for (std::size_t i = 0; i < n; ++i) DORVEL_TRY_STATUS(field(i, top.members[i]));
        return config;
    }
    if (top.shape != JsonTopLevel::Shape::Object) {
        return r.error(core::json_invalid_type(top.other, "struct ServerConfig"), top.end);
    }
    std::array<bool, 8> seen{};
    DORVEL_TRY_STATUS(read_object_members(r, top, kConfigKeys, seen, field));
    if (!seen[2]) return r.error("missing field `project_dir`", top.end);
    if (!seen[3]) return r.error("missing field `pandoc_args`", top.end);
    return config;
}

Result<MetadataSources> deserialize_metadata_sources(std::string_view json, JsonErrorPositions positions) {
    return read_sources(Reader{json, JsonPosition{1, 0}, positions});
}

}  // namespace dorvel::service
