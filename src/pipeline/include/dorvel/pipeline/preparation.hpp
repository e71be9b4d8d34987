// Where every build of a manuscript is prepared, whatever its target or
// road: the manuscript read once as the engine gets it, its style files,
// its layered metadata, the variables its filters read, how its output is
// finished, and the engine's inputs written into a work directory. The
// builds to DOCX, LaTeX and JSON, the reply letter's line-source build and
// the probe that answers a letter's references start from it, so they read
// and digest the same text and the same style files; they differ only in
// the engine's arguments and the finishing.
#pragma once

#include "dorvel/core/build_metadata.hpp"
#include "dorvel/docx/equations/markers.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/error.hpp"
#include "dorvel/pipeline/context.hpp"
#include "dorvel/pipeline/target.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::pipeline {

using Path = std::filesystem::path;

// The choices of the command line that shape a build.
struct BuildOptions {
    // The manuscript was named on the command line: outputs take its stem.
    bool manuscript_named = false;
    std::optional<Path> style_file;
    std::optional<std::string> resource_path;
    // The text typed after --mathtype, or "true" for a bare --mathtype.
    std::optional<std::string> mathtype;
    bool no_mathtype = false;
    std::optional<std::string> lang;
    std::optional<Path> reference_doc;
};

// One manuscript to one output.
struct BuildRequest {
    BuildTarget target = BuildTarget::Docx;
    Path input;   // an existing Markdown file
    Path output;  // the file to produce
    BuildOptions options;
};

// The variables the Lua filters inside the engine read, one field each.
// An unset field gives no entry (the engine inherits the caller's value);
// a field that "removes" gives an entry without a value.
struct FilterVariables {
    // VQD_CITATION_NUMBER_RANGE_DELIMITER; none removes it.
    std::optional<std::string> citation_delimiter;
    // VQD_CHINESE_MODE "true"; false removes it.
    std::optional<bool> chinese_mode;
    // VQD_DOCX_NATIVE_CROSSREFS "true" or "false".
    std::optional<bool> native_crossrefs;
    // VQD_ENABLE_MATHTYPE_MARKERS "true"; false removes it.
    std::optional<bool> mathtype_markers;
    // VQD_DOCX_BOOKMARK_NAMESPACE.
    std::optional<std::string> bookmark_namespace;
    // TMPDIR: the engine's own scratch folder.
    std::optional<Path> engine_temp_dir;
    // DORVEL_SOURCE_FILE: the manuscript the cross-reference filter names
    // lines of in its warnings (the engine reads a copy without the front
    // matter).
    std::optional<Path> source_file;
    // SOURCE_DATE_EPOCH: the date Pandoc stamps a DOCX with.
    std::optional<std::string> source_date_epoch;
    // DORVEL_CITEPROC_CACHE: where the engine keeps citation results.
    std::optional<Path> citeproc_cache;
    // VQD_LATEX_TARGET_DIR: where the LaTeX resource filter copies files.
    std::optional<Path> latex_target_dir;
    // DORVEL_FORMULA_MARKERS: the file the marker filter leaves where it
    // cannot trust a marker the build wrote; an empty value removes it.
    std::optional<std::optional<Path>> formula_markers;
    // The SVG filters' variables (svg_filter_environment), as they come.
    engine::FilterEnvironment svg;
};

// The engine's environment changes of `variables`.
engine::FilterEnvironment filter_environment(const FilterVariables& variables);

// The date a DOCX made from `input` is stamped with (SOURCE_DATE_EPOCH):
// the file's modification time in whole seconds since 1970, so that two
// builds of the same sources are byte-identical where Pandoc would stamp
// the time of the run; none when the environment sets its own (which the
// engine then reads) or the file cannot be read.
std::optional<std::string> document_date_epoch(const Path& input, const platform::Environment& env);

// How the engine's output becomes the output.
enum class FinishingMode {
    CopyOutput,    // JSON: the engine's file as it is
    PublishLatex,  // the .tex and the files staged beside it, moved into place together
    FinishDocx,    // the finishing passes, then the equation pass when MathType is on
};

// Where the LaTeX resource filter copies the figures and files the document
// names, inside the work directory: nothing reaches the output folder while
// the engine runs.
Path staged_latex_folder(const Path& work_dir);

