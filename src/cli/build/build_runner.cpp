#include "dorvel/cli/build_runner.hpp"

#include "dorvel/cli/command_ops.hpp"
#include "dorvel/cli/console.hpp"
#include "dorvel/cli/filter_env.hpp"
#include "dorvel/cli/formula_markers.hpp"
#include "dorvel/cli/svg_fallback.hpp"
#include "dorvel/cli/work_dir.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/input_checks.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/docx/equations/conversion.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/latex2wmf/formula_helpers.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"
#include "dorvel/docx/reference_docx.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/platform/random.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvel::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kEnDash = "\xE2\x80\x93";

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

Result<std::string> read_manuscript(const Path& input) {
    DORVEL_TRY(bytes, core::read_file_bytes(input));
    if (!platform::is_valid_utf8(bytes)) {
        return Error("Manuscript is not valid UTF-8: " + core::display_path(input));
    }
    return bytes;
}

// The switch of MathType equation conversion for this build: on when the
// settings ask for it and the conversion method can run here; a method that
// needs an installed MathType keeps Word's own equations and says so.
bool mathtype_switch(const core::RuntimeResources& resources, const core::BuildMetadata& metadata) {
    if (!metadata.settings.values.mathtype) return false;
    auto available = docx::equations::check_mathtype_available(resources, metadata.settings);
    if (available) return true;
    print_line(stderr,
               "[WARN] MathType is unavailable; retaining native Word equations: " + available.error().display());
    return false;
}

struct DocxPlan {
    core::BuildMetadata metadata;
    core::MetadataValue pandoc_metadata;
    bool mathtype = false;
};

Result<DocxPlan> plan_docx(const BuildArgs& args, const core::BuildMetadata& built,
                           const core::RuntimeResources& resources, engine::FilterEnvironment& env) {
    DocxPlan plan{docx::docx_metadata(built), core::MetadataValue::object(), false};
    DORVEL_TRY_STATUS(apply_mathtype_options(plan.metadata.settings, args.mathtype, args.no_mathtype));
    plan.mathtype = mathtype_switch(resources, plan.metadata);

    const core::MetadataValue* lang = plan.metadata.pandoc_metadata.get("lang");
    bool chinese = lang && core::is_chinese_lang(*lang);
    bool native = plan.metadata.settings.values.docxNativeCrossref;
    env["VQD_CHINESE_MODE"] = chinese ? std::optional<std::string>("true") : std::nullopt;
    env["VQD_DOCX_NATIVE_CROSSREFS"] = std::string(native ? "true" : "false");
    env["VQD_ENABLE_MATHTYPE_MARKERS"] = plan.mathtype ? std::optional<std::string>("true") : std::nullopt;
    if (native) {
        DORVEL_TRY(space, bookmark_namespace(std::chrono::system_clock::now(), static_cast<long>(::getpid())));
        env["VQD_DOCX_BOOKMARK_NAMESPACE"] = space;
    }
    DORVEL_TRY(mapping, docx::crossref_equation_metadata(plan.metadata, plan.mathtype));
    plan.pandoc_metadata = std::move(mapping);
    return plan;
}

// The manuscript's modification time in whole seconds since 1970, the
// document date handed to Pandoc.
std::optional<std::string> source_date_epoch(const Path& input) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
    return std::to_string(static_cast<long long>(st.st_mtime));
}

// Whether the build writes the formula markers into the engine's input
// (DORVEL_PREMARK_FORMULAS=0 leaves them all to the marker filter).
bool premarking_wanted() {
    auto value = platform::env_text("DORVEL_PREMARK_FORMULAS");
    return !value || *value != "0";
}

Status copy_engine_output(const Path& engine_output, const Path& output) {
    DORVEL_TRY(bytes, core::read_file_bytes(engine_output));
    return core::write_file_atomically(output, bytes);
}

}  // namespace

// The engine prints nothing while it converts; on a long manuscript the
// user is told every few seconds that it is still at work.
constexpr std::chrono::seconds kProgressInterval{5};

std::function<void(std::chrono::seconds)> engine_progress_reporter(std::string tag) {
    return [tag = std::move(tag)](std::chrono::seconds elapsed) {
        print_status("[" + tag + "] Pandoc is still converting (" + std::to_string(elapsed.count()) + " s)...");
    };
}

Result<engine::EngineRunResult> run_engine_with_progress(const engine::PandocEngine& engine,
                                                         const std::vector<std::string>& args, const Path& cwd,
                                                         const engine::FilterEnvironment& env, const std::string& tag) {
    return engine::run_engine_cli_reporting(engine, args, cwd, env, kProgressInterval, engine_progress_reporter(tag));
}

