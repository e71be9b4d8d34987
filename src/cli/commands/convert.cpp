// `convert`: a Word manuscript into the project's Markdown. The MathType
// equations are decoded here first; Pandoc then reads the DOCX in a private
// work directory with the three import filters, which find each equation's
// LaTeX in the map this command writes there. Only the finished Markdown and
// the media reach the output directory.
#include "dorvel/build/engine_arguments.hpp"
#include "dorvel/build/pipeline.hpp"
#include "dorvel/cli/commands.hpp"
#include "dorvel/cli/console.hpp"
#include "dorvel/cli/template_copy.hpp"
#include "dorvel/cli/work_dir.hpp"
#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/import.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/platform/utf8.hpp"
#include "dorvel/platform/environment.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

namespace dorvel::cli {

namespace fs = std::filesystem;

namespace {

bool has_docx_extension(const Path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 5) return false;
    static constexpr std::string_view kDocx = ".docx";
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDocx[i]) return false;
    }
    return true;
}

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

Result<Path> checked_input(const Path& project_dir, const Path& input) {
    const Path joined = input.is_absolute() ? input : project_dir / input;
    if (!core::regular_file_exists(joined) || !has_docx_extension(joined)) {
        return Error("Expected an existing DOCX file: " + core::display_path(joined));
    }
    std::error_code ec;
    Path canonical = fs::canonical(joined, ec);
    if (ec) return core::os_error_at_path(ec, joined);
    return canonical;
}

// The output folder must be one the Markdown can be written into; checked
// before the engine runs for seconds, and before anything is made.
Status check_output_dir(const Path& output_dir, const Path& input) {
    std::error_code ec;
    if (fs::exists(output_dir, ec) && !fs::is_directory(output_dir, ec)) {
        if (fs::equivalent(output_dir, input, ec)) {
            return Error("The output folder " + core::display_path(output_dir) +
                         " is the DOCX being converted; name a folder with --output-dir");
        }
        return Error("The output folder " + core::display_path(output_dir) + " is a file, not a folder");
    }
    // The nearest folder that exists must take new entries: the output folder,
    // or the one it will be made in.
    Path existing = output_dir;
    while (!fs::exists(existing, ec) && existing.has_parent_path() && existing.parent_path() != existing) {
        existing = existing.parent_path();
    }
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        return Error("Cannot write into " + core::display_path(existing))
            .caused_by(core::os_error_text(std::error_code(errno, std::generic_category())));
    }
    return {};
}

}  // namespace

Status run_convert(ConvertArgs args) {
    std::error_code ec;
    const Path cwd = fs::current_path(ec);
    if (ec) return Error(core::os_error_text(ec));
    DORVEL_TRY(project_dir, core::resolve_project_dir(cwd));
    DORVEL_TRY(input, checked_input(project_dir, args.input));
    const std::string input_text = core::display_path(input);
    const Path output_dir = args.output_dir.is_absolute() ? args.output_dir : project_dir / args.output_dir;
    DORVEL_TRY_STATUS(check_output_dir(output_dir, input));
    DORVEL_TRY(resources, core::locate_resource_root(platform::Environment::of_process()));

    // Pandoc reads a copy of the package in which each equation object is a
    // marker holding its digest: the decoder has read the objects already,
    // and the engine's reader spends far longer on an object and its preview
    // than on the marker. Reading the copy also holds the whole package to
    // the decoder's bounds before the engine sees any of it.
    DORVEL_TRY(work, WorkDirectory::create("dorvel-convert-"));
    const Path copy = work.path() / "source" / Path(input_text).filename();
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return core::os_error_at_path(ec, copy.parent_path());
    const docx::equations::DecodeWarning warn = [](std::string_view line) { print_line(stderr, line); };
    auto import_copy = docx::equations::make_import_copy(Path(input_text), copy, docx::equations::kImportLimits, warn);
    if (!import_copy.ok()) return std::move(import_copy).error().context("Cannot convert " + input_text);
    const docx::equations::ImportCopy imported = std::move(import_copy).value();
    const Path map_file = work.path() / "equations.json";
    DORVEL_TRY_STATUS(core::write_file_atomically(map_file, docx::equations::equation_map_json(imported.map)));

    const std::string markdown_name = Path(input_text).stem().string() + ".md";
    std::vector<std::string> filters;
    for (std::string_view name : build::import_filters()) {
        const Path filter = resources.root / "pandoc" / "filters" / "convert" / name;
        if (!core::regular_file_exists(filter)) {
            return Error("Convert filter is missing: " + core::display_path(filter));
        }
        filters.push_back(filter.string());
    }
    const std::vector<std::string> engine_args = build::import_engine_arguments(copy, filters, markdown_name);

    DORVEL_TRY(engine, engine::locate_pandoc_engine(resources.root, console_engine_host()));
    engine::FilterEnvironment env = {{"MATHTYPE_LATEX_MAP", core::display_path(map_file)}};
    // Every object is a marker: the filter need not look for previews.
    env.emplace("DORVEL_IMPORT_MARKERS", imported.complete ? std::optional<std::string>("1") : std::nullopt);
    // The words the build printed before its reference numbers, which the
    // cross-reference filter takes away.
    const std::string prefixes = docx::equations::reference_prefixes_json(imported.properties);
    env.emplace("DORVEL_IMPORT_PREFIXES", prefixes.empty() ? std::nullopt : std::optional<std::string>(prefixes));
    // The width picture widths are a percentage of, in inches (1,440 twips).
    env.emplace("DORVEL_IMPORT_TEXT_WIDTH",
                imported.text_width
                    ? std::optional<std::string>(std::to_string(static_cast<double>(*imported.text_width) / 1440.0))
                    : std::nullopt);
    DORVEL_TRY(ran, build::run_engine_with_progress(engine, engine_args, work.path(), env, "convert",
                                                    [](const std::string& line) { print_status(line); }));
    (void)ran;

    DORVEL_TRY(bytes, core::read_file_bytes(work.path() / markdown_name));
    if (!platform::is_valid_utf8(bytes)) {
        return Error("Converted Markdown is not valid UTF-8: " + core::display_path(work.path() / markdown_name));
    }
    const Path output = output_dir / markdown_name;
    const std::string converted = normalize_converted_markdown(bytes);
    DORVEL_TRY(markdown, docx::equations::imported_markdown({.pandoc = converted,
                                                             .properties = imported.properties,
                                                             .document = input_text,
                                                             .markdown = core::display_path(output)},
                                                            warn));

    fs::create_directories(output_dir, ec);
    if (ec) return core::os_error_at_path(ec, output_dir);
    const Path media = work.path() / "media";
    DORVEL_TRY_STATUS(docx::equations::restore_pictures(Path(input_text), imported.stand_ins, work.path()));
    if (fs::is_directory(media, ec)) DORVEL_TRY_STATUS(copy_template_tree(media, output_dir / "media", false));
    if (fs::exists(output, ec)) {
        print_line(stderr, "[WARN] Replacing " + core::display_path(output) + " with the converted Markdown");
    }
    DORVEL_TRY_STATUS(core::write_file_atomically(output, markdown));
    print_status("[convert] Wrote " + core::display_path(output));
    return {};
}

}  // namespace dorvel::cli
