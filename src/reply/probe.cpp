#include "dorvel/reply/probe.hpp"

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/reply/margin_lines.hpp"

#include <set>
#include <system_error>

namespace dorvel::reply {

namespace fs = std::filesystem;

namespace {

// The cross-reference filter prints an unknown label as "¿label?".
constexpr std::string_view kReferenceFailure = "\xC2\xBF";
constexpr std::string_view kCitationFailure = "???";

std::string_view string_member(const core::MetadataValue& value, std::string_view key) {
    const core::MetadataValue* member = value.get(key);
    const std::string* text = member ? member->as_string() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

bool is_break(const core::MetadataValue& inline_value) {
    const std::string_view t = string_member(inline_value, "t");
    return t == "Space" || t == "SoftBreak" || t == "LineBreak";
}

// Whether the answer shows that Pandoc could not resolve the question. The
// citation processor prints "???" for some styles and, for a key missing
// from the bibliography, the key itself followed by "?" (in bold).
bool failed_answer(std::string_view answer, std::string_view item, bool citations) {
    if (!citations) return answer.find(kReferenceFailure) != std::string_view::npos;
    if (answer.find(kCitationFailure) != std::string_view::npos) return true;
    for (const std::string& key : find_citation_keys(item)) {
        if (answer.find(key + "?") != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string probe_document(std::string_view marker, const std::vector<std::string>& keys,
                           const std::vector<std::string>& items) {
    std::string text;
    const std::size_t count = std::min(keys.size(), items.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += "\n\n";
        text.append(marker);
        text += ' ';
        text += keys[i];
        text += ' ';
        text += items[i];
    }
    text += '\n';
    return text;
}

std::string inline_to_text(const core::MetadataValue& node) {
    const std::string_view t = string_member(node, "t");
    const core::MetadataValue* c = node.get("c");
    if (t == "Str") return c && c->is_string() ? *c->as_string() : std::string();
    if (t == "Code" || t == "Math" || t == "RawInline") {
        const auto* parts = c ? c->as_array() : nullptr;
        if (parts == nullptr || parts->empty()) return {};
        const auto& text = t == "RawInline" ? (parts->size() > 1 ? (*parts)[1] : core::MetadataValue()) : parts->back();
        return text.is_string() ? *text.as_string() : std::string();
    }
    if (t == "Emph" || t == "Strong" || t == "SmallCaps" || t == "Strikeout" || t == "Subscript") {
        return c ? inlines_to_text(*c) : std::string();
    }
    if (t == "Superscript") return "^" + (c ? inlines_to_text(*c) : std::string()) + "^";
    if (t == "Span" || t == "Link" || t == "Cite" || t == "Quoted") {
        const auto* parts = c ? c->as_array() : nullptr;
        if (parts == nullptr || parts->size() < 2) return {};
        return inlines_to_text((*parts)[1]);
    }
    if (t == "Space" || t == "SoftBreak" || t == "LineBreak") return " ";
    return {};
}

std::string inlines_to_text(const core::MetadataValue& inlines) {
    const auto* list = inlines.as_array();
    if (list == nullptr) return {};
    std::string text;
    for (const auto& element : *list) text += inline_to_text(element);
    return collapse_whitespace(text);
}

std::vector<std::string> find_citation_keys(std::string_view text) {
    core::RegexOptions options;
    options.match_limit = 1'000'000;
    static const core::Regex kKey = core::Regex::must_compile(
        R"((?<![\w:])@([A-Za-z0-9_][A-Za-z0-9_:.#/$%&+?<>~/-]*))", "citation key", options);
    std::vector<std::string> keys;
    std::set<std::string, std::less<>> seen;
    for (std::size_t at = 0; at <= text.size();) {
        auto found = kKey.search_checked(text, at);
        // A search that runs into the backtracking limit ends the scan with
        // the keys found so far.
        if (!found.ok() || !*found) break;
        const auto& match = **found;
        std::string_view key = *match.group(1);
        const bool label = key.starts_with("sec:") || key.starts_with("fig:") || key.starts_with("tbl:") ||
                           key.starts_with("eq:");
        if (!label && seen.emplace(key).second) keys.emplace_back(key);
        at = match.end() > match.start() ? match.end() : match.end() + 1;
    }
    return keys;
}

Result<ProbeAnswers> read_probe_answers(std::string_view json, std::string_view marker,
                                        const std::vector<std::string>& keys, const std::vector<std::string>& items,
                                        bool citations, const core::WarningSink& warn) {
    auto document = core::read_json(json);
    if (!document.ok()) return Error("Invalid reply probe output").caused_by(document.error());
    std::map<std::string_view, std::string_view> item_of;
    for (std::size_t i = 0; i < keys.size(); ++i) item_of.emplace(keys[i], i < items.size() ? std::string_view(items[i]) : std::string_view());

    ProbeAnswers answers;
    const core::MetadataValue* blocks = document->get("blocks");
    if (blocks != nullptr && blocks->is_array()) {
        for (const auto& block : *blocks->as_array()) {
            if (string_member(block, "t") != "Para") continue;
            const auto* inlines = block.get("c") ? block.get("c")->as_array() : nullptr;
            if (inlines == nullptr || inlines->empty()) continue;
            const auto& first = inlines->front();
            if (string_member(first, "t") != "Str" || string_member(first, "c") != marker) continue;
            std::size_t at = 1;
            while (at < inlines->size() && is_break((*inlines)[at])) ++at;
            if (at >= inlines->size() || string_member((*inlines)[at], "t") != "Str") continue;
            auto key = item_of.find(string_member((*inlines)[at], "c"));
            if (key == item_of.end()) continue;
            core::MetadataArray rest(inlines->begin() + static_cast<std::ptrdiff_t>(at + 1), inlines->end());
            std::string answer = inlines_to_text(core::MetadataValue(std::move(rest)));
            if (answer.empty() || failed_answer(answer, key->second, citations)) continue;
            answers[std::string(key->first)] = std::move(answer);
        }
    }
    for (const auto& key : keys) {
        if (!answers.contains(key)) warn("[WARN] Reply reference was not resolved from manuscript: " + key);
    }
    return answers;
}

std::vector<std::string> probe_arguments(const ReplyResolveContext& context, const fs::path& probe,
                                         std::string_view resource_path, bool citations) {
    std::vector<std::string> args = {"--metadata-file", context.metadata_file.string(),
                                     "--resource-path", std::string(resource_path),
                                     "-f",              context.from_format,
                                     "-t",              "json",
                                     "--filter",        "pandoc-crossref"};
    if (citations) args.push_back("--citeproc");
    args.push_back(context.manuscript.string());
    args.push_back(probe.string());
    return args;
}

Result<ProbeAnswers> probe_manuscript_references(const ReplyResolveContext& context,
                                                 const std::vector<std::string>& keys,
                                                 const std::vector<std::string>& items, std::string_view marker,
                                                 bool citations, const core::WarningSink& warn) {
    if (keys.empty()) return ProbeAnswers{};
    if (!core::regular_file_exists(context.manuscript)) {
        return Error("Manuscript source not found for reply references: " + core::display_path(context.manuscript));
    }
    const fs::path probe = context.work_dir / (std::string(marker) + ".md");
    DORVEL_TRY_STATUS(core::write_file_atomically(probe, probe_document(marker, keys, items)));

    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return Error("Cannot read the current directory").caused_by(ec.message());
    const fs::path manuscript_dir =
        context.manuscript.has_parent_path() ? context.manuscript.parent_path() : cwd;
    // Pandoc's search path separator on this system is ':'.
    const std::string resource_path = core::portable_path_text(manuscript_dir) + ":" + core::portable_path_text(cwd);

    DORVEL_TRY(ran, engine::run_engine_cli(context.engine, probe_arguments(context, probe, resource_path, citations),
                                           cwd, context.environment));
    return read_probe_answers(ran.out, marker, keys, items, citations, warn);
}

}  // namespace dorvel::reply
