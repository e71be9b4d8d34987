// Runs the Pandoc engine of the source tree on a small Markdown text with
// the DOCX Lua filters, and reads Pandoc's JSON tree back as a compact text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/core/json.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/testing/engine.hpp"
#include "zip_fixture.hpp"

namespace dorvel::docx::testing {

inline std::filesystem::path source_path(const std::string& relative) {
    return std::filesystem::path(DORVEL_SOURCE_DIR) / relative;
}
inline std::filesystem::path docx_filter(const std::string& name) {
    return source_path("resources/pandoc/filters/docx/" + name);
}

// Tests that run the engine skip when scripts/setup.sh has not installed
// its packages (worker/node_modules).
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { DORVEL_REQUIRE_ENGINE(); }
};

struct EngineOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The engine with `args` in `dir`; `env` sets variables (none to remove).
inline EngineOutput run_engine(const std::filesystem::path& dir, const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& env = {}) {
    platform::Command command;
    command.program = source_path("resources/bin/vqd-pandoc-worker");
    command.args = args;
    command.cwd = dir;
    // The filters read these; a developer's own settings must not leak in.
    for (const char* name : {"VQD_DOCX_NATIVE_CROSSREFS", "VQD_DOCX_BOOKMARK_NAMESPACE",
                             "VQD_CITATION_NUMBER_RANGE_DELIMITER", "PANDOC_TEMPLATE_LOG_LEVEL"}) {
        command.env.push_back({name, std::nullopt});
    }
    command.env.push_back({"HOME", dir.string()});  // no ~/.pandoc-crossref settings
    for (const auto& [name, value] : env) command.env.push_back({name, value});
    platform::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    auto result = platform::run_captured(command, options);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
    if (!result.ok()) return {};
    return {result->status.success() ? 0 : (result->status.code == 0 ? -1 : result->status.code), result->out,
            result->err};
}

// A Lua file that runs `filter` as the DOCX writer would see it (FORMAT
// "docx") while Pandoc writes JSON.
inline std::filesystem::path as_docx(const TempDir& dir, const std::string& filter) {
    static int counter = 0;
    const auto wrapper = dir / ("as-docx-" + std::to_string(++counter) + ".lua");
    write_file(wrapper, "FORMAT = \"docx\"\nPANDOC_SCRIPT_FILE = \"" + docx_filter(filter).string() +
                            "\"\nreturn dofile(PANDOC_SCRIPT_FILE)\n");
    return wrapper;
}

// ---- the JSON tree as text ----
//
// Inlines as they read (a no-break space as "~"), with markup: Span "[...]{#id .class k=v}", Link
// "<...>(#target)", Emph "_..._", Math "$...$" or "$$...$$", raw "{fmt:...}".
// Blocks one per line; Div "::: {attrs}" ... ":::", Table "|table {attrs}|
// caption ||" cells joined by " | ".

using core::MetadataValue;

inline std::string attr_text(const MetadataValue& attr) {
    std::string out;
    const auto& parts = *attr.as_array();
    if (!parts[0].as_string()->empty()) out += "#" + *parts[0].as_string();
    for (const auto& c : *parts[1].as_array()) out += (out.empty() ? "." : " .") + *c.as_string();
    for (const auto& kv : *parts[2].as_array()) {
        out += (out.empty() ? "" : " ") + *(*kv.as_array())[0].as_string() + "=" + *(*kv.as_array())[1].as_string();
    }
    return out;
}

std::string blocks_text(const MetadataValue& blocks);

