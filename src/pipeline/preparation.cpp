#include "dorvel/pipeline/preparation.hpp"

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/input_checks.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"
#include "dorvel/pipeline/build_paths.hpp"
#include "dorvel/pipeline/filter_env.hpp"
#include "dorvel/pipeline/formula_markers.hpp"
#include "dorvel/pipeline/pipeline.hpp"
#include "dorvel/platform/utf8.hpp"

#include <sys/stat.h>

namespace dorvel::pipeline {

namespace {

// A method that needs an installed MathType keeps Word's own equations and
// says so.
bool mathtype_switch(const BuildContext& context, const core::BuildMetadata& metadata) {
    return mathtype_conversion_on(context.resources, metadata.settings, [&](const Error& why) {
        context.warn("[WARN] MathType is unavailable; retaining native Word equations: " + why.display());
    });
}

// Whether the build writes the formula markers into the engine's input
// (DORVEL_PREMARK_FORMULAS=0 leaves them all to the marker filter).
bool premarking_wanted(const platform::Environment& env) {
    auto value = env.text("DORVEL_PREMARK_FORMULAS");
    return !value || *value != "0";
}

}  // namespace

std::optional<std::string> document_date_epoch(const Path& input, const platform::Environment& env) {
    // A SOURCE_DATE_EPOCH of the user's own wins: the engine reads it.
    if (env.var("SOURCE_DATE_EPOCH")) return std::nullopt;
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
    return std::to_string(static_cast<long long>(st.st_mtime));
}

namespace {

// The variables every target hands the filters.
FilterVariables base_filter_variables(const BuildRequest& request, const BuildContext& context,
                                      const core::BuildMetadata& built, const Path& work_dir) {
    FilterVariables variables;
    variables.citation_delimiter = citation_delimiter_value(built.settings.values);
    // The engine's own scratch folder goes inside the work directory, so it
    // goes with it however the build ends.
    variables.engine_temp_dir = work_dir;
    variables.source_file = request.input;
    variables.source_date_epoch = document_date_epoch(request.input, context.env);
    // The engine reuses the citation results of an earlier build of the
    // project whose citations, bibliography and style were the same (LaTeX
    // builds process no citations). Without a state folder it processes
    // them anew.
    if (request.target != BuildTarget::Latex && context.caches.ok()) {
        variables.citeproc_cache = context.caches->citeproc;
    }
    if (request.target == BuildTarget::Latex) variables.latex_target_dir = staged_latex_folder(work_dir);
    return variables;
}

// The DOCX target's metadata, MathType switch and variables.
Status plan_docx(const BuildRequest& request, const BuildContext& context, PreparedManuscript& prepared) {
    prepared.metadata = docx::docx_metadata(prepared.reading.metadata);
    DORVEL_TRY_STATUS(
        apply_mathtype_options(prepared.metadata.settings, request.options.mathtype, request.options.no_mathtype));
    prepared.mathtype = mathtype_switch(context, prepared.metadata);

    const core::MetadataValue* lang = prepared.metadata.pandoc_metadata.get("lang");
    const bool native = prepared.metadata.settings.values.docxNativeCrossref;
    FilterVariables& variables = prepared.filters;
    variables.chinese_mode = lang && core::is_chinese_lang(*lang);
    variables.native_crossrefs = native;
    variables.mathtype_markers = prepared.mathtype;
    prepared.docx.bookmark_seed = bookmark_seed_for(context.env, prepared.reading.text);
    if (native) variables.bookmark_namespace = bookmark_namespace(*prepared.docx.bookmark_seed);
    DORVEL_TRY(mapping, docx::crossref_equation_metadata(prepared.metadata, prepared.mathtype));
    prepared.pandoc_metadata = std::move(mapping);

    DocxFinishingPlan& plan = prepared.docx;
    if (auto value = context.env.var("VQD_MATHTYPE_WORK_DIR")) plan.mathtype_work_dir = Path(*value);
    plan.base_name =
        manuscript_base_name(request.options.manuscript_named, request.input, context.env.text("VQD_PROJECT_NAME"));
    auto postprocess = context.env.text("VQD_ENABLE_DOCX_POSTPROCESS");
    plan.passes = !postprocess || parse_env_flag(*postprocess);
    return {};
}

}  // namespace

Path staged_latex_folder(const Path& work_dir) { return work_dir / "latex-output"; }

bool mathtype_conversion_on(const core::RuntimeResources& resources, const core::StyleSettings& settings,
                            const std::function<void(const Error&)>& unavailable) {
    if (!settings.values.mathtype) return false;
    auto available = docx::equations::check_mathtype_available(resources, settings);
    if (available) return true;
    unavailable(available.error());
    return false;
}

core::MetadataOptions metadata_options(const core::RuntimeResources& resources, MetadataSources sources) {
    core::MetadataOptions options = core::default_metadata_options();
    options.style_paths = std::move(sources.style_paths);
    options.base_style_dir = resources.template_dir;
    options.resource_dirs = std::move(sources.resource_dirs);
    options.allow_missing_front_matter = true;
    options.home = std::move(sources.home);
    options.cwd = std::move(sources.cwd);
    return options;
}

Result<std::string> read_manuscript_file(const Path& input) {
    DORVEL_TRY(bytes, core::read_file_bytes(input));
    if (!platform::is_valid_utf8(bytes)) {
        return Error("Manuscript is not valid UTF-8: " + core::display_path(input));
    }
    return bytes;
}

engine::FilterEnvironment filter_environment(const FilterVariables& variables) {
    engine::FilterEnvironment env;
    auto flag = [&](const char* name, const std::optional<bool>& on, bool off_removes) {
        if (!on) return;
        if (*on) {
            env[name] = std::string("true");
        } else if (off_removes) {
            env[name] = std::nullopt;
        } else {
            env[name] = std::string("false");
        }
    };
    auto path = [&](const char* name, const std::optional<Path>& value, bool shown) {
        if (value) env[name] = shown ? core::display_path(*value) : value->string();
    };
    env["VQD_CITATION_NUMBER_RANGE_DELIMITER"] = variables.citation_delimiter;
    flag("VQD_CHINESE_MODE", variables.chinese_mode, true);
    flag("VQD_DOCX_NATIVE_CROSSREFS", variables.native_crossrefs, false);
    flag("VQD_ENABLE_MATHTYPE_MARKERS", variables.mathtype_markers, true);
    if (variables.bookmark_namespace) env["VQD_DOCX_BOOKMARK_NAMESPACE"] = *variables.bookmark_namespace;
    path("TMPDIR", variables.engine_temp_dir, false);
    path("DORVEL_SOURCE_FILE", variables.source_file, true);
    if (variables.source_date_epoch) env["SOURCE_DATE_EPOCH"] = *variables.source_date_epoch;
    path("DORVEL_CITEPROC_CACHE", variables.citeproc_cache, false);
    path("VQD_LATEX_TARGET_DIR", variables.latex_target_dir, false);
    if (variables.formula_markers) {
        env["DORVEL_FORMULA_MARKERS"] = *variables.formula_markers
                                            ? std::optional<std::string>((*variables.formula_markers)->string())
                                            : std::nullopt;
    }
    for (const auto& [name, value] : variables.svg) env[name] = value;
    return env;
}

Result<ManuscriptReading> read_manuscript_for_build(const BuildRequest& request, const BuildContext& context) {
    const Path& input = request.input;
    const Path& base_dir = context.project_dir;
    ManuscriptReading reading{.input = input,
                              .style_paths = manuscript_style_paths(request.options.style_file, input, base_dir)};
    core::MetadataOptions options =
        metadata_options(context.resources, {.style_paths = reading.style_paths,
                                             .resource_dirs = {input.parent_path(), base_dir, context.resources.root},
                                             .home = core::user_profile_dir(context.env),
                                             .cwd = context.cwd});
    options.lang = request.options.lang;

    DORVEL_TRY(raw_text, read_manuscript_file(input));
    reading.text = normalize_manuscript_text(raw_text);
    DORVEL_TRY(built, core::build_manuscript_metadata(reading.text, input, options, context.warn));
    reading.metadata = std::move(built);
    reading.resource_path =
        request.options.resource_path ? *request.options.resource_path : default_resource_path(input, base_dir);
    return reading;
}

Result<PreparedManuscript> prepare_manuscript(const BuildRequest& request, const BuildContext& context,
                                              const Path& work_dir) {
    DORVEL_TRY(reading, read_manuscript_for_build(request, context));
    DORVEL_TRY_STATUS(
        core::check_manuscript_inputs({reading.text, request.input, &reading.metadata.pandoc_metadata,
                                       core::engine_search_dirs(reading.resource_path, context.project_dir)},
                                      context.warn));
    PreparedManuscript prepared{.target = request.target, .reading = std::move(reading)};
    prepared.filters = base_filter_variables(request, context, prepared.reading.metadata, work_dir);
    if (request.target == BuildTarget::Latex) prepared.finishing = FinishingMode::PublishLatex;
    if (request.target == BuildTarget::Docx) {
        prepared.finishing = FinishingMode::FinishDocx;
        DORVEL_TRY_STATUS(plan_docx(request, context, prepared));
    } else {
        prepared.metadata = prepared.reading.metadata;
        prepared.pandoc_metadata = prepared.reading.metadata.pandoc_metadata;
    }
    return prepared;
}

Status write_engine_inputs(PreparedManuscript& prepared, const Path& metadata_file, const Path& input_file,
                           const BuildContext& context) {
    DORVEL_TRY_STATUS(core::write_pandoc_metadata_file(metadata_file, prepared.pandoc_metadata));
    prepared.metadata_file = metadata_file;
    EngineInput& input = prepared.engine_input;
    input = EngineInput{.file = input_file,
                        .body = std::string(core::strip_front_matter(prepared.reading.text)),
                        .untrusted_markers = input_file.parent_path() / "formula-markers-untrusted"};
    std::optional<PremarkedManuscript> premarked;
    if (prepared.mathtype && premarking_wanted(context.env)) {
        PremarkedManuscript marked = premark_formulas(input.body);
        if (marked.formulas > 0) {
            premarked = std::move(marked);
            prepared.filters.formula_markers = input.untrusted_markers;
        }
    }
    input.premarked = premarked.has_value();
    DORVEL_TRY_STATUS(
        core::write_file_atomically(input.file, premarked ? std::string_view(premarked->text) : input.body));
    if (premarked) input.known = std::move(premarked->known);
    return {};
}

}  // namespace dorvel::pipeline
