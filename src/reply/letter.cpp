#include "dorvel/reply/letter.hpp"

#include "dorvel/pipeline/build_paths.hpp"
#include "dorvel/pipeline/engine_arguments.hpp"
#include "dorvel/pipeline/letter.hpp"
#include "dorvel/pipeline/pipeline.hpp"
#include "dorvel/pipeline/preparation.hpp"
#include "dorvel/pipeline/target.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/work_dir.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/engine/engine_session.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/reply/line_placeholders.hpp"
#include "dorvel/reply/normalize.hpp"
#include "dorvel/reply/probe.hpp"
#include "dorvel/reply/references.hpp"

#include <algorithm>
#include <future>
#include <system_error>

namespace dorvel::reply {

namespace fs = std::filesystem;
using Path = fs::path;
using pipeline::citation_delimiter_value;
using pipeline::manuscript_style_paths;
using pipeline::normalize_manuscript_text;
using pipeline::retain_existing_files;

namespace {

Result<std::string> read_reply_text(const Path& reply) {
    DORVEL_TRY(bytes, core::read_file_bytes(reply));
    if (!platform::is_valid_utf8(bytes))
        return Error("Reply markdown is not valid UTF-8: " + core::display_path(reply));
    return normalize_manuscript_text(bytes);
}

// The manuscript read as its own `build` reads it (the same text, style
// files and metadata); `style_file`: the style file the build is given in
// place of the ones beside the manuscript and in the project.
Result<pipeline::ManuscriptReading> read_manuscript_as_built(const Path& manuscript,
                                                             const pipeline::BuildContext& context,
                                                             const std::optional<Path>& style_file = std::nullopt) {
    return pipeline::read_manuscript_for_build({.input = manuscript, .options = {.style_file = style_file}}, context);
}

// What a probe run reads of the manuscript: the metadata file and the text
// its build would hand the engine, written into the work directory, and the
// letter's variables with its build's citation range delimiter.
Result<ManuscriptProbeInputs> manuscript_probe_inputs(const Path& manuscript, const pipeline::BuildContext& context,
                                                      const Path& work_dir, pipeline::FilterVariables variables) {
    DORVEL_TRY(view, read_manuscript_as_built(manuscript, context));
    ManuscriptProbeInputs inputs{work_dir / "manuscript-metadata.yml", work_dir / "manuscript-text.md", {}};
    DORVEL_TRY_STATUS(core::write_pandoc_metadata_file(inputs.metadata_file, view.metadata.pandoc_metadata));
    const std::string_view body = core::strip_front_matter(view.text);
    DORVEL_TRY_STATUS(core::write_file_atomically(inputs.text, body));
    inputs.wide_text = pipeline::holds_wide_text(body, view.metadata.pandoc_metadata);
    variables.citation_delimiter = citation_delimiter_value(view.metadata.settings.values);
    inputs.environment = pipeline::filter_environment(variables);
    return inputs;
}

// The files a metadata value names: a text, or a list of texts.
void named_files(const core::MetadataValue* value, std::vector<std::string>& out) {
    if (value == nullptr) return;
    if (const std::string* text = value->as_string()) out.push_back(*text);
    if (const auto* list = value->as_array()) {
        for (const auto& item : *list) named_files(&item, out);
    }
}

// Every file a relative path of the manuscript may name, in the folders a
// run searches (an absolute path names itself): the one the run reads is
// among them, whichever it finds first.
std::vector<Path> existing_files(const std::string& named, const std::vector<Path>& dirs) {
    const Path path(named);
    if (path.is_absolute()) return retain_existing_files({path});
    std::vector<Path> found;
    for (const Path& base : dirs) found.push_back(base / path);
    return retain_existing_files(std::move(found));
}

// Size and time of a file, or "missing".
std::string file_stamp(const Path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return core::display_path(path) + " missing";
    const auto time = fs::last_write_time(path, ec);
    return core::display_path(path) + " " + std::to_string(size) + " " +
           std::to_string(ec ? 0 : time.time_since_epoch().count());
}

// What the engine's answers depend on besides its command line: the engine
// program and, for dorvel's worker, its code (the folder "pandoc-worker"
// beside it, whose cross-reference filter numbers the manuscript) and the
// Pandoc WebAssembly build it runs.
std::string engine_identity(const engine::PandocEngine& engine, const platform::Environment& env) {
    std::string identity = "engine " + file_stamp(engine.executable) + "\n";
    if (!engine.is_worker) return identity;
    std::vector<std::string> code;
    std::error_code ec;
    const Path worker_dir = engine.executable.parent_path() / "pandoc-worker";
    for (fs::recursive_directory_iterator it(worker_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) code.push_back("worker " + file_stamp(it->path()) + "\n");
    }
    std::sort(code.begin(), code.end());
    for (const std::string& line : code) identity += line;
    std::optional<Path> modules;
    if (auto named = env.text("DORVEL_WORKER_MODULES")) {
        modules = Path(*named);
    } else {
        modules = engine::worker_modules_dir();
    }
    if (modules) identity += "wasm " + file_stamp(*modules / "pandoc-wasm/src/pandoc.wasm") + "\n";
    return identity;
}

// The Markdown line source built into `docx` as `dorvel build docx SOURCE
// -o DOCX` builds it from the letter's folder, inside the letter's work
// directory. Its lines are kept, not printed: a failed build names them in
// its error as the command would have printed them, a good one is silent.
Status build_line_source_docx(const Path& markdown, const Path& docx, const pipeline::BuildContext& letter) {
    core::CollectedLines printed;
    core::CollectedLines warned;
    pipeline::BuildContext context = letter;
    context.warn = warned.sink();
    context.progress = printed.sink();
    context.temp_dir = docx.parent_path();
    const pipeline::BuildTarget target = pipeline::BuildTarget::Docx;
    auto run = [&]() -> Status {
        DORVEL_TRY(input, pipeline::resolve_markdown_file(markdown, context.project_dir));
        pipeline::BuildRequest request{.target = target, .input = input, .output = docx};
        request.options.manuscript_named = true;
        DORVEL_TRY_STATUS(pipeline::apply_environment_files(request.options, context.project_dir, context.env));
        context.progress("[" + pipeline::target_upper_name(target) + "] Building " +
                         std::string(pipeline::target_name(target)) + "...");
        DORVEL_TRY_STATUS(pipeline::check_output_writable(request.output));
        return pipeline::run_build(request, context);
    };
    Status built = run();
    if (built.ok()) return {};
    warned.sink()("[ERROR] " + built.error().display());
    return Error("Markdown line-source DOCX build failed: " + printed.text() + "\n" + warned.text());
}

}  // namespace

Result<std::string> manuscript_inputs_digest(const Path& markdown, const pipeline::BuildContext& context,
                                             const std::vector<Path>& search_dirs) {
    const Path& project_dir = context.project_dir;
    std::error_code ec;
    const Path manuscript = fs::canonical(markdown, ec);
    if (ec) return Error("Cannot resolve " + core::display_path(markdown)).caused_by(ec.message());
    // The files a build of the manuscript takes from the environment, as the
    // line-source build takes them: a style file named there replaces the
    // ones found beside the manuscript.
    // A style file named there that cannot be read is the line-source
    // build's error to report, in its own words: the digest only records
    // it, so that the build runs and fails as it did before the digest
    // knew of the file.
    pipeline::BuildOptions from_env;
    const Status env_files = pipeline::apply_environment_files(from_env, project_dir, context.env);
    if (!env_files.ok()) from_env.style_file.reset();
    DORVEL_TRY(view, read_manuscript_as_built(manuscript, context, from_env.style_file));
    DORVEL_TRY(program, platform::current_executable());
    std::string inputs = "dorvel-line-source-inputs-v1\n";
    auto add_file = [&](std::string_view kind, const Path& path) -> Status {
        DORVEL_TRY(bytes, core::read_file_bytes(path));
        inputs += std::string(kind) + " " + core::display_path(path) + " " + core::sha256_hex(bytes) + "\n";
        return {};
    };
    auto add_stamp = [&](std::string_view kind, const Path& path) {
        std::error_code stat_ec;
        const auto size = fs::file_size(path, stat_ec);
        const auto time = fs::last_write_time(path, stat_ec);
        inputs += std::string(kind) + " " + core::display_path(path) + " " + std::to_string(stat_ec ? 0 : size) + " " +
                  std::to_string(stat_ec ? 0 : time.time_since_epoch().count()) + "\n";
    };
    add_stamp("program", program);
    if (!env_files.ok()) inputs += "environment-files " + env_files.error().message() + "\n";
    DORVEL_TRY_STATUS(add_file("manuscript", manuscript));
    for (const Path& style : view.style_paths) {
        DORVEL_TRY_STATUS(add_file("style", style));
    }
    if (from_env.reference_doc) {
        const Path reference = pipeline::resolve_option_path(project_dir, from_env.reference_doc->native());
        std::error_code stat_ec;
        if (fs::is_regular_file(reference, stat_ec)) {
            DORVEL_TRY_STATUS(add_file("reference-doc", reference));
        } else {
            inputs += "reference-doc " + core::display_path(reference) + " missing\n";
        }
    }
    std::vector<Path> dirs{manuscript.parent_path()};
    for (const Path& dir : search_dirs) {
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    std::vector<std::string> named;
    for (const char* key : {"bibliography", "csl", "citation-abbreviations", "reference-doc"}) {
        named_files(view.metadata.pandoc_metadata.get(key), named);
    }
    for (const std::string& name : named) {
        for (const Path& file : existing_files(name, dirs)) DORVEL_TRY_STATUS(add_file("named", file));
    }
    static const core::Regex kLinked =
        core::Regex::must_compile(R"((?:\]\(\s*<?([^)\s>]+)|\bsrc\s*=\s*["']([^"']+)["']))", "linked file");
    for (const auto& match : kLinked.find_all(view.text)) {
        const std::string target(match.group(1) ? *match.group(1) : *match.group(2));
        for (const Path& file : existing_files(target, dirs)) add_stamp("linked", file);
    }
    // Settings the build reads from the environment.
    for (const char* name : {"VQD_CHINESE_MODE", "VQD_DOCX_NATIVE_CROSSREFS", "VQD_ENABLE_DOCX_POSTPROCESS",
                             "VQD_DOCX_BOOKMARK_NAMESPACE", "DORVEL_SVG_RENDERER", "SOURCE_DATE_EPOCH"}) {
        if (auto value = context.env.text(name)) inputs += std::string("env ") + name + "=" + *value + "\n";
    }
    return inputs;
}

Status build_reply_letter(const ReplyLetterRequest& request, const pipeline::BuildContext& context) {
    const Path& reply = request.reply;
    const Path reply_dir = reply.parent_path();
    const Path& manuscript = request.manuscript;
    const Path& line_source = request.line_source;
    const Path& project_dir = context.project_dir;
    const Path& cwd = context.cwd;
    const bool docx = request.docx;
    const core::RuntimeResources& resources = context.resources;
    DORVEL_TRY(text, read_reply_text(reply));
    LineSourceTools line_tools;
    line_tools.notice = context.warn;
    line_tools.printer = libreoffice_printer(context.env);
    line_tools.caches = context.caches;
    line_tools.build_docx = [&](const Path& markdown, const Path& docx) {
        return build_line_source_docx(markdown, docx, context);
    };
    line_tools.markdown_inputs_digest = [&](const Path& markdown) {
        return manuscript_inputs_digest(markdown, context, {project_dir});
    };
    // A letter whose line source must be printed learns at once that it
    // cannot be, not after the probes and the manuscript's build.
    DORVEL_TRY_STATUS(check_line_source_printer(text, line_source, line_tools));
    DORVEL_TRY(work, pipeline::make_work_directory("dorvel-reply-", context));
    const Path& dir = work.path();

    // The style files are found as the manuscript's are: a linked one counts.
    core::MetadataOptions options =
        pipeline::metadata_options(resources, {.style_paths = manuscript_style_paths(std::nullopt, reply, project_dir),
                                               .resource_dirs = {reply_dir, project_dir, resources.root},
                                               .home = core::user_profile_dir(context.env),
                                               .cwd = context.cwd});
    options.apply_reply = true;

    DORVEL_TRY(metadata, core::build_manuscript_metadata(text, reply, options, context.warn));

    const bool mathtype =
        docx && pipeline::mathtype_conversion_on(resources, metadata.settings, [&](const Error& why) {
            context.warn("[WARN] MathType was requested by reply metadata, but conversion will be skipped: " +
                         why.display());
            context.warn("[WARN] Building reply DOCX with Pandoc/Word equations instead");
        });

    DORVEL_TRY(mapping, docx::crossref_equation_metadata(metadata, mathtype));
    const Path metadata_file = dir / "metadata.yml";
    DORVEL_TRY_STATUS(core::write_pandoc_metadata_file(metadata_file, mapping));
    DORVEL_TRY(engine, engine::locate_pandoc_engine(resources.root, {.env = context.env, .messages = context.warn}));

    // The engine's own scratch folder goes inside the work directory, so it
    // goes with it however the command ends.
    // Dated by the letter's file, as a build is by its manuscript: two
    // letters of the same sources are byte-identical.
    const pipeline::FilterVariables variables{.citation_delimiter = citation_delimiter_value(metadata.settings.values),
                                              .mathtype_markers = mathtype,
                                              .engine_temp_dir = dir,
                                              .source_date_epoch = pipeline::document_date_epoch(reply, context.env)};
    const engine::FilterEnvironment env = pipeline::filter_environment(variables);
    // The probe of the manuscript and the letter's conversion share one
    // engine process: its start is the largest fixed cost of a letter.
    engine::EngineSession session(engine, {{"TMPDIR", dir.string()}}, dir / "engine.log");

    ReplyResolveContext resolve{engine, manuscript, metadata_file, dir, metadata, env, request.from_format};
    resolve.manuscript_inputs = [&] { return manuscript_probe_inputs(manuscript, context, dir, variables); };
    resolve.filters_dir = resources.root / "pandoc/filters";
    resolve.cwd = cwd;
    resolve.mathtype = mathtype;
    resolve.session = &session;
    resolve.answers_identity = [&]() -> Result<std::string> {
        DORVEL_TRY(inputs, manuscript_inputs_digest(manuscript, context, {cwd, project_dir}));
        return inputs + engine_identity(engine, context.env);
    };
    if (context.caches.ok()) resolve.answers_cache_dir = context.caches->reply_answers;
    // Told where the run that kept them told its own: the engine's messages
    // go to the letter's warnings, line by line.
    resolve.replay_messages = [&context](std::string_view messages) { core::warn_lines(context.warn, messages); };

    // The line source is printed and read while the manuscript answers the
    // letter's references: neither waits for the other. (A reading not
    // asked for in the end, or one whose answers fail, is only waited for.)
    std::future<Result<LineSourceReading>> early_reading;
    if (!placeholder_patterns(text).empty()) {
        try {
            early_reading =
                std::async(std::launch::async, [&] { return reply::read_line_source(line_source, dir, line_tools); });
        } catch (const std::system_error&) {
            // No thread to spare: the line source is read after the answers.
        }
    }
    auto line_reading = [&]() -> Result<LineSourceReading> {
        if (early_reading.valid()) return early_reading.get();
        return reply::read_line_source(line_source, dir, line_tools);
    };
    // Named by the lines of the letter as the author wrote it, before the
    // references are rewritten (a display equation becomes one line).
    for (const PlaceholderNearMiss& miss : near_miss_placeholders(text)) {
        context.warn("[WARN] Line " + std::to_string(miss.line) + " of the letter: " + miss.written +
                     " is no line placeholder (" + miss.reason + "); left as written");
    }
    DORVEL_TRY(referenced, resolve_reply_references(text, resolve, docx, context.warn));
    const core::MetadataValue* lang = metadata.pandoc_metadata.get("lang");
    const LinePlaceholderOptions placeholder_options{
        .chinese = lang != nullptr && core::is_chinese_lang(*lang),
        .summary = [&context](const std::string& summary) { context.warn("[INFO] " + summary); },
        .written_text = text};
    DORVEL_TRY(resolved, resolve_line_placeholders(referenced, line_reading, context.warn, placeholder_options));

    if (docx) {
        const pipeline::LetterRequest letter{
            .resolved = resolved,
            .from_format = letter_reader_format(request.from_format, pipeline::holds_wide_text(resolved, mapping)),
            .reply_dir = reply_dir,
            .work_dir = dir,
            .metadata_file = metadata_file,
            .reference_doc = request.reference_doc,
            .metadata = &metadata,
            .mathtype = mathtype,
            .output = request.output};
        DORVEL_TRY_STATUS(pipeline::build_letter_docx(letter, session, env, context));
    } else {
        DORVEL_TRY_STATUS(core::write_file_atomically(request.output, normalize_reply_markdown(resolved)));
    }
    return {};
}

}  // namespace dorvel::reply
