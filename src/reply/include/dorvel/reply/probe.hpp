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
#include "dorvel/engine/engine_session.hpp"
#include "dorvel/error.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::reply {

// The manuscript as its own build reads it: its metadata file (its own
// style files and front matter, not the letter's), its text without the
// front matter, and the filter variables of its build.
struct ManuscriptProbeInputs {
    std::filesystem::path metadata_file;
    std::filesystem::path text;
    engine::FilterEnvironment environment;
    // Whether the text or its metadata may give the East Asian pass lines
    // to join (see letter_reader_format); true when not known.
    bool wide_text = true;
};

// What the reply build lends to every probe run, for the time of the
// resolution.
struct ReplyResolveContext {
    const engine::PandocEngine& engine;
    std::filesystem::path manuscript;
    std::filesystem::path metadata_file;
    std::filesystem::path work_dir;
    const core::BuildMetadata& metadata;
    const engine::FilterEnvironment& environment;
    std::string from_format;  // --from as given; see letter_reader_format
    // When set, the probe reads the manuscript as its own build does (made
    // on the first run that asks something), so that numbers and citations
    // read as that build prints them; else the manuscript file itself with
    // the letter's metadata file and variables.
    std::function<Result<ManuscriptProbeInputs>()> manuscript_inputs = {};
    // The runtime's "pandoc/filters" folder: when set, the filters of the
    // manuscript's build that decide how numbers and citations print run
    // around the cross-reference filter and the citation processor.
    std::filesystem::path filters_dir = {};
    // The engine process shared with the command's other runs; a one-shot
    // run when absent.
    engine::EngineSession* session = nullptr;
    // When both are set, the answers of a run are kept in `answers_cache_dir`
    // under everything they depend on (answers_cache_key): `answers_identity`
    // tells what the run's own command line, files and variables do not (the
    // program, the engine, the bibliography and style files the manuscript
    // names). A run whose key is kept is not made again. An identity that
    // cannot be told keeps nothing.
    std::function<Result<std::string>()> answers_identity = {};
    std::filesystem::path answers_cache_dir = {};
    // A run answered from kept answers tells the engine's messages of the
    // run that made them again, as that run printed them; dropped when unset.
    std::function<void(std::string_view)> replay_messages = {};
    // The command's current directory: the probe runs there, and its
    // resource path ends with it.
    std::filesystem::path cwd = {};
    // Whether the letter's equations become MathType objects, which decides
    // how its numbered equations are laid out (as the manuscript's build
    // decides it).
    bool mathtype = false;
};

// How an answer is written: as plain text (a ".txt" letter), or as Markdown
// that Pandoc reads back as the same text (a DOCX letter: a superscript
// citation "^[5]^" would otherwise be read as an inline note).
enum class AnswerForm { Plain, Markdown };

// One set of questions of a probe run: its marker, its keys and the items
// that ask them, and whether the answers are citations.
struct ProbeQuestions {
    std::string marker;
    std::vector<std::string> keys;
    std::vector<std::string> items;
    bool citations = false;
    // Whether a key without an answer is warned about.
    bool warn_unresolved = true;
};

// Key to the text the manuscript renders for it, ordered by key.
using ProbeAnswers = std::map<std::string, std::string>;

inline constexpr std::string_view kReferenceProbeMarker = "PANDOC_REPLY_REF_PROBE";
inline constexpr std::string_view kCitationProbeMarker = "PANDOC_REPLY_CITE_PROBE";
inline constexpr std::string_view kClusterProbeMarker = "PANDOC_REPLY_CITE_CLUSTER_PROBE";
// The number alone of a labelled equation ("[-@eq:x]"), as the manuscript
// prints it beside the equation.
inline constexpr std::string_view kEquationNumberProbeMarker = "PANDOC_REPLY_EQ_NUMBER_PROBE";
// A bracket of several references ("[@fig:a; @fig:b]"), which the
// manuscript prints as one ("Figure 2 (a), 2 (b)").
inline constexpr std::string_view kReferenceGroupProbeMarker = "PANDOC_REPLY_REF_GROUP_PROBE";

// One paragraph "{marker} {key} {item}" per pair, joined by blank lines,
// with one line feed at the end.
std::string probe_document(std::string_view marker, const std::vector<std::string>& keys,
                           const std::vector<std::string>& items);

// The answers in Pandoc's JSON output: the text after the key of every
// top-level marker paragraph, dropped when it is empty or shows that the
// question failed (a citation of a key the bibliography lacks is kept, as
// the citation processor prints it). Each key without an answer gets
// "[WARN] Reply reference was not resolved from manuscript: {}" ("Reply
// citation" for citations, a bracketed citation named by its text). Error:
// "Invalid reply probe output" over the JSON error.
Result<ProbeAnswers> read_probe_answers(std::string_view json, std::string_view marker,
                                        const std::vector<std::string>& keys, const std::vector<std::string>& items,
                                        bool citations, const core::WarningSink& warn,
                                        AnswerForm form = AnswerForm::Plain);

