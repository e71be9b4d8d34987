// Asking the manuscript what it prints for a reference or a citation: one
// marker paragraph per question is appended to the manuscript, both are run
// through Pandoc with the cross-reference filter (and, for citations, the
// citation processor) to Pandoc's JSON, and the marker paragraphs of the
// result are read back.
#pragma once

#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/error.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::reply {

// What the reply build lends to every probe run, for the time of the
// resolution.
struct ReplyResolveContext {
    const engine::PandocEngine& engine;
    std::filesystem::path manuscript;
    std::filesystem::path metadata_file;
    std::filesystem::path work_dir;
    const core::BuildMetadata& metadata;
    const engine::FilterEnvironment& environment;
    std::string from_format;
};

// Key to the text the manuscript renders for it, ordered by key.
using ProbeAnswers = std::map<std::string, std::string>;

inline constexpr std::string_view kReferenceProbeMarker = "PANDOC_REPLY_REF_PROBE";
inline constexpr std::string_view kCitationProbeMarker = "PANDOC_REPLY_CITE_PROBE";
inline constexpr std::string_view kClusterProbeMarker = "PANDOC_REPLY_CITE_CLUSTER_PROBE";

// One paragraph "{marker} {key} {item}" per pair, joined by blank lines,
// with one line feed at the end.
std::string probe_document(std::string_view marker, const std::vector<std::string>& keys,
                           const std::vector<std::string>& items);

// The answers in Pandoc's JSON output: the text after the key of every
// top-level marker paragraph, dropped when it is empty or shows that the
// question failed. Each key without an answer gets "[WARN] Reply reference
// was not resolved from manuscript: {}". Error: "Invalid reply probe output"
// over the JSON error.
Result<ProbeAnswers> read_probe_answers(std::string_view json, std::string_view marker,
                                        const std::vector<std::string>& keys, const std::vector<std::string>& items,
                                        bool citations, const core::WarningSink& warn = core::stderr_warning_sink());

// Writes "{marker}.md" into the work directory, runs the manuscript and it
// through Pandoc and reads the answers. No keys: an empty answer, nothing run.
// Errors: "Manuscript source not found for reply references: {}", those of
// the engine run and of read_probe_answers.
Result<ProbeAnswers> probe_manuscript_references(const ReplyResolveContext& context,
                                                 const std::vector<std::string>& keys,
                                                 const std::vector<std::string>& items, std::string_view marker,
                                                 bool citations,
                                                 const core::WarningSink& warn = core::stderr_warning_sink());

// The engine's arguments of one probe run, in order.
std::vector<std::string> probe_arguments(const ReplyResolveContext& context, const std::filesystem::path& probe,
                                         std::string_view resource_path, bool citations);

// The citation keys of a text in order of first appearance: "@" not after a
// word character or ":", then the key; cross-reference labels (sec:, fig:,
// tbl:, eq:) are left out. The scan does not know Markdown.
std::vector<std::string> find_citation_keys(std::string_view text);

// The plain text of one inline of Pandoc's JSON, and of a list of inlines
// with white space collapsed.
std::string inline_to_text(const core::MetadataValue& inline_value);
std::string inlines_to_text(const core::MetadataValue& inlines);

}  // namespace dorvel::reply