// The DOCX finishing the environment chose when the build was prepared.
struct DocxFinishingPlan {
    // VQD_ENABLE_DOCX_POSTPROCESS off: the engine's DOCX is not finished.
    bool passes = true;
    // VQD_MATHTYPE_WORK_DIR: the folder that keeps the marked DOCX and the
    // equation pass's files.
    std::optional<Path> mathtype_work_dir;
    // The manuscript's stem, VQD_PROJECT_NAME or "manuscript": the marked
    // DOCX's name.
    std::string base_name;
    // The seed of the bookmark names and ids (bookmark_seed_for).
    std::optional<std::uint64_t> bookmark_seed;
};

// The manuscript read and its metadata layered, as every road reads it.
struct ManuscriptReading {
    Path input;
    std::string text;               // normalize_manuscript_text of the file
    std::vector<Path> style_paths;  // manuscript_style_paths, first winning
    core::BuildMetadata metadata;   // the style files over the front matter
    std::string resource_path;      // --resource-path, else default_resource_path
};

// The engine's input file as written: the body (the text without its front
// matter) and, with MathType markers written in by the build, what they
// mark (see formula_markers.hpp).
struct EngineInput {
    Path file;
    std::string body;
    bool premarked = false;
    Path untrusted_markers;
    // The formulas the build marked, in document order.
    std::vector<docx::equations::KnownFormula> known;
};

// One build prepared.
struct PreparedManuscript {
    BuildTarget target = BuildTarget::Docx;
    ManuscriptReading reading;
    // The metadata the target builds with (for DOCX: docx_metadata and the
    // MathType options applied), and the mapping the metadata file holds.
    core::BuildMetadata metadata;
    core::MetadataValue pandoc_metadata;
    // MathType conversion is on for this build (asked for and available).
    bool mathtype = false;
    FilterVariables filters;
    FinishingMode finishing = FinishingMode::CopyOutput;
    DocxFinishingPlan docx;
    // Written by write_engine_inputs.
    Path metadata_file;
    EngineInput engine_input;
};

// The metadata options of every build of a text, the manuscript's, the
// letter's or a page's: its style files (first winning) and resource
// directories, the runtime's base styles, a text without front matter
// allowed, the user's folder for "~" in font paths and the current
// directory for relative ones. The caller sets what differs (--lang, the
// reply layer).
struct MetadataSources {
    std::vector<Path> style_paths;
    std::vector<Path> resource_dirs;
    std::optional<Path> home;
    Path cwd;
};
core::MetadataOptions metadata_options(const core::RuntimeResources& resources, MetadataSources sources);

// The switch of MathType equation conversion of a DOCX: on when the
// settings ask for it and the conversion method can run here; when they ask
// and it cannot, `unavailable` is told why (and the switch is off).
bool mathtype_conversion_on(const core::RuntimeResources& resources, const core::StyleSettings& settings,
                            const std::function<void(const Error&)>& unavailable);

// The bytes of the manuscript file, which must be UTF-8. Errors: the read
// error, "Manuscript is not valid UTF-8: {}".
Result<std::string> read_manuscript_file(const Path& input);

// The manuscript of `request` read as every build reads it: its text
// (every U+FEFF at the start removed, CR LF made LF), its style files and
// its metadata layered over them. Errors: "Manuscript is not valid UTF-8:
// {}", the read error, those of build_manuscript_metadata.
Result<ManuscriptReading> read_manuscript_for_build(const BuildRequest& request, const BuildContext& context);

// Everything before the engine for `request` in `work_dir`: the reading,
// the files it names checked (core::check_manuscript_inputs), the target's
// metadata, the filters' variables (the engine's scratch
// folder in `work_dir`) and the finishing mode. The DOCX reference
// document and SVG variables are added by prepare_docx_inputs. Writes
// nothing. Errors: those of the reading, "--mathtype requires true, false
// or auto".
Result<PreparedManuscript> prepare_manuscript(const BuildRequest& request, const BuildContext& context,
                                              const Path& work_dir);

// Writes the metadata file and the engine's input (the body, with the
// MathType markers written in when the build converts equations) at the
// given paths, and records them in `prepared`.
Status write_engine_inputs(PreparedManuscript& prepared, const Path& metadata_file, const Path& input_file,
                           const BuildContext& context);

}  // namespace dorvel::pipeline