// The same on a document already read.
ProbeAnswers read_probe_answers_in(const core::MetadataValue& document, std::string_view marker,
                                   const std::vector<std::string>& keys, const std::vector<std::string>& items,
                                   bool citations, const core::WarningSink& warn, AnswerForm form);

// Whether the answers of the marker paragraphs hold a note: the
// manuscript's citation style puts citations in notes.
bool probe_answers_hold_notes(const core::MetadataValue& document, std::string_view marker);

// Every set of questions in one run of the manuscript: one probe document
// holds the paragraphs of all sets, the citation processor runs when a set
// asks for citations, and each set's answers are read with its own failure
// mark. The answers in the order of the sets; no run at all when no set has
// a key. Errors as probe_manuscript_references.
Result<std::vector<ProbeAnswers>> probe_manuscript(const ReplyResolveContext& context,
                                                   const std::vector<ProbeQuestions>& sets, AnswerForm form,
                                                   const core::WarningSink& warn);

// The key under which the answers of one probe run are kept: the identity,
// the answer form, the working directory, the engine's arguments and filter
// variables with the work directory written as "<work>" (it is new on every
// build), the SHA-256 of every file an argument names (the manuscript's
// text and metadata file, the probe document, the filters; not the output),
// and each set's marker, kind, keys and items. As JSON text.
std::string answers_cache_key(std::string_view identity, AnswerForm form, const std::filesystem::path& cwd,
                              const std::filesystem::path& work_dir, const std::vector<std::string>& args,
                              const engine::FilterEnvironment& env, const std::vector<ProbeQuestions>& sets);

// Writes "{marker}.md" into the work directory, runs the manuscript and it
// through Pandoc and reads the answers. No keys: an empty answer, nothing run.
// Errors: "Manuscript source not found for reply references: {}", those of
// the engine run and of read_probe_answers.
Result<ProbeAnswers> probe_manuscript_references(const ReplyResolveContext& context,
                                                 const std::vector<std::string>& keys,
                                                 const std::vector<std::string>& items, std::string_view marker,
                                                 bool citations, const core::WarningSink& warn);

// One probe run's own files: the probe document (its text, and the file
// that holds it) and the JSON it writes.
struct ProbeRun {
    std::string_view document;
    std::filesystem::path probe;
    std::filesystem::path output;
};

// The engine's arguments of one probe run, in order: the metadata file, the
// resource path, the input format (the East Asian pass only where the
// manuscript or the probe document holds a wide character), JSON written to
// `output`, the filters (see ReplyResolveContext::filters_dir), then the
// manuscript text and the probe document as the two inputs.
std::vector<std::string> probe_arguments(const ReplyResolveContext& context, const ManuscriptProbeInputs& inputs,
                                         const ProbeRun& run, std::string_view resource_path, bool citations);

// A citation key as Pandoc reads one: a letter, digit or "_", then letters,
// digits and "_", with the punctuation : . # $ % & - + ? < > ~ / allowed
// only where a letter, digit or "_" follows (and ":" or "/" before a "/", as
// in a URL). Trailing punctuation is not part of the key, so
// "@lecun2015deep." and "@lecun2015deep:" cite lecun2015deep.
inline constexpr std::string_view kCitationKeyPattern =
    R"([\p{L}\p{N}_](?:[\p{L}\p{N}_]|[:.#$%&\-+?<>~/](?=[\p{L}\p{N}_])|[:/](?=/))*)";

// What follows a citation key where it ends: nothing that the key could
// continue with.
inline constexpr std::string_view kCitationKeyEndPattern =
    R"((?![\p{L}\p{N}_]|[:.#$%&\-+?<>~/](?=[\p{L}\p{N}_])|[:/](?=/)))";

// The citation keys of a text in order of first appearance: "@" not after a
// word character or ":", then the key; cross-reference labels (sec:, fig:,
// tbl:, eq:) are left out. The scan does not know Markdown.
std::vector<std::string> find_citation_keys(std::string_view text);

// The plain text of one inline of Pandoc's JSON, and of a list of inlines
// with white space collapsed; a note's text is written in brackets. In
// Markdown form every character Pandoc would read as markup is escaped, so
// the text reads back as it was printed, a superscript is written "^…^" and
// a note as an inline note "^[…]".
std::string inline_to_text(const core::MetadataValue& inline_value, AnswerForm form = AnswerForm::Plain);
std::string inlines_to_text(const core::MetadataValue& inlines, AnswerForm form = AnswerForm::Plain);

}  // namespace dorvel::reply