Path join_project_path(const Path& path, const Path& base_dir) { return join_path_unless_absolute(base_dir, path); }

std::string normalize_manuscript_text(std::string_view text) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return core::normalize_line_ends(text);
}

std::vector<Path> manuscript_style_paths(const std::optional<Path>& style_file, const Path& input,
                                         const Path& base_dir) {
    std::vector<Path> paths;
    if (style_file) {
        paths.push_back(join_project_path(*style_file, base_dir));
    } else {
        paths.push_back(input.parent_path() / "style.yml");
        Path in_base = base_dir / "style.yml";
        if (in_base != paths.front()) paths.push_back(std::move(in_base));
    }
    std::erase_if(paths, [](const Path& p) {
        std::error_code ec;
        return !fs::is_regular_file(fs::status(p, ec));
    });
    return paths;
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
    const auto& delimiter = settings.citationNumberRangeDelimiter;
    if (!delimiter || *delimiter == kEnDash) return std::nullopt;
    return delimiter;
}

std::vector<std::string> engine_arguments(const EngineInputs& in) {
    std::vector<std::string> args = {
        "--defaults", in.defaults.string(),      "--metadata-file", in.metadata_file.string(),
        "--output",   in.engine_output.string(), "--resource-path", in.resource_path,
    };
    if (in.target == BuildTarget::Json) {
        args.insert(args.end(), {"--to", "json"});
    } else if (in.target == BuildTarget::Docx) {
        if (in.reference_doc) args.insert(args.end(), {"--reference-doc", in.reference_doc->string()});
        for (const char* filter : {"docx/docx_metadata.lua", "docx/svg_embed_images.lua", "docx/svg_to_png.lua"}) {
            args.insert(args.end(), {"--lua-filter", (in.filters_dir / filter).string()});
        }
    }
    args.push_back(in.input.string());
    return args;
}

