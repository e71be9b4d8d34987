#include "dorvel/pipeline/pipeline.hpp"

#include "dorvel/pipeline/build_paths.hpp"
#include "dorvel/pipeline/docx_finishing.hpp"
#include "dorvel/pipeline/engine_arguments.hpp"
#include "dorvel/pipeline/filter_env.hpp"
#include "dorvel/pipeline/formula_markers.hpp"
#include "dorvel/pipeline/svg_fallback.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/input_checks.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/output_record.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/work_dir.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/docx/equations/conversion.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"
#include "dorvel/docx/reference_docx.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/latex2wmf/formula_helpers.hpp"
#include "dorvel/platform/random.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvel::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool mathtype_word(std::string_view text, bool& value) {
    if (text == "1" || text == "yes" || text == "true") {
        value = true;
        return true;
    }
    if (text == "0" || text == "no" || text == "false") {
        value = false;
        return true;
    }
    return false;
}

Status copy_engine_output(const Path& engine_output, const Path& output) {
    DORVEL_TRY(bytes, core::read_file_bytes(engine_output));
    return core::write_file_atomically(output, bytes);
}

// The LaTeX output is the .tex and the files the resource filter copied for
// it. All are written beside their targets first and then moved into place
// together, the .tex last: a Ctrl-C or a full disk leaves the previous
// output as it was, never new figures beside an old .tex.
Status publish_latex_output(const Path& staged, const Path& engine_output, const Path& output) {
    std::vector<core::PendingFile> pending;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(staged, ec))) {
        for (fs::recursive_directory_iterator it(staged, ec), end; !ec && it != end; it.increment(ec)) {
            if (!fs::is_regular_file(it->symlink_status(ec))) continue;
            DORVEL_TRY(bytes, core::read_file_bytes(it->path()));
            DORVEL_TRY(file,
                       core::write_pending_file(output.parent_path() / it->path().lexically_relative(staged), bytes));
            pending.push_back(std::move(file));
        }
        if (ec) return core::os_error_at_path(ec, staged);
    }
    DORVEL_TRY(tex, core::read_file_bytes(engine_output));
    DORVEL_TRY(file, core::write_pending_file(output, tex));
    pending.push_back(std::move(file));
    DORVEL_TRY_STATUS(core::move_pending_files(pending));
    for (const core::PendingFile& written : pending)
        DORVEL_TRY_STATUS(core::record_output_file(written.target(), output.parent_path()));
    return {};
}

// The DOCX target's reference document and SVG variables, and the
// finishing passes' renderer for SVG pictures without a PNG.
Status prepare_docx_inputs(const BuildRequest& request, const BuildContext& context, PreparedManuscript& prepared,
                           const Path& dir, EngineInputs& inputs, docx::FinishingTools& tools) {
    std::optional<Path> named;
    if (request.options.reference_doc)
        named = resolve_option_path(context.project_dir, request.options.reference_doc->native());
    DORVEL_TRY(reference, docx::prepare_reference_docx(context.resources,
                                                       prepared.metadata.settings.values.docxPageMargins, named, dir));
    inputs.reference_doc = std::move(reference);

    if (!context.caches.ok()) return context.caches.error();
    const core::CacheFolders& caches = *context.caches;
    DORVEL_TRY(svg_env, svg_filter_environment(context.resources, prepared.metadata,
                                               {context.project_dir, request.input.parent_path()}, caches.svg_embedded,
                                               caches.svg_png, context.env));
    tools.svg_rasteriser =
        svg_fallback_rasteriser(svg_fallback_renderer(svg_env, caches.svg_docx_fallback, context.project_dir, dir));
    prepared.filters.svg = std::move(svg_env);
    return {};
}

// Runs the engine; when the marker filter distrusted a premarked formula,
// once more on the manuscript as written.
Status run_engine_for(const EngineInputs& inputs, PreparedManuscript& prepared, const BuildContext& context,
                      const std::string& tag) {
    DORVEL_TRY(engine,
               engine::locate_pandoc_engine(context.resources.root, {.env = context.env, .messages = context.warn}));
    const auto args = engine_arguments(inputs);
    DORVEL_TRY(ran, run_engine_with_progress(engine, args, context.project_dir, filter_environment(prepared.filters),
                                             tag, context.progress));
    (void)ran;
    const EngineInput& input = prepared.engine_input;
    std::error_code exists_ec;
    if (!input.premarked || !fs::exists(fs::symlink_status(input.untrusted_markers, exists_ec))) return {};
    std::error_code ec;
    fs::remove(input.untrusted_markers, ec);
    DORVEL_TRY_STATUS(core::write_file_atomically(input.file, input.body));
    prepared.filters.formula_markers = std::optional<Path>();
    DORVEL_TRY(again, run_engine_with_progress(engine, args, context.project_dir, filter_environment(prepared.filters),
                                               tag, context.progress));
    (void)again;
    return {};
}

