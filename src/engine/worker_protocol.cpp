#include "dorvel/engine/worker_protocol.hpp"

#include "dorvel/core/json.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/platform/utf8.hpp"

#include <cmath>

namespace dorvel::engine {

namespace {

using core::MetadataObject;
using core::MetadataValue;

Result<MetadataValue> path_value(const fs::path& p) {
    if (!platform::is_valid_utf8(p.native())) return Error("path contains invalid UTF-8 characters");
    return MetadataValue(p.native());
}

Result<MetadataValue> path_list(const std::vector<fs::path>& paths) {
    MetadataValue list = MetadataValue::array();
    for (const fs::path& p : paths) {
        DORVEL_TRY(v, path_value(p));
        list.as_array()->push_back(std::move(v));
    }
    return list;
}

MetadataValue text_list(const std::vector<std::string>& texts) {
    MetadataValue list = MetadataValue::array();
    for (const std::string& t : texts) list.as_array()->push_back(MetadataValue(t));
    return list;
}

Error decode_error(std::string_view message, core::JsonPosition at) { return Error(core::json_error_at(message, at)); }

// One field of the response, as a record decoder reads it.
Status decode_field(WorkerResponse& response, std::string_view key, const MetadataValue& v, core::JsonPosition at) {
    if (key == "ok") {
        if (!v.is_bool()) return decode_error(core::json_invalid_type(v, "a boolean"), at);
        response.ok = *v.as_bool();
    } else if (key == "error") {
        if (v.is_null()) {
            response.error.reset();
        } else if (const std::string* s = v.as_string()) {
            response.error = *s;
        } else {
            return decode_error(core::json_invalid_type(v, "a string"), at);
        }
    } else if (key == "elapsed_ms") {
        if (v.is_signed())
            return decode_error("invalid value: " + core::json_unexpected_text(v) + ", expected u64", at);
        if (!v.is_unsigned()) return decode_error(core::json_invalid_type(v, "u64"), at);
        response.elapsed_ms = *v.as_u64();
    } else if (key == "citeproc_cache_hit") {
        if (!v.is_bool()) return decode_error(core::json_invalid_type(v, "a boolean"), at);
        response.citeproc_cache_hit = *v.as_bool();
    } else if (key == "filters_ms") {
        const MetadataObject* object = v.as_object();
        if (!object) return decode_error(core::json_invalid_type(v, "a map"), at);
        response.filters_ms.clear();
        for (const auto& [name, ms] : *object) {
            if (!ms.is_number()) return decode_error(core::json_invalid_type(ms, "f64"), at);
            response.filters_ms[name] = *ms.as_f64();
        }
    }
    return {};
}

constexpr const char* kFieldOrder[] = {"ok", "error", "elapsed_ms", "citeproc_cache_hit", "filters_ms"};

}  // namespace

Result<std::string> write_worker_config(const WorkerConfig& config) {
    MetadataValue root = MetadataValue::object();
    MetadataObject& o = *root.as_object();
    o.insert("pandocArgs", text_list(config.pandoc_args));
    DORVEL_TRY(project, path_value(config.project_dir));
    o.insert("projectDir", std::move(project));
    DORVEL_TRY(work, path_list(config.work_dirs));
    o.insert("workDirs", std::move(work));
    return core::write_json(root);
}

Result<std::string> encode_conversion_request(const ConversionRequest& r) {
    MetadataValue root = MetadataValue::object();
    MetadataObject& o = *root.as_object();
    DORVEL_TRY(input, path_value(r.input));
    o.insert("input", std::move(input));
    DORVEL_TRY(output, path_value(r.output));
    o.insert("output", std::move(output));
    if (r.mode) o.insert("mode", MetadataValue(*r.mode));
    if (r.input_format) o.insert("inputFormat", MetadataValue(*r.input_format));
    if (r.asset_fingerprint) o.insert("assetFingerprint", MetadataValue(*r.asset_fingerprint));
    if (r.metadata_file) {
        DORVEL_TRY(v, path_value(*r.metadata_file));
        o.insert("metadataFile", std::move(v));
    }
    if (r.resource_paths) {
        DORVEL_TRY(v, path_list(*r.resource_paths));
        o.insert("resourcePaths", std::move(v));
    }
    if (r.filter_environment) {
        MetadataValue env = MetadataValue::object();
        for (const auto& [name, value] : *r.filter_environment) {
            env.as_object()->insert(name, value ? MetadataValue(*value) : MetadataValue());
        }
        o.insert("filterEnvironment", std::move(env));
    }
    if (r.lua_bundle) {
        DORVEL_TRY(v, path_value(*r.lua_bundle));
        o.insert("luaBundle", std::move(v));
    }
    if (r.lua_bundle_paths) {
        DORVEL_TRY(v, path_list(*r.lua_bundle_paths));
        o.insert("luaBundlePaths", std::move(v));
    }
    if (r.remote_resources) {
        MetadataValue remote = MetadataValue::object();
        for (const auto& [url, local] : *r.remote_resources) {
            DORVEL_TRY(v, path_value(local));
            remote.as_object()->insert(url, std::move(v));
        }
        o.insert("remoteResources", std::move(remote));
    }
    std::string line = core::write_json(root);
    line += '\n';
    return line;
}

Result<WorkerResponse> decode_worker_response(std::string_view line) {
    DORVEL_TRY(top, core::read_json_top_level(line));
    WorkerResponse response;
    using Shape = core::JsonTopLevel::Shape;
    if (top.shape == Shape::Array) {
        const std::size_t n = top.members.size();
        if (n < 5) {
            return decode_error(
                "invalid length " + std::to_string(n) + ", expected struct WorkerResponse with 5 elements", top.end);
        }
        if (n > 5)
            return decode_error("invalid length " + std::to_string(n) + ", expected 5 elements in sequence", top.end);
        for (std::size_t i = 0; i < 5; ++i) {
            DORVEL_TRY_STATUS(decode_field(response, kFieldOrder[i], top.members[i].value, top.members[i].after_value));
        }
        return response;
    }
    if (top.shape != Shape::Object) {
        return decode_error(core::json_invalid_type(top.other, "struct WorkerResponse"), top.end);
    }
    bool seen[5] = {};
    for (const core::JsonMember& member : top.members) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (member.key != kFieldOrder[i]) continue;
            if (seen[i])
                return decode_error(std::string("duplicate field `") + kFieldOrder[i] + "`", member.after_value);
            seen[i] = true;
            DORVEL_TRY_STATUS(decode_field(response, member.key, member.value, member.after_value));
        }
    }
    if (!seen[0]) return decode_error("missing field `ok`", top.end);
    return response;
}

}  // namespace dorvel::engine