std::string manuscript_base_name(const BuildArgs& args, const Path& input,
                                 const std::optional<std::string>& project_name) {
    if (args.markdown || args.manuscript) return core::display_path(input.stem());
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

namespace {

Status build_in_work_directory(const BuildArgs& args, const Path& base_dir, const Path& input, const Path& output,
                               const core::RuntimeResources& resources) {
    const BuildTarget target = args.target;
    const std::string tag = target_upper_name(target);
    DORVEL_TRY(work, WorkDirectory::create("dorvel-build-"));
    const Path& dir = work.path();

    core::MetadataOptions options = core::default_metadata_options();
    options.style_paths = manuscript_style_paths(args.style_file, input, base_dir);
    options.base_style_dir = resources.template_dir;
    options.resource_dirs = {input.parent_path(), base_dir, resources.root};
    options.lang = args.lang;
    options.allow_missing_front_matter = true;

    DORVEL_TRY(raw_text, read_manuscript(input));
    const std::string text = normalize_manuscript_text(raw_text);
    DORVEL_TRY(built, core::build_manuscript_metadata(text, input, options));
    const std::string resource_path = args.resource_path ? *args.resource_path : default_resource_path(input, base_dir);
    DORVEL_TRY_STATUS(core::check_manuscript_inputs(
        {text, input, &built.pandoc_metadata, core::engine_search_dirs(resource_path, base_dir)}));

    engine::FilterEnvironment env;
    env["VQD_CITATION_NUMBER_RANGE_DELIMITER"] = citation_delimiter_value(built.settings.values);
    // The engine's own scratch folder goes inside the work directory, so it
    // goes with it however the build ends.
    env["TMPDIR"] = dir.string();
    // The engine reads a copy without the front matter; the cross-reference
    // filter names lines of the manuscript itself in its warnings.
    env["DORVEL_SOURCE_FILE"] = core::display_path(input);
    // Pandoc stamps DOCX files with the time of the run; dated by the
    // manuscript instead, two builds of the same project are byte-identical.
    // A SOURCE_DATE_EPOCH of the user's own wins.
    if (!platform::env_var("SOURCE_DATE_EPOCH")) {
        if (auto epoch = source_date_epoch(input)) env["SOURCE_DATE_EPOCH"] = *epoch;
    }

    // The engine reuses the citation results of an earlier build of the
    // project whose citations, bibliography and style were the same (LaTeX
    // builds process no citations). Without a state folder it processes
    // them anew.
    if (target != BuildTarget::Latex) {
        if (auto state_dir = core::project_state_dir(base_dir); state_dir.ok()) {
            env["DORVEL_CITEPROC_CACHE"] = (*state_dir / "cache" / "citeproc").string();
        }
    }

    std::optional<DocxPlan> docx_plan;
    if (target == BuildTarget::Docx) {
        DORVEL_TRY(plan, plan_docx(args, built, resources, env));
        docx_plan = std::move(plan);
    }
    const core::BuildMetadata& metadata = docx_plan ? docx_plan->metadata : built;
    const core::MetadataValue& mapping = docx_plan ? docx_plan->pandoc_metadata : built.pandoc_metadata;

    const Path metadata_file = dir / "metadata.yml";
    DORVEL_TRY_STATUS(core::write_pandoc_metadata_file(metadata_file, mapping));
    const Path input_md = dir / "input.md";
    const std::string_view body = core::strip_front_matter(text);
    // With MathType markers on, the build writes them into the engine's
    // input itself (see formula_markers.hpp); the marker filter is told so,
    // and where it finds a marker it cannot trust it leaves the named file
    // and the engine runs again on the text as it was.
    std::optional<PremarkedManuscript> premarked;
    const Path untrusted_markers = dir / "formula-markers-untrusted";
    if (docx_plan && docx_plan->mathtype && premarking_wanted()) {
        PremarkedManuscript marked = premark_formulas(body);
        if (marked.formulas > 0) {
            premarked = std::move(marked);
            env["DORVEL_FORMULA_MARKERS"] = untrusted_markers.string();
        }
    }
    DORVEL_TRY_STATUS(core::write_file_atomically(input_md, premarked ? std::string_view(premarked->text) : body));

    EngineInputs inputs;
    inputs.target = target;
    if (target == BuildTarget::Latex) {
        DORVEL_TRY(defaults, prepare_latex_defaults(resources, dir));
        inputs.defaults = std::move(defaults);
    } else {
        inputs.defaults = join_text_unless_absolute(resources.root, "pandoc/pandoc-docx.yml");
    }
    inputs.metadata_file = metadata_file;
    inputs.engine_output = dir / ("output." + std::string(target_extension(target)));
    inputs.resource_path = resource_path;
    inputs.filters_dir = resources.root / "pandoc/filters";
    inputs.input = input_md;

    docx::FinishingTools finishing_tools;
    if (target == BuildTarget::Docx) {
        std::optional<Path> named;
        if (args.reference_doc) named = resolve_option_path(base_dir, args.reference_doc->native());
        DORVEL_TRY(reference,
                   docx::prepare_reference_docx(resources, metadata.settings.values.docxPageMargins, named, dir));
        inputs.reference_doc = std::move(reference);

        DORVEL_TRY(state_dir, core::project_state_dir(base_dir));
        const Path cache = state_dir / "cache";
        DORVEL_TRY(svg_env, svg_filter_environment(resources, metadata, {base_dir, input.parent_path()},
                                                   cache / "svg-embedded", cache / "svg-png"));
        finishing_tools.svg_rasteriser =
            svg_fallback_rasteriser(svg_fallback_renderer(svg_env, cache / "svg-png", base_dir, dir));
        for (auto& [name, value] : svg_env) env[name] = std::move(value);
    }

    // The formula engines of the equation pass start while Pandoc runs, on
    // a project's first build; later builds find most equations in the
    // cache, and the pass starts an engine at its first miss.
    // The formula helpers of this build, which the warm-up and the pass
    // share.
    std::optional<wmf::FormulaHelpers> formula_helpers;
    if (docx_plan && docx_plan->mathtype) formula_helpers.emplace(wmf::runtime_helper_settings(resources));
    // The formulas the build marked itself are converted while Pandoc runs,
    // on the cores it leaves idle, and the pass takes them from memory; the
    // first of them starts an engine, so no warm-up is needed beside them.
    std::optional<docx::equations::EquationsConvertedAhead> converted_ahead;
    if (formula_helpers && premarked && !premarked->known.empty()) {
        converted_ahead.emplace(docx::equations::ConvertAheadRequest{.resources = resources,
                                                                     .settings = metadata.settings,
                                                                     .project_dir = base_dir,
                                                                     .work_dir = dir / "equations-ahead",
                                                                     .formulas = std::move(premarked->known),
                                                                     .reference_docx = inputs.reference_doc,
                                                                     .layout_engines = &formula_helpers->engines()});
    }
    std::optional<docx::equations::FormulaEngineWarmUp> warm_up;
    if (formula_helpers && !converted_ahead && docx::equations::equation_cache_is_empty(base_dir))
        warm_up.emplace(metadata.settings, formula_helpers->engines());
    // On later builds, the entries the last pass into this output used are
    // read from the cache meanwhile, on the core Pandoc leaves idle.
    std::optional<docx::equations::EquationCacheReadAhead> read_ahead;
    if (docx_plan && docx_plan->mathtype && !warm_up) {
        if (auto state_dir = core::project_state_dir(base_dir))
            read_ahead.emplace(*state_dir / docx::equations::kCacheDirectory, output.filename().string());
    }

    DORVEL_TRY(engine, engine::locate_pandoc_engine(resources.root));
    DORVEL_TRY(ran, run_engine_with_progress(engine, engine_arguments(inputs), base_dir, env, tag));
    (void)ran;
    std::error_code exists_ec;
    if (premarked && fs::exists(fs::symlink_status(untrusted_markers, exists_ec))) {
        std::error_code ec;
        fs::remove(untrusted_markers, ec);
        DORVEL_TRY_STATUS(core::write_file_atomically(input_md, body));
        env["DORVEL_FORMULA_MARKERS"] = std::nullopt;
        DORVEL_TRY(again, run_engine_with_progress(engine, engine_arguments(inputs), base_dir, env, tag));
        (void)again;
    }

    if (target != BuildTarget::Docx) return copy_engine_output(inputs.engine_output, output);

    const bool mathtype = docx_plan->mathtype;
    std::optional<Path> mathtype_work_dir;
    if (auto value = platform::env_var("VQD_MATHTYPE_WORK_DIR")) mathtype_work_dir = Path(*value);
    const std::string base_name = manuscript_base_name(args, input, platform::env_text("VQD_PROJECT_NAME"));
    const Path finishing = docx_finishing_target(mathtype, mathtype_work_dir, base_name, dir, output);

    const docx::DocxPassFlags flags{false, false, metadata.settings.values.docxNativeCrossref};
    std::optional<Path> debug_dir;
    if (mathtype_work_dir) debug_dir = join_under(*mathtype_work_dir, base_name);
    docx::equations::ConversionOptions conversion;
    conversion.manuscript = input;
    if (formula_helpers) conversion.layout_engines = &formula_helpers->engines();
    if (read_ahead) conversion.read_ahead = &*read_ahead;
    if (converted_ahead) conversion.converted_ahead = &*converted_ahead;

    auto postprocess = platform::env_text("VQD_ENABLE_DOCX_POSTPROCESS");
    if (postprocess && !parse_env_flag(*postprocess)) {
        DORVEL_TRY_STATUS(copy_engine_output(inputs.engine_output, finishing));
    } else if (mathtype && !mathtype_work_dir) {
        // Nobody keeps the marked DOCX: the finished package goes on to the
        // equation pass in memory, without being zipped and read back.
        // The main document goes on as the finishing passes' tree too, when
        // its part reads back as that tree, and is not parsed again.
        DORVEL_TRY(package, docx::read_docx_package(inputs.engine_output));
        std::optional<docx::XmlNode> document;
        DORVEL_TRY_STATUS(docx::finish_docx_package(package, metadata, flags, core::stderr_warning_sink(),
                                                    finishing_tools, &document));
        DORVEL_TRY(stats, docx::equations::convert_docx_equations(
                              {.source = docx::equations::FinishedPackage{std::move(package), std::move(document)},
                               .output_docx = output,
                               .resources = resources,
                               .settings = metadata.settings,
                               .project_dir = base_dir,
                               .debug_dir = debug_dir},
                              conversion));
        (void)stats;
        return {};
    } else {
        DORVEL_TRY_STATUS(docx::finalize_docx(inputs.engine_output, finishing, metadata, flags,
                                              core::stderr_warning_sink(), finishing_tools));
    }
    if (!mathtype) return {};
    DORVEL_TRY(stats, docx::equations::convert_docx_equations({.source = finishing,
                                                               .output_docx = output,
                                                               .resources = resources,
                                                               .settings = metadata.settings,
                                                               .project_dir = base_dir,
                                                               .debug_dir = debug_dir},
                                                              conversion));
    (void)stats;
    return {};
}

}  // namespace

Status run_build(const BuildArgs& args, const Path& base_dir, const Path& input, const Path& output,
                 const core::RuntimeResources& resources) {
    Status built = build_in_work_directory(args, base_dir, input, output, resources);
    if (built.ok()) return built;
    // A full disk shows as a write error of the step that met it, often deep
    // in the engine's own messages (a Lua traceback, a Node.js stack): the
    // user is told the folder and the cause.
    std::error_code ec;
    const std::vector<core::WrittenFolder> written = {{fs::temp_directory_path(ec), "the temporary folder (TMPDIR)"},
                                                      {output.parent_path(), "the output folder"}};
    if (auto full = core::no_space_error(built.error(), written)) return *full;
    return built;
}

}  // namespace dorvel::cli