// What goes on while the engine runs for a DOCX with MathType on: the
// formulas the build marked itself are converted on the cores the engine
// leaves idle, and the pass takes them from memory (the first of them
// starts a formula engine); without such formulas the formula engines start
// on a project's first build (later builds find most equations in the
// cache, and the pass starts an engine at its first miss). On later builds
// the cache entries the last pass into this output used are read meanwhile.
struct EquationHead {
    std::optional<wmf::FormulaHelpers> own_helpers;
    wmf::FormulaHelpers* helpers = nullptr;
    std::optional<docx::equations::EquationsConvertedAhead> converted_ahead;
    std::optional<docx::equations::FormulaEngineWarmUp> warm_up;
    std::optional<docx::equations::EquationCacheReadAhead> read_ahead;
};

struct HeadInputs {
    const core::BuildMetadata& metadata;
    const Path& output;
    const Path& work_dir;
    const std::optional<Path>& reference_doc;
    EngineInput& input;
};

void start_equation_head(EquationHead& head, const HeadInputs& in, const BuildContext& context) {
    head.helpers = context.formula_helpers;
    if (head.helpers == nullptr)
        head.helpers =
            &head.own_helpers.emplace(wmf::runtime_helper_settings(context.resources, context.env), context.warn);
    if (!in.input.known.empty() && context.caches.ok()) {
        head.converted_ahead.emplace(docx::equations::ConvertAheadRequest{.resources = context.resources,
                                                                          .settings = in.metadata.settings,
                                                                          .cache_dir = context.caches->equations,
                                                                          .work_dir = in.work_dir / "equations-ahead",
                                                                          .formulas = std::move(in.input.known),
                                                                          .reference_docx = in.reference_doc,
                                                                          .layout_engines = &head.helpers->engines(),
                                                                          .code_page = head.helpers->code_page(),
                                                                          .lines = context.warn});
    }
    if (!head.converted_ahead &&
        (!context.caches.ok() || docx::equations::equation_cache_is_empty(context.caches->equations))) {
        head.warm_up.emplace(in.metadata.settings, head.helpers->engines());
    } else if (context.caches.ok()) {
        head.read_ahead.emplace(context.caches->equations, in.output.filename().string());
    }
}

// The engine's DOCX finished into the output as the preparation chose: as
// it came when finishing is off, in memory through the equation pass, or
// through the marked DOCX that VQD_MATHTYPE_WORK_DIR keeps.
Status finish_manuscript_docx(const BuildRequest& request, const BuildContext& context, const Path& engine_output,
                              const Path& dir, const DocxFinishingPlan& plan, DocxFinishing& finishing) {
    const std::optional<Path>& mathtype_work_dir = plan.mathtype_work_dir;
    const Path finished =
        docx_finishing_target(finishing.mathtype, mathtype_work_dir, plan.base_name, dir, request.output);
    if (mathtype_work_dir) finishing.equation_work_dir = join_under(*mathtype_work_dir, plan.base_name);

    if (!plan.passes) {
        DORVEL_TRY_STATUS(copy_engine_output(engine_output, finished));
    } else if (finishing.mathtype && !mathtype_work_dir) {
        // Nobody keeps the marked DOCX.
        return finish_docx(engine_output, request.output, finishing, context);
    } else {
        DocxFinishing passes_only = finishing;
        passes_only.mathtype = false;
        DORVEL_TRY_STATUS(finish_docx(engine_output, finished, passes_only, context));
    }
    if (!finishing.mathtype) return {};
    return convert_equations(finished, request.output, finishing, context);
}

