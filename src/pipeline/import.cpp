#include "dorvel/pipeline/import.hpp"

#include "dorvel/pipeline/engine_arguments.hpp"
#include "dorvel/pipeline/pipeline.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/output_record.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/template_copy.hpp"
#include "dorvel/core/work_dir.hpp"
#include "dorvel/docx/equations/import.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/platform/utf8.hpp"

#include <string_view>

namespace dorvel::pipeline {

namespace fs = std::filesystem;
using Path = fs::path;

namespace {

// CR LF and lone CR become LF; picture links Pandoc wrote into "./media/"
// point at the media folder beside the Markdown.
std::string normalize_converted_markdown(std::string_view text) {
    const std::string out = core::line_feeds_only(text);
    static constexpr std::string_view kFrom = "](./media/", kTo = "](media/";
    std::string result;
    result.reserve(out.size());
    std::size_t at = 0;
    for (std::size_t found; (found = out.find(kFrom, at)) != std::string::npos; at = found + kFrom.size()) {
        result.append(out, at, found - at);
        result += kTo;
    }
    result.append(out, at, std::string::npos);
    return result;
}

// The regular files under `dir`, relative to it.
Result<std::vector<Path>> files_under(const Path& dir) {
    std::vector<Path> files;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return files;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->symlink_status(ec))) files.push_back(it->path().lexically_relative(dir));
    }
    if (ec) return core::os_error_at_path(ec, dir);
    return files;
}

// Importing into a folder never overwrites what the author wrote there: a
// file dorvel did not write, or one edited since, is refused before any
// file is written; `force` replaces it with a warning.
Status check_replaced_files(const std::vector<Path>& targets, bool force, const core::WarningSink& warn) {
    std::string refused;
    for (const Path& target : targets) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(target, ec))) continue;
        auto why = core::not_written_by_dorvel(target);
        if (!why) continue;
        const std::string shown = core::display_path(target.lexically_normal());
        if (force) {
            warn("[WARN] Replacing " + shown + " (" + *why + ") as --force asks");
            continue;
        }
        if (!refused.empty()) refused += ", ";
        refused += shown + " (" + *why + ")";
    }
    if (refused.empty()) return {};
    return Error("Refusing to overwrite " + refused +
                 "; convert into another folder with --output-dir (-o), or add --force to replace them");
}

// A bibliography the Markdown names, copied into the converted project.
struct CopiedFile {
    Path from, to;
};

// Every bibliography the converted Markdown names is in the converted
// project, where its rebuild looks first: the file the import filter wrote
// of a reference manager's items, and those a build named, copied from the
// project the build found them in (convert runs in it). The Markdown named
// them and its folder lacked them, so a build of it alone stopped with
// "Bibliography file not found". A name that is absolute or climbs out of
// the output folder is left as it is; one found nowhere is a warning.
std::vector<CopiedFile> bibliographies_to_copy(std::string_view markdown, const Path& work, const Path& output_dir,
                                               const BuildContext& context, const Path& output) {
    std::vector<CopiedFile> out;
    for (const std::string& name : docx::equations::named_bibliographies(markdown)) {
        const Path named = Path(name).lexically_normal();
        const Path target = output_dir / named;
        std::error_code ec;
        const bool contained = named.is_relative() && !named.empty() && *named.begin() != "..";
        Path source = work / named;
        if (!contained || !fs::is_regular_file(source, ec)) source = context.project_dir / named;
        const bool there = fs::is_regular_file(target, ec);
        if (contained && fs::is_regular_file(source, ec) && !(there && fs::equivalent(source, target, ec))) {
            out.push_back({source, target});
        } else if (!there) {
            context.warn("[WARN] " + core::display_path(output) + " names the bibliography " + name +
                         ", which is neither beside it nor in the project " + core::display_path(context.project_dir) +
                         ": copy it to " + core::display_path(target.lexically_normal()) +
                         " so that its citations print");
        }
    }
    return out;
}

}  // namespace

