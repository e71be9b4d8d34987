// The road of one build of a manuscript after the command has checked its
// options and resolved its paths: the build prepared (preparation.hpp) in a
// private work directory, the engine run with the target's arguments,
// filters and filter environment, then the output: copied for LaTeX and
// JSON, finished natively for DOCX (finishing passes, equation pass) and
// written atomically.
#pragma once

#include "dorvel/pipeline/context.hpp"
#include "dorvel/pipeline/preparation.hpp"
#include "dorvel/pipeline/target.hpp"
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

namespace dorvel::pipeline {

using Path = std::filesystem::path;

// The Markdown file a build of `named` reads: joined to the project folder,
// an existing regular file (read through a link), its folder made canonical
// and its own name kept. Errors: "Markdown path is a folder, not a file: {};
// name the manuscript file in it", "Markdown file not found: {}" (also for a
// dangling link), "Markdown path is not a regular file: {}; save the
// manuscript as a file and name that" (a pipe, a device).
Result<Path> resolve_markdown_file(const Path& named, const Path& project_dir);

// The style file and reference document the environment names
// (VQD_STYLE_FILE, VQD_REFERENCE_DOC) where the options name none, and the
// style file checked. Errors: "Style file not found: {}", "Style path is
// not a file: {}".
Status apply_environment_files(BuildOptions& options, const Path& project_dir, const platform::Environment& env);

// The "[{tag}] Pandoc is still converting ({} s)..." lines of a build
// while the engine runs, given to `progress`.
std::function<void(std::chrono::seconds)> engine_progress_reporter(std::string tag, core::WarningSink progress);

// Checks that the output file can be written where it goes: the nearest
// folder of it that exists takes a new file (one is made and removed), and
// the output itself is not a folder. Errors: "Cannot write the output file
// {}: {}" naming the folder and the system's reason.
Status check_output_writable(const Path& output);

// Builds request.input of the project in context.project_dir into
// request.output for the docx, latex or json target. The output is replaced
// whole by the last step, so a failed build leaves an earlier output as it
// was; the work directory is removed in every case.
Status run_build(const BuildRequest& request, const BuildContext& context);

// Runs the engine as run_engine_cli does, telling `progress` "[{tag}] Pandoc
// is still converting ({} s)..." every few seconds while it works.
Result<engine::EngineRunResult> run_engine_with_progress(const engine::PandocEngine& engine,
                                                         const std::vector<std::string>& args, const Path& cwd,
                                                         const engine::FilterEnvironment& env, const std::string& tag,
                                                         const core::WarningSink& progress);

// The runtime's "pandoc/pandoc-latex.yml" copied into `work_dir` with every
// "${.}" written out as the runtime's pandoc directory (forward slashes), so
// that its paths still point into the runtime; the copy's path.
Result<Path> prepare_latex_defaults(const core::RuntimeResources& resources, const Path& work_dir);

// The path when absolute, else `base_dir` joined with it.
Path join_project_path(const Path& path, const Path& base_dir);

// What becomes of a CR that is not followed by LF.
enum class LoneCr { Kept, MadeLineFeed };

// The manuscript text as the engine gets it: every U+FEFF at the start
// removed, then every CR LF made LF; a lone CR stays, or (a page) is made
// LF too.
std::string normalize_manuscript_text(std::string_view text, LoneCr lone_cr = LoneCr::Kept);

// A page's text, on both HTML roads: normalize_manuscript_text with lone
// CRs made LF, so that one page is the same whichever line ends it was sent
// with.
std::string normalize_source_text(std::string_view text);

// The project's style files, first winning: the named one, else "style.yml"
// beside the manuscript (or the reply letter) and then in the project
// directory (style_file_candidates); only existing regular files remain,
// links followed.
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

// The base name of an output derived from the manuscript: its file stem when
// the manuscript was named on the command line, else VQD_PROJECT_NAME
// (`project_name`), else "manuscript".
std::string manuscript_base_name(bool manuscript_named, const Path& input,
                                 const std::optional<std::string>& project_name);

// Where finalize_docx writes: the marked DOCX in VQD_MATHTYPE_WORK_DIR, or
// "formatted.docx" in the work directory, when equations are converted
// after it; the output itself otherwise.
Path docx_finishing_target(bool mathtype, const std::optional<Path>& mathtype_work_dir, std::string_view base_name,
                           const Path& work_dir, const Path& output);

}  // namespace dorvel::pipeline