// Whether a new file can be made in the folder (made with its parents when
// missing); the error says why not.
Status can_write_into(const Path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::os_error_at_path(ec, folder);
    DORVEL_TRY(probe, core::create_new_file(folder, ".dorvel-write-check-", "", 0600));
    ::close(probe.fd);
    ::unlink(probe.path.c_str());
    return {};
}

// A cache must never change the output: when the project's cache folder
// cannot be written (a read-only home, or one without room for a new file),
// the build keeps its caches in its work directory, where they go with it,
// and says so once. Without that, every equation failed to be stored and
// stayed a Word equation, and the SVG figures failed the engine.
BuildContext with_writable_caches(const BuildContext& given, const Path& work_dir) {
    BuildContext context = given;
    if (!given.caches.ok()) return context;
    const Path cache_dir = given.caches->citeproc.parent_path();
    Status writable = can_write_into(cache_dir);
    if (writable.ok()) {
        // So that `clean` can tell the caches of a project deleted since.
        (void)core::record_project_folder(cache_dir.parent_path(), given.project_dir);
        return context;
    }
    context.caches = core::cache_folders(work_dir / "caches");
    context.warn("[WARN] The project's cache folder " + core::display_path(cache_dir) + " cannot be written (" +
                 writable.error().display() +
                 "); this build keeps its caches in a temporary folder and the next one starts again. Set "
                 "DORVEL_HOME to a writable folder to keep them");
    return context;
}

Status build_in_work_directory(const BuildRequest& request, const BuildContext& given) {
    const BuildTarget target = request.target;
    const std::string tag = target_upper_name(target);
    DORVEL_TRY(work, make_work_directory("dorvel-build-", given));
    const Path& dir = work.path();
    const BuildContext context = with_writable_caches(given, dir);

    DORVEL_TRY(prepared, prepare_manuscript(request, context, dir));
    DORVEL_TRY_STATUS(write_engine_inputs(prepared, dir / "metadata.yml", dir / "input.md", context));
    const core::BuildMetadata& metadata = prepared.metadata;
    const bool mathtype = prepared.mathtype;

    EngineInputs inputs;
    inputs.target = target;
    inputs.wide_text = holds_wide_text(prepared.engine_input.body, prepared.pandoc_metadata);
    if (target == BuildTarget::Latex) {
        DORVEL_TRY(defaults, prepare_latex_defaults(context.resources, dir));
        inputs.defaults = std::move(defaults);
    } else {
        inputs.defaults = join_text_unless_absolute(context.resources.root, "pandoc/pandoc-docx.yml");
    }
    inputs.metadata_file = prepared.metadata_file;
    inputs.engine_output = dir / ("output." + std::string(target_extension(target)));
    inputs.resource_path = prepared.reading.resource_path;
    inputs.filters_dir = context.resources.root / "pandoc/filters";
    inputs.input = prepared.engine_input.file;

    DocxFinishing finishing{.metadata = &metadata,
                            .flags = {false, false, metadata.settings.values.docxNativeCrossref},
                            .tools = {.svg_rasteriser = {}, .bookmark_seed = prepared.docx.bookmark_seed},
                            .mathtype = mathtype,
                            .manuscript = request.input};
    if (target == BuildTarget::Docx)
        DORVEL_TRY_STATUS(prepare_docx_inputs(request, context, prepared, dir, inputs, finishing.tools));

    EquationHead head;
    if (mathtype)
        start_equation_head(head, {metadata, request.output, dir, inputs.reference_doc, prepared.engine_input},
                            context);
    finishing.formula_helpers = head.helpers;
    finishing.read_ahead = head.read_ahead ? &*head.read_ahead : nullptr;
    finishing.converted_ahead = head.converted_ahead ? &*head.converted_ahead : nullptr;

    DORVEL_TRY_STATUS(run_engine_for(inputs, prepared, context, tag));
    switch (prepared.finishing) {
        case FinishingMode::CopyOutput: return copy_engine_output(inputs.engine_output, request.output);
        case FinishingMode::PublishLatex:
            return publish_latex_output(staged_latex_folder(dir), inputs.engine_output, request.output);
        case FinishingMode::FinishDocx: break;
        // A page is converted and finished by build_html_directly or the service.
        case FinishingMode::FinishPage: return Error("The html target is not built by run_build");
    }
    return finish_manuscript_docx(request, context, inputs.engine_output, dir, prepared.docx, finishing);
}

}  // namespace

