// `build-reply`: the reply to the reviewers as the letter the journal gets.
// The letter's references and citations are answered by probe runs of the
// manuscript, its line placeholders by the line-numbered PDF of the
// submitted manuscript; then the resolved letter is converted on its own
// (DOCX through the engine and the finishing passes, or cleaned plain text).
#include "dorvel/cli/build_runner.hpp"
#include "dorvel/cli/command_ops.hpp"
#include "dorvel/cli/commands.hpp"
#include "dorvel/cli/console.hpp"
#include "dorvel/cli/filter_env.hpp"
#include "dorvel/cli/work_dir.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/equations/conversion.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/latex2wmf/formula_helpers.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"
#include "dorvel/docx/reference_docx.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/engine/engine_session.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/reply/libreoffice.hpp"
#include "dorvel/reply/line_placeholders.hpp"
#include "dorvel/reply/normalize.hpp"
#include "dorvel/reply/references.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>

namespace dorvel::cli {

namespace fs = std::filesystem;

namespace {

bool exists_at(const Path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Where --reply-manuscript and --manuscript-line-source point: an absolute
// path as given; else beside the reply when something is there; else in the
// project (also when nothing is there: whoever reads it reports that).
Path resolve_reply_relative(const Path& reply, const Path& given, const Path& project_dir) {
    if (given.is_absolute()) return given;
    const Path reply_dir = reply.has_parent_path() ? reply.parent_path() : project_dir;
    if (Path beside = reply_dir / given; exists_at(beside)) return beside;
    return project_dir / given;
}

Result<Path> resolve_reply_markdown(const Path& markdown, const Path& project_dir) {
    const Path joined = join_path_unless_absolute(project_dir, markdown);
    std::error_code ec;
    const auto status = fs::status(joined, ec);
    if (!fs::exists(status)) return Error("Reply markdown file not found: " + core::display_path(joined));
    if (!fs::is_regular_file(status)) return Error("Reply markdown path is not a file: " + core::display_path(joined));
    const Path canonical = fs::canonical(joined, ec);
    if (ec) return Error("Cannot resolve " + core::display_path(joined)).caused_by(ec.message());
    return Path(core::display_path(canonical));
}

Path reply_output_path(const ReplyArgs& args, const Path& reply, const Path& project_dir) {
    if (args.output == kReplyOutputPlaceholder) {
        return project_dir / "output/docx" / (core::display_path(reply.stem()) + ".docx");
    }
    return join_text_unless_absolute(project_dir, args.output);
}

// The text after the last "." of the file name; none for ".docx", ".." or
// a name that is not UTF-8.
std::string output_extension(const Path& output) {
    const std::string extension = output.filename().extension().string();
    if (extension.size() < 2 || !platform::is_valid_utf8(extension)) return {};
    return extension.substr(1);
}

// An existing output must be a file this process may replace.
Status check_output(const Path& output) {
    std::error_code ec;
    const auto status = fs::status(output, ec);
    if (!fs::exists(status)) return {};
    if (fs::is_directory(status)) {
        return Error("Output path is a directory and cannot be overwritten: " + core::display_path(output));
    }
    const int fd = ::open(output.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return output_locked_error(platform::os_error("Cannot open the output", errno), output);
    ::close(fd);
    return {};
}

// Writing the letter over one of its own inputs would destroy what the
// build reads (a .txt output named like the letter, a .docx line source).
Status check_output_is_no_input(const Path& output, const std::vector<Path>& inputs) {
    for (const Path& input : inputs) {
        std::error_code ec;
        if (fs::equivalent(output, input, ec)) {
            return Error("The reply output would overwrite an input of the build: " + core::display_path(output));
        }
    }
    return {};
}

std::vector<Path> reply_style_paths(const Path& reply_dir, const Path& project_dir) {
    std::vector<Path> paths{reply_dir / "style.yml"};
    if (Path in_project = project_dir / "style.yml"; in_project != paths.front()) paths.push_back(in_project);
    return retain_existing_files(std::move(paths));
}

Result<std::string> read_reply_text(const Path& reply) {
    DORVEL_TRY(bytes, core::read_file_bytes(reply));
    if (!platform::is_valid_utf8(bytes))
        return Error("Reply markdown is not valid UTF-8: " + core::display_path(reply));
    return normalize_manuscript_text(bytes);
}

// The manuscript read as its own `build` reads it: its text (BOM and CR LF
// gone) and its metadata from its own front matter and style files.
struct ManuscriptBuildView {
    std::string text;
    core::BuildMetadata metadata;
};

Result<ManuscriptBuildView> read_manuscript_as_built(const Path& manuscript, const Path& project_dir,
                                                     const core::RuntimeResources& resources) {
    DORVEL_TRY(bytes, core::read_file_bytes(manuscript));
    if (!platform::is_valid_utf8(bytes))
        return Error("Manuscript is not valid UTF-8: " + core::display_path(manuscript));
    core::MetadataOptions options = core::default_metadata_options();
    options.style_paths = manuscript_style_paths(std::nullopt, manuscript, project_dir);
    options.base_style_dir = resources.template_dir;
    options.resource_dirs = {manuscript.parent_path(), project_dir, resources.root};
    options.allow_missing_front_matter = true;
    ManuscriptBuildView view{normalize_manuscript_text(bytes), {}};
    DORVEL_TRY(metadata, core::build_manuscript_metadata(view.text, manuscript, options));
    view.metadata = std::move(metadata);
    return view;
}

// What a probe run reads of the manuscript: the metadata file and the text
// its build would hand the engine, written into the work directory, and its
// build's citation range delimiter.
Result<reply::ManuscriptProbeInputs> manuscript_probe_inputs(const Path& manuscript, const Path& project_dir,
                                                             const core::RuntimeResources& resources,
                                                             const Path& work_dir, engine::FilterEnvironment env) {
    DORVEL_TRY(view, read_manuscript_as_built(manuscript, project_dir, resources));
    reply::ManuscriptProbeInputs inputs{work_dir / "manuscript-metadata.yml", work_dir / "manuscript-text.md", {}};
    DORVEL_TRY_STATUS(core::write_pandoc_metadata_file(inputs.metadata_file, view.metadata.pandoc_metadata));
    DORVEL_TRY_STATUS(core::write_file_atomically(inputs.text, core::strip_front_matter(view.text)));
    env["VQD_CITATION_NUMBER_RANGE_DELIMITER"] = citation_delimiter_value(view.metadata.settings.values);
    inputs.environment = std::move(env);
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

// A digest of what a run of the manuscript reads: the program, the
// manuscript, its style files, the bibliography, citation style and
// reference document its metadata names (as found in any of `search_dirs`,
// beside the manuscript first), and the pictures its text links (by size
// and time, which is what changes when one is replaced). Equal digests
// print equal PDFs and give equal answers.
Result<std::string> manuscript_inputs_digest(const Path& markdown, const Path& project_dir,
                                             const core::RuntimeResources& resources,
                                             const std::vector<Path>& search_dirs) {
    std::error_code ec;
    const Path manuscript = fs::canonical(markdown, ec);
    if (ec) return Error("Cannot resolve " + core::display_path(markdown)).caused_by(ec.message());
    DORVEL_TRY(view, read_manuscript_as_built(manuscript, project_dir, resources));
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
    DORVEL_TRY_STATUS(add_file("manuscript", manuscript));
    for (const Path& style : manuscript_style_paths(std::nullopt, manuscript, project_dir)) {
        DORVEL_TRY_STATUS(add_file("style", style));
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
        if (auto value = platform::env_text(name)) inputs += std::string("env ") + name + "=" + *value + "\n";
    }
    return inputs;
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
std::string engine_identity(const engine::PandocEngine& engine) {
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
    if (auto named = platform::env_text("DORVEL_WORKER_MODULES")) {
        modules = Path(*named);
    } else {
        modules = engine::worker_modules_dir();
    }
    if (modules) identity += "wasm " + file_stamp(*modules / "pandoc-wasm/src/pandoc.wasm") + "\n";
    return identity;
}

struct DocxRoad {
    const core::RuntimeResources& resources;
    const core::BuildMetadata& metadata;
    engine::EngineSession& engine;
    const Path& project_dir;
    const Path& reply_dir;
    const Path& work_dir;
    const Path& metadata_file;
    bool mathtype = false;
};

Status build_docx_letter(const DocxRoad& road, const ReplyArgs& args, const std::string& resolved,
                         engine::FilterEnvironment env, const Path& output) {
    const Path& dir = road.work_dir;
    const Path input = dir / "resolved.md";
    DORVEL_TRY_STATUS(core::write_file_atomically(input, resolved));
    const Path raw = dir / "raw.docx";

    std::optional<Path> named;
    if (args.reference_doc) named = resolve_option_path(road.project_dir, args.reference_doc->native());
    DORVEL_TRY(prepared,
               docx::prepare_reference_docx(road.resources, road.metadata.settings.values.docxPageMargins, named, dir));
    const Path reference = prepared ? *prepared : default_reference_doc(named, road.resources);
    // Pandoc's search path separator on this system is ':'.
    const std::string resource_path =
        core::portable_path_text(road.reply_dir) + ":" + core::portable_path_text(road.project_dir);

    const Path& root = road.resources.root;
    std::vector<std::string> arguments = {
        input.string(),
        "-f",
        reply::letter_reader_format(args.from_format),
        "-o",
        raw.string(),
        "--reference-doc",
        reference.string(),
        "--resource-path",
        resource_path,
        "--metadata-file",
        road.metadata_file.string(),
        "--lua-filter",
        join_text_unless_absolute(root, "pandoc/filters/docx/docx_metadata.lua").string()};
    if (road.mathtype) {
        arguments.push_back("--lua-filter");
        arguments.push_back(join_text_unless_absolute(root, "pandoc/filters/docx/mathtype_markers.lua").string());
    }
    for (const char* filter : {"svg_embed_images", "svg_to_png"}) {
        arguments.push_back("--lua-filter");
        arguments.push_back(
            join_path_unless_absolute(root, Path("pandoc/filters/docx") / (std::string(filter) + ".lua")).string());
    }

    DORVEL_TRY(svg_env, svg_filter_environment(road.resources, road.metadata, {road.project_dir, road.reply_dir},
                                               dir / "svg-embedded", dir / "svg-png"));
    for (auto& [name, value] : svg_env) env[name] = std::move(value);

    DORVEL_TRY(ran, road.engine.run(arguments, road.project_dir, env));
    (void)ran;
    const docx::DocxPassFlags flags{true, true, false};
    Path final_document = dir / "processed.docx";
    if (road.mathtype) {
        // The finished package goes on to the equation pass in memory, its
        // main document as the finishing passes' tree where that reads back
        // the same, without being zipped and read back.
        final_document = dir / "converted.docx";
        DORVEL_TRY(package, docx::read_docx_package(raw));
        std::optional<docx::XmlNode> document;
        DORVEL_TRY_STATUS(
            docx::finish_docx_package(package, road.metadata, flags, core::stderr_warning_sink(), {}, &document));
        wmf::FormulaHelpers helpers(wmf::runtime_helper_settings(road.resources));
        docx::equations::ConversionOptions conversion;
        conversion.layout_engines = &helpers.engines();
        DORVEL_TRY(stats, docx::equations::convert_docx_equations(
                              {.source = docx::equations::FinishedPackage{std::move(package), std::move(document)},
                               .output_docx = final_document,
                               .resources = road.resources,
                               .settings = road.metadata.settings,
                               .project_dir = road.project_dir},
                              conversion));
        (void)stats;
    } else {
        DORVEL_TRY_STATUS(docx::finalize_docx(raw, final_document, road.metadata, flags));
    }
    DORVEL_TRY(bytes, core::read_file_bytes(final_document));
    return core::write_file_atomically(output, bytes);
}

}  // namespace

Status run_build_reply(ReplyArgs args) {
    std::error_code ec;
    const Path cwd = fs::current_path(ec);
    if (ec) return Error("Cannot read the current directory").caused_by(ec.message());
    DORVEL_TRY(project_dir, core::resolve_project_dir(cwd));

    DORVEL_TRY(reply, resolve_reply_markdown(args.markdown, project_dir));
    const Path reply_dir = reply.parent_path();
    const Path output = reply_output_path(args, reply, project_dir);
    const std::string extension = output_extension(output);
    const std::string suffix = core::to_lower_unicode(extension);
    if (suffix != "docx" && suffix != "txt") {
        return Error("Unsupported reply output suffix `" + extension + "`; use .docx or .txt");
    }
    const bool docx = suffix == "docx";
    DORVEL_TRY_STATUS(check_output(output));

    const Path manuscript = resolve_reply_relative(reply, args.reply_manuscript, project_dir);
    const Path line_source = resolve_reply_relative(reply, args.manuscript_line_source, project_dir);
    DORVEL_TRY_STATUS(check_output_is_no_input(output, {reply, manuscript, line_source}));

    DORVEL_TRY(resources, core::locate_resource_root());
    DORVEL_TRY(text, read_reply_text(reply));
    reply::LineSourceTools line_tools;
    line_tools.markdown_inputs_digest = [&](const Path& markdown) {
        return manuscript_inputs_digest(markdown, project_dir, resources, {project_dir});
    };
    // A letter whose line source must be printed learns at once that it
    // cannot be, not after the probes and the manuscript's build.
    DORVEL_TRY_STATUS(reply::check_line_source_printer(text, line_source, line_tools));
    DORVEL_TRY(work, WorkDirectory::create("dorvel-reply-"));
    const Path& dir = work.path();

    core::MetadataOptions options = core::default_metadata_options();
    options.style_paths = reply_style_paths(reply_dir, project_dir);
    options.base_style_dir = resources.template_dir;
    options.resource_dirs = {reply_dir, project_dir, resources.root};
    options.allow_missing_front_matter = true;
    options.apply_reply = true;

    DORVEL_TRY(metadata, core::build_manuscript_metadata(text, reply, options));

    bool mathtype = false;
    if (docx && metadata.settings.values.mathtype) {
        auto available = docx::equations::check_mathtype_available(resources, metadata.settings);
        mathtype = available.ok();
        if (!available.ok()) {
            print_line(stderr, "[WARN] MathType was requested by reply metadata, but conversion will be skipped: " +
                                   available.error().display());
            print_line(stderr, "[WARN] Building reply DOCX with Pandoc/Word equations instead");
        }
    }

    DORVEL_TRY(mapping, docx::crossref_equation_metadata(metadata, mathtype));
    const Path metadata_file = dir / "metadata.yml";
    DORVEL_TRY_STATUS(core::write_pandoc_metadata_file(metadata_file, mapping));
    DORVEL_TRY(engine, engine::locate_pandoc_engine(resources.root));

    engine::FilterEnvironment env;
    env["VQD_CITATION_NUMBER_RANGE_DELIMITER"] =
        absent_if_en_dash(metadata.settings.values.citationNumberRangeDelimiter);
    env["VQD_ENABLE_MATHTYPE_MARKERS"] = mathtype ? std::optional<std::string>(default_true_text()) : std::nullopt;
    // The engine's own scratch folder goes inside the work directory, so it
    // goes with it however the command ends.
    env["TMPDIR"] = dir.string();
    // The probe of the manuscript and the letter's conversion share one
    // engine process: its start is the largest fixed cost of a letter.
    engine::EngineSession session(engine, {{"TMPDIR", dir.string()}}, dir / "engine.log");

    reply::ReplyResolveContext context{
        engine, manuscript, metadata_file, dir, metadata, env, reply::letter_reader_format(args.from_format)};
    context.manuscript_inputs = [&] { return manuscript_probe_inputs(manuscript, project_dir, resources, dir, env); };
    context.filters_dir = resources.root / "pandoc/filters";
    context.session = &session;
    context.answers_identity = [&]() -> Result<std::string> {
        DORVEL_TRY(inputs, manuscript_inputs_digest(manuscript, project_dir, resources, {cwd, project_dir}));
        return inputs + engine_identity(engine);
    };
    if (auto cache = reply::line_source_cache_dir(); cache.ok()) {
        context.answers_cache_dir = cache->parent_path().parent_path() / "answers";
    }

    // The line source is printed and read while the manuscript answers the
    // letter's references: neither waits for the other. (A reading not
    // asked for in the end, or one whose answers fail, is only waited for.)
    std::future<Result<reply::LineSourceReading>> early_reading;
    if (!reply::placeholder_patterns(text).empty()) {
        try {
            early_reading =
                std::async(std::launch::async, [&] { return reply::read_line_source(line_source, dir, line_tools); });
        } catch (const std::system_error&) {
            // No thread to spare: the line source is read after the answers.
        }
    }
    auto read_line_source = [&]() -> Result<reply::LineSourceReading> {
        if (early_reading.valid()) return early_reading.get();
        return reply::read_line_source(line_source, dir, line_tools);
    };
    DORVEL_TRY(referenced, reply::resolve_reply_references(text, context, docx));
    DORVEL_TRY(resolved, reply::resolve_line_placeholders(referenced, read_line_source));

    if (docx) {
        const DocxRoad road{resources, metadata, session, project_dir, reply_dir, dir, metadata_file, mathtype};
        DORVEL_TRY_STATUS(build_docx_letter(road, args, resolved, env, output));
    } else {
        DORVEL_TRY_STATUS(core::write_file_atomically(output, reply::normalize_reply_markdown(resolved)));
    }
    print_status("[OK] Reply " + std::string(docx ? "DOCX" : "TXT") + " created: " + core::display_path(output));
    return {};
}

}  // namespace dorvel::cli
