// The road of one command-line build after `build` has checked its options
// and resolved its paths: the manuscript's metadata, the metadata file and
// the cleaned manuscript in a private work directory, one run of the Pandoc
// engine with the target's defaults file, filters and filter environment,
// then the output: copied for LaTeX and JSON, finished natively for DOCX.
#pragma once

#include "dorvel/cli/args.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::cli {

// The "[{tag}] Pandoc is still converting ({} s)..." lines of a build
// while the engine runs.
std::function<void(std::chrono::seconds)> engine_progress_reporter(std::string tag);

// Checks that the output file can be written where it goes: the nearest
// folder of it that exists takes a new file (one is made and removed), and
// the output itself is not a folder. Errors: "Cannot write the output file
// {}: {}" naming the folder and the system's reason.
Status check_output_writable(const Path& output);

// Builds `input` (an existing Markdown file) of the project in `base_dir`
// into `output` for the docx, latex or json target. The output is replaced
// whole by the last step, so a failed build leaves an earlier output as it
// was; the work directory is removed in every case.
Status run_build(const BuildArgs& args, const Path& base_dir, const Path& input, const Path& output,
                 const core::RuntimeResources& resources);

// Runs the engine as run_engine_cli does, printing "[{tag}] Pandoc is still
// converting ({} s)..." every few seconds while it works.
Result<engine::EngineRunResult> run_engine_with_progress(const engine::PandocEngine& engine,
                                                         const std::vector<std::string>& args, const Path& cwd,
                                                         const engine::FilterEnvironment& env, const std::string& tag);

// The runtime's "pandoc/pandoc-latex.yml" copied into `work_dir` with every
// "${.}" written out as the runtime's pandoc directory (forward slashes), so
// that its paths still point into the runtime; the copy's path.
Result<Path> prepare_latex_defaults(const core::RuntimeResources& resources, const Path& work_dir);

// The path when absolute, else `base_dir` joined with it.
Path join_project_path(const Path& path, const Path& base_dir);

// The manuscript text as the engine gets it: every U+FEFF at the start
// removed, then every CR LF made LF (a lone CR stays).
std::string normalize_manuscript_text(std::string_view text);

// The project's style files, first winning: the named one, else "style.yml"
// beside the manuscript and then in the project directory (once when the
// two are the same); only existing regular files remain.
std::vector<Path> manuscript_style_paths(const std::optional<Path>& style_file, const Path& input,
                                         const Path& base_dir);

// Applies --no-mathtype, then --mathtype ("1"/"yes"/"true", "0"/"no"/"false",
// "auto" keeping the style's value) to the settings, marking an explicit
// choice. Error: "--mathtype requires true, false or auto".
Status apply_mathtype_options(core::StyleSettings& settings, const std::optional<std::string>& mathtype,
                              bool no_mathtype);

// The citation range delimiter handed to the filters: none when unset or
// when it is the en dash that the citation processor writes anyway.
std::optional<std::string> citation_delimiter_value(const core::SettingValues& settings);

// What the engine's argument list is made of.
struct EngineInputs {
    BuildTarget target = BuildTarget::Docx;
    Path defaults;
    Path metadata_file;
    Path engine_output;
    std::string resource_path;
    std::optional<Path> reference_doc;  // docx only
    Path filters_dir;                   // the runtime's "pandoc/filters"
    Path input;
};

// --defaults, --metadata-file, --output, --resource-path, then "--to json"
// for JSON, or for DOCX the reference document and the three filters of the
// command line, and last the input.
std::vector<std::string> engine_arguments(const EngineInputs& inputs);

// The base name of an output derived from the manuscript: its file stem when
// the manuscript was named on the command line, else VQD_PROJECT_NAME, else
// "manuscript".
std::string manuscript_base_name(const BuildArgs& args, const Path& input,
                                 const std::optional<std::string>& project_name);

// Where finalize_docx writes: the marked DOCX in VQD_MATHTYPE_WORK_DIR, or
// "formatted.docx" in the work directory, when equations are converted
// after it; the output itself otherwise.
Path docx_finishing_target(bool mathtype, const std::optional<Path>& mathtype_work_dir, std::string_view base_name,
                           const Path& work_dir, const Path& output);

}  // namespace dorvel::cli