// The engine prints nothing while it converts; on a long manuscript the
// user is told every few seconds that it is still at work.
constexpr std::chrono::seconds kProgressInterval{5};

std::function<void(std::chrono::seconds)> engine_progress_reporter(std::string tag, core::WarningSink progress) {
    return [tag = std::move(tag), progress = std::move(progress)](std::chrono::seconds elapsed) {
        if (progress)
            progress("[" + tag + "] Pandoc is still converting (" + std::to_string(elapsed.count()) + " s)...");
    };
}

Result<engine::EngineRunResult> run_engine_with_progress(const engine::PandocEngine& engine,
                                                         const std::vector<std::string>& args, const Path& cwd,
                                                         const engine::FilterEnvironment& env, const std::string& tag,
                                                         const core::WarningSink& progress) {
    return engine::run_engine_cli_reporting(engine, args, cwd, env, kProgressInterval,
                                            engine_progress_reporter(tag, progress));
}

namespace {

bool is_regular_not_link(const Path& path) {
    std::error_code ec;
    auto link = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(link);
}

}  // namespace

Result<Path> resolve_markdown_file(const Path& named, const Path& project_dir) {
    Path joined = join_project_path(named, project_dir);
    std::error_code ec;
    // Read through a link, as every other input is: the manuscript may be a
    // link to a shared copy.
    auto status = fs::status(joined, ec);
    if (!ec && fs::is_directory(status)) {
        return Error("Markdown path is a folder, not a file: " + core::display_path(joined) +
                     "; name the manuscript file in it");
    }
    if (ec || !fs::exists(status)) return Error("Markdown file not found: " + core::display_path(joined));
    if (!fs::is_regular_file(status)) {
        // A pipe or a device could be read only once, and the build reads the
        // manuscript more than once.
        return Error("Markdown path is not a regular file: " + core::display_path(joined) +
                     "; save the manuscript as a file and name that");
    }
    // The manuscript stays where the author put it (a link keeps its name
    // and folder): its folder is where its style file, figures and the
    // relative paths of its front matter are looked for.
    Path folder = fs::canonical(joined.parent_path().empty() ? Path(".") : joined.parent_path(), ec);
    if (ec) return Error("Cannot resolve " + core::display_path(joined)).caused_by(ec.message());
    return Path(core::display_path(folder / joined.filename()));
}

Status apply_environment_files(BuildOptions& options, const Path& project_dir, const platform::Environment& env) {
    if (!options.style_file) {
        if (auto named = env.var("VQD_STYLE_FILE")) options.style_file = Path(*named);
    }
    if (!options.reference_doc) {
        if (auto named = env.var("VQD_REFERENCE_DOC")) options.reference_doc = Path(*named);
    }
    if (!options.style_file) return {};
    Path resolved = join_project_path(*options.style_file, project_dir);
    std::error_code ec;
    auto status = fs::status(resolved, ec);
    if (ec || !fs::exists(status)) {
        return Error("Style file not found: " + core::display_path(*options.style_file));
    }
    if (!is_regular_not_link(resolved))
        return Error("Style path is not a file: " + core::display_path(*options.style_file));
    return {};
}

Path join_project_path(const Path& path, const Path& base_dir) { return join_path_unless_absolute(base_dir, path); }

std::string normalize_manuscript_text(std::string_view text, LoneCr lone_cr) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return lone_cr == LoneCr::Kept ? core::normalize_line_ends(text) : core::line_feeds_only(text);
}

std::string normalize_source_text(std::string_view text) {
    return normalize_manuscript_text(text, LoneCr::MadeLineFeed);
}

std::vector<Path> manuscript_style_paths(const std::optional<Path>& style_file, const Path& input,
                                         const Path& base_dir) {
    std::vector<Path> paths = style_file ? std::vector<Path>{join_project_path(*style_file, base_dir)}
                                         : style_file_candidates("style.yml", input.parent_path(), base_dir);
    // A style file reached through a link is the author's as much as one in
    // place.
    return retain_existing_files(std::move(paths));
}

Status apply_mathtype_options(core::StyleSettings& settings, const std::optional<std::string>& mathtype,
                              bool no_mathtype) {
    if (no_mathtype) {
        settings.values.mathtype = false;
        settings.explicit_keys.insert(core::SettingKey::Mathtype);
    }
    if (!mathtype) return {};
    bool value = false;
    if (mathtype_word(*mathtype, value)) {
        settings.values.mathtype = value;
        settings.explicit_keys.insert(core::SettingKey::Mathtype);
        return {};
    }
    if (*mathtype == "auto") return {};
    return Error("--mathtype requires true, false or auto");
}