Result<Path> run_import(const ImportRequest& request, const BuildContext& context) {
    std::error_code ec;
    const std::string input_text = core::display_path(request.input);
    const Path& output_dir = request.output_dir;
    const core::RuntimeResources& resources = context.resources;
    // Pandoc reads a copy of the package in which each equation object is a
    // marker holding its digest: the decoder has read the objects already,
    // and the engine's reader spends far longer on an object and its preview
    // than on the marker. Reading the copy also holds the whole package to
    // the decoder's bounds before the engine sees any of it.
    DORVEL_TRY(work, make_work_directory("dorvel-convert-", context));
    const Path copy = work.path() / "source" / Path(input_text).filename();
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return core::os_error_at_path(ec, copy.parent_path());
    const docx::equations::DecodeReading reading{
        .warn = [&context](std::string_view line) { context.warn(std::string(line)); },
        .code_page = math::source_code_page(context.env)};
    auto import_copy =
        docx::equations::make_import_copy(Path(input_text), copy, docx::equations::kImportLimits, reading);
    if (!import_copy.ok()) return std::move(import_copy).error().context("Cannot convert " + input_text);
    const docx::equations::ImportCopy imported = std::move(import_copy).value();
    const Path map_file = work.path() / "equations.json";
    DORVEL_TRY_STATUS(core::write_file_atomically(map_file, docx::equations::equation_map_json(imported.map)));

    const std::string markdown_name = Path(input_text).stem().string() + ".md";
    const Path output = output_dir / markdown_name;
    // The Markdown is checked before the engine runs for seconds, the
    // media once the engine has named them.
    if (!request.force) DORVEL_TRY_STATUS(check_replaced_files({output}, false, context.warn));
    std::vector<std::string> filters;
    for (std::string_view name : pipeline::import_filters()) {
        const Path filter = resources.root / "pandoc" / "filters" / "convert" / name;
        if (!core::regular_file_exists(filter)) {
            return Error("Convert filter is missing: " + core::display_path(filter));
        }
        filters.push_back(filter.string());
    }
    const std::vector<std::string> engine_args = pipeline::import_engine_arguments(copy, filters, markdown_name);

    DORVEL_TRY(engine, engine::locate_pandoc_engine(resources.root, {.env = context.env, .messages = context.warn}));
    engine::FilterEnvironment env = {{"MATHTYPE_LATEX_MAP", core::display_path(map_file)}};
    // Every object is a marker: the filter need not look for previews.
    env.emplace("DORVEL_IMPORT_MARKERS", imported.complete ? std::optional<std::string>("1") : std::nullopt);
    // The words the build printed before its reference numbers, which the
    // cross-reference filter takes away.
    const std::string prefixes = docx::equations::reference_prefixes_json(imported.properties);
    env.emplace("DORVEL_IMPORT_PREFIXES", prefixes.empty() ? std::nullopt : std::optional<std::string>(prefixes));
    // Curly quotes beside Chinese text may stand anywhere: the filter looks
    // for them only where both are found.
    env.emplace("DORVEL_IMPORT_CJK_QUOTES", imported.cjk_quotes ? std::optional<std::string>("1") : std::nullopt);
    env.emplace("DORVEL_IMPORT_NO_BREAK_HYPHENS",
                imported.no_break_hyphens ? std::optional<std::string>("1") : std::nullopt);
    // The width picture widths are a percentage of, in inches (1,440 twips).
    env.emplace("DORVEL_IMPORT_TEXT_WIDTH",
                imported.text_width
                    ? std::optional<std::string>(std::to_string(static_cast<double>(*imported.text_width) / 1440.0))
                    : std::nullopt);
    DORVEL_TRY(ran,
               pipeline::run_engine_with_progress(engine, engine_args, work.path(), env, "convert", context.progress));
    (void)ran;

    DORVEL_TRY(bytes, core::read_file_bytes(work.path() / markdown_name));
    if (!platform::is_valid_utf8(bytes)) {
        return Error("Converted Markdown is not valid UTF-8: " + core::display_path(work.path() / markdown_name));
    }
    const std::string converted = normalize_converted_markdown(bytes);
    DORVEL_TRY(markdown, docx::equations::imported_markdown({.pandoc = converted,
                                                             .properties = imported.properties,
                                                             .document = input_text,
                                                             .markdown = core::display_path(output)},
                                                            reading.warn));

    const Path media = work.path() / "media";
    DORVEL_TRY_STATUS(docx::equations::restore_pictures(Path(input_text), imported, work.path()));
    DORVEL_TRY(media_files, files_under(media));
    // An earlier import's Markdown is replaced with a notice; one dorvel did
    // not write only with --force, which says so itself.
    const bool replacing_own = fs::exists(fs::symlink_status(output, ec)) && !core::not_written_by_dorvel(output);
    std::vector<Path> targets = {output};
    for (const Path& file : media_files) targets.push_back(output_dir / "media" / file);
    const std::vector<CopiedFile> bibliographies =
        bibliographies_to_copy(markdown, work.path(), output_dir, context, output);
    for (const CopiedFile& file : bibliographies) targets.push_back(file.to);
    DORVEL_TRY_STATUS(check_replaced_files(targets, request.force, context.warn));

    fs::create_directories(output_dir, ec);
    if (ec) return core::os_error_at_path(ec, output_dir);
    if (fs::is_directory(media, ec)) DORVEL_TRY_STATUS(core::copy_template_tree(media, output_dir / "media", false));
    if (replacing_own) {
        context.warn("[WARN] Replacing " + core::display_path(output) + " with the converted Markdown");
    }
    for (const CopiedFile& file : bibliographies) {
        fs::create_directories(file.to.parent_path(), ec);
        if (ec) return core::os_error_at_path(ec, file.to.parent_path());
        DORVEL_TRY(bytes, core::read_file_bytes(file.from));
        DORVEL_TRY_STATUS(core::write_file_atomically(file.to, bytes));
    }
    DORVEL_TRY_STATUS(core::write_file_atomically(output, markdown));
    for (const Path& target : targets) {
        if (fs::exists(fs::symlink_status(target, ec))) DORVEL_TRY_STATUS(core::record_output_file(target, output_dir));
    }
    return output;
}

}  // namespace dorvel::pipeline
