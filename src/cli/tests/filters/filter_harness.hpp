// Runs the runtime's Lua filters in the real Pandoc engine on small
// fixtures in a scratch directory, and reads the JSON document it writes.
#pragma once

#include "dorvel/core/json.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/testing/engine.hpp"
#include "dorvel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::filters_test {

namespace fs = std::filesystem;
using core::MetadataValue;

inline const fs::path kResources = fs::path(DORVEL_SOURCE_DIR) / "resources";
inline const fs::path kFilters = kResources / "pandoc" / "filters";
inline const fs::path kLuaTests = fs::path(DORVEL_SOURCE_DIR) / "src/cli/tests/filters/lua";

inline std::string filter(std::string_view relative) { return (kFilters / relative).string(); }

// A scratch directory, removed afterwards.
using Scratch = dorvel::testing::TempDir;

struct Run {
    bool ok = false;
    std::string out;  // standard output
    std::string err;  // standard error (warnings), or the failure's text
};

// The engine with `args` in `dir`; the variables the filters read are
// removed unless `env` sets them.
inline Run pandoc(const fs::path& dir, const std::vector<std::string>& args, engine::FilterEnvironment env = {}) {
    for (const char* name :
         {"VQD_CHINESE_MODE", "VQD_SVG_EMBED_IMAGES", "VQD_SVG_TO_PNG_CONVERT_ALL", "VQD_SVG_TO_PNG_WIDTH",
          "VQD_SVG_TO_PNG_DPI", "VQD_SVG_TO_PNG_SCALE", "DORVEL_SVG_RENDERER", "DORVEL_SVG_RENDERER_ID",
          "VQD_LATEX_TARGET_DIR", "PANDOC_TEMPLATE_LOG_LEVEL"}) {
        env.try_emplace(name, std::nullopt);
    }
    auto engine = engine::locate_pandoc_engine(kResources, {.env = platform::Environment::of_process()});
    if (!engine.ok()) return {false, "", engine.error().display()};
    auto result = engine::run_engine_cli(*engine, args, dir, env);
    if (!result.ok()) return {false, "", result.error().display()};
    return {true, result->out, result->err};
}

// Runs a Lua test script (which raises with its failures) as a filter.
inline Run lua_tests(const Scratch& dir, std::string_view script, engine::FilterEnvironment env = {}) {
    dir.write("empty.md", "");
    env["DORVEL_TEST_FILTERS"] = kFilters.string();
    return pandoc(dir.path(), {"empty.md", "-t", "plain", "--lua-filter", (kLuaTests / script).string()}, env);
}

// The document of a run with "-t json".
inline MetadataValue ast_of(const Run& run) {
    EXPECT_TRUE(run.ok) << run.err;
    auto doc = core::read_json(run.out, {.max_depth = 4096});
    EXPECT_TRUE(doc.ok()) << run.out;
    return doc.ok() ? *doc : MetadataValue();
}

// Every element of the kind (a "t" value), in document order.
inline void collect(const MetadataValue& value, std::string_view kind, std::vector<const MetadataValue*>& out) {
    if (const auto* object = value.as_object()) {
        const MetadataValue* t = value.get("t");
        if (t && t->as_string() && *t->as_string() == kind) out.push_back(&value);
        for (const auto& entry : *object) collect(entry.second, kind, out);
    } else if (const auto* array = value.as_array()) {
        for (const auto& item : *array) collect(item, kind, out);
    }
}

inline std::vector<const MetadataValue*> find_all(const MetadataValue& doc, std::string_view kind) {
    std::vector<const MetadataValue*> out;
    collect(doc, kind, out);
    return out;
}

// The "c" of an element.
inline const MetadataValue& content(const MetadataValue& element) {
    static const MetadataValue none;
    const MetadataValue* c = element.get("c");
    return c ? *c : none;
}

// Text of an element tree: Str texts, one space per Space or SoftBreak.
inline void append_text(const MetadataValue& value, std::string& out) {
    if (value.as_object()) {
        const MetadataValue* t = value.get("t");
        std::string_view kind = t && t->as_string() ? std::string_view(*t->as_string()) : std::string_view();
        if (kind == "Str") {
            out += *content(value).as_string();
        } else if (kind == "Space" || kind == "SoftBreak") {
            out += ' ';
        } else if (const MetadataValue* c = value.get("c")) {
            append_text(*c, out);
        }
    } else if (const auto* array = value.as_array()) {
        for (const auto& item : *array) append_text(item, out);
    }
}

inline std::string text_of(const MetadataValue& value) {
    std::string out;
    append_text(value, out);
    return out;
}

}  // namespace dorvel::filters_test