std::optional<std::string> citation_delimiter_value(const core::SettingValues& settings) {
    return absent_if_en_dash(settings.citationNumberRangeDelimiter);
}

std::string manuscript_base_name(bool manuscript_named, const Path& input,
                                 const std::optional<std::string>& project_name) {
    if (manuscript_named) return core::display_path(input.stem());
    if (project_name) return *project_name;
    return default_project_name();
}

Path docx_finishing_target(bool mathtype, const std::optional<Path>& mathtype_work_dir, std::string_view base_name,
                           const Path& work_dir, const Path& output) {
    if (!mathtype) return output;
    if (mathtype_work_dir) return marked_docx_name(*mathtype_work_dir, base_name);
    return work_dir / "formatted.docx";
}

Result<Path> prepare_latex_defaults(const core::RuntimeResources& resources, const Path& work_dir) {
    DORVEL_TRY(text, core::read_file_bytes(resources.root / "pandoc/pandoc-latex.yml"));
    const std::string pandoc_dir = core::portable_path_text(resources.pandoc_dir);
    std::string out;
    out.reserve(text.size());
    std::string_view rest = text;
    for (std::size_t at; (at = rest.find("${.}")) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        out += pandoc_dir;
        rest.remove_prefix(at + 4);
    }
    out.append(rest);
    Path copy = work_dir / "pandoc-latex.yml";
    DORVEL_TRY_STATUS(core::write_file_atomically(copy, out));
    return copy;
}

Status check_output_writable(const Path& output) {
    const std::string shown = core::display_path(output);
    auto fail = [&](const std::string& why) {
        return Error("Cannot write the output file " + shown + ": " + why +
                     "; choose another place with --output-file (-o)");
    };
    std::error_code ec;
    if (fs::is_directory(fs::status(output, ec))) return fail("it is a folder");
    // The folders still to be made are made by the build's last step; what
    // must take a file is the nearest folder that is there.
    Path folder = output.parent_path();
    while (!folder.empty() && !fs::exists(fs::status(folder, ec)) && folder != folder.parent_path()) {
        folder = folder.parent_path();
    }
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(fs::status(folder, ec))) return fail(core::display_path(folder) + " is not a folder");
    DORVEL_TRY(suffix, platform::random_alnum(6));
    const Path probe = folder / (".dorvel-write-check-" + suffix);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail("the folder " + core::display_path(folder) + " cannot be written (" + platform::errno_text(errno) +
                    ")");
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

Status run_build(const BuildRequest& request, const BuildContext& context) {
    Status built = build_in_work_directory(request, context);
    if (built.ok()) return built;
    // A full disk shows as a write error of the step that met it, often deep
    // in the engine's own messages (a Lua traceback, a Node.js stack): the
    // user is told the folder and the cause.
    const Path temp_dir =
        context.temp_dir.empty() ? platform::temp_directory(context.env).value_or(Path()) : context.temp_dir;
    const std::vector<core::WrittenFolder> written = {{temp_dir, "the temporary folder (TMPDIR)"},
                                                      {request.output.parent_path(), "the output folder"}};
    if (auto full = core::no_space_error(built.error(), written)) return *full;
    return built;
}

Result<core::WorkDirectory> make_work_directory(std::string_view prefix, const BuildContext& context) {
    if (context.temp_dir.empty()) return core::WorkDirectory::create(prefix, context.env);
    return core::WorkDirectory::inside(prefix, context.temp_dir);
}

BuildContext command_context(CommandSetup setup) {
    BuildContext context{.env = std::move(setup.env),
                         .project_dir = std::move(setup.project_dir),
                         .cwd = std::move(setup.cwd),
                         .resources = std::move(setup.resources),
                         .warn = std::move(setup.warn),
                         .progress = std::move(setup.progress)};
    if (auto state = core::project_state_dir(context.env, context.project_dir); state.ok()) {
        context.caches = core::cache_folders(*state);
    } else {
        context.caches = std::move(state).error();
    }
    return context;
}

}  // namespace dorvel::pipeline