inline std::string inlines_text(const MetadataValue& inlines) {
    std::string out;
    for (const auto& el : *inlines.as_array()) {
        const std::string& t = *el.get("t")->as_string();
        const MetadataValue* c = el.get("c");
        if (t == "Str") {
            // A no-break space shows as "~".
            const std::string& text = *c->as_string();
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text.compare(i, 2, "\u00a0") == 0) {
                    out += '~';
                    ++i;
                } else {
                    out += text[i];
                }
            }
        } else if (t == "Space" || t == "SoftBreak") {
            out += " ";
        } else if (t == "LineBreak") {
            out += "\\n";
        } else if (t == "Math") {
            const bool display = *(*c->as_array())[0].get("t")->as_string() == "DisplayMath";
            out += (display ? "$$" : "$") + *(*c->as_array())[1].as_string() + (display ? "$$" : "$");
        } else if (t == "RawInline") {
            out += "{" + *(*c->as_array())[0].as_string() + ":" + *(*c->as_array())[1].as_string() + "}";
        } else if (t == "Span") {
            out += "[" + inlines_text((*c->as_array())[1]) + "]{" + attr_text((*c->as_array())[0]) + "}";
        } else if (t == "Link") {
            out += "<" + inlines_text((*c->as_array())[1]) + ">(" + *(*(*c->as_array())[2].as_array())[0].as_string() +
                   ")";
        } else if (t == "Image") {
            out += "!<" + inlines_text((*c->as_array())[1]) + ">";
        } else if (t == "Emph") {
            out += "_" + inlines_text(*c) + "_";
        } else if (t == "Strong") {
            out += "**" + inlines_text(*c) + "**";
        } else if (t == "Superscript") {
            out += "^" + inlines_text(*c) + "^";
        } else if (t == "Cite") {
            out += inlines_text((*c->as_array())[1]);
        } else {
            out += "<" + t + ">";
        }
    }
    return out;
}

inline std::string cells_text(const MetadataValue& rows) {
    std::string out;
    for (const auto& row : *rows.as_array()) {
        for (const auto& cell : *(*row.as_array())[1].as_array()) {
            std::string text = blocks_text((*cell.as_array())[4]);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            out += (out.empty() ? "" : " | ") + text;
        }
    }
    return out;
}

inline std::string block_text(const MetadataValue& el) {
    const std::string& t = *el.get("t")->as_string();
    const MetadataValue* c = el.get("c");
    if (t == "Para" || t == "Plain") return inlines_text(*c) + "\n";
    if (t == "Header") {
        return std::string((*c->as_array())[0].as_u64().value_or(0), '#') + " " + inlines_text((*c->as_array())[2]) +
               " {" + attr_text((*c->as_array())[1]) + "}\n";
    }
    if (t == "RawBlock") return "{" + *(*c->as_array())[0].as_string() + ":" + *(*c->as_array())[1].as_string() + "}\n";
    if (t == "Div") {
        return "::: {" + attr_text((*c->as_array())[0]) + "}\n" + blocks_text((*c->as_array())[1]) + ":::\n";
    }
    if (t == "Figure") {
        const auto& parts = *c->as_array();
        return "|figure {" + attr_text(parts[0]) + "}| " + blocks_text((*parts[1].as_array())[1]) +
               blocks_text(parts[2]) + "|/figure|\n";
    }
    if (t == "Table") {
        const auto& parts = *c->as_array();
        std::string caption = blocks_text((*parts[1].as_array())[1]);
        while (!caption.empty() && caption.back() == '\n') caption.pop_back();
        std::string cells = cells_text((*parts[3].as_array())[1]);
        for (const auto& body : *parts[4].as_array()) {
            const std::string more = cells_text((*body.as_array())[3]);
            if (!more.empty()) cells += (cells.empty() ? "" : " | ") + more;
        }
        return "|table {" + attr_text(parts[0]) + "}| " + caption + " || " + cells + "\n";
    }
    return "<" + t + ">\n";
}

inline std::string blocks_text(const MetadataValue& blocks) {
    std::string out;
    for (const auto& b : *blocks.as_array()) out += block_text(b);
    return out;
}

// Pandoc's JSON output as text; the test fails when it does not parse.
inline std::string document_text(const std::string& json_text) {
    auto doc = core::read_json(json_text, {.max_depth = 1000});
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().display());
    return doc.ok() ? blocks_text(*doc->get("blocks")) : std::string();
}

}  // namespace dorvel::docx::testing
