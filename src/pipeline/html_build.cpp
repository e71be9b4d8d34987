#include "dorvel/pipeline/html_build.hpp"

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/work_dir.hpp"
#include "dorvel/engine/engine_location.hpp"
#include "dorvel/html/postprocess.hpp"
#include "dorvel/html/resource_links.hpp"
#include "dorvel/pipeline/engine_arguments.hpp"
#include "dorvel/platform/utf8.hpp"

#include <algorithm>
#include <iterator>

namespace dorvel::pipeline {

namespace fs = std::filesystem;

namespace {

// Pandoc splits its resource path at the search-path separator of the
// system it runs on.
constexpr char kSearchPathSeparator = ':';
constexpr std::chrono::seconds kProgressInterval{5};

// The entries of a search-path text: separators outside double quotes
// split, the quotes are dropped, empty entries are kept.
std::vector<std::string> split_search_path(std::string_view text) {
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == kSearchPathSeparator && !quoted) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file part of a relative URL: without query and fragment, %XX decoded.
std::string url_file_part(std::string_view url) {
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

// A link to a file that Pandoc found in one of the resource directories,
// made relative to the directory of the page instead. A link to a file
// that is in none of them, nor beside the page, is added to `missing`.
html::LinkRelocation relocation_to(const std::vector<fs::path>& resource_dirs, const fs::path& output,
                                   std::vector<std::string>& missing) {
    const fs::path page_dir = fs::absolute(output).parent_path();
    return [&resource_dirs, &missing, page_dir](std::string_view url) -> std::optional<std::string> {
        const std::string file = url_file_part(url);
        if (file.empty()) return std::nullopt;
        for (const fs::path& dir : resource_dirs) {
            if (!core::regular_file_exists(dir / file)) continue;
            std::error_code ec;
            const fs::path up = fs::relative(dir, page_dir, ec);
            if (ec || up.empty() || up == ".") return std::nullopt;
            return core::portable_path_text(up) + "/" + std::string(url);
        }
        if (!core::regular_file_exists(page_dir / file) &&
            std::find(missing.begin(), missing.end(), file) == missing.end()) {
            missing.push_back(file);
        }
        return std::nullopt;
    };
}

// The number of the first line of the manuscript that names `file`.
std::optional<std::size_t> line_naming(std::string_view text, std::string_view file) {
    const std::size_t at = text.find(file);
    if (at == std::string_view::npos) return std::nullopt;
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
}

}  // namespace

// The page with its links moved to where it is written, and a warning for
// every linked file that does not exist (Pandoc does not look for them when
// it writes HTML, so nothing else would tell): the file and the manuscript
// line that names it.
Result<std::string> finish_html_page(std::string_view html, const std::vector<fs::path>& resource_dirs,
                                     const HtmlBuildRequest& request, const core::WarningSink& warn) {
    std::vector<std::string> missing;
    DORVEL_TRY(page, html::relocate_resource_links(html, relocation_to(resource_dirs, request.output, missing)));
    if (missing.empty()) return page;
    const std::string text = core::read_file_bytes(request.input).value_or("");
    std::error_code ec;
    fs::path shown = fs::relative(request.input, request.project_dir, ec);
    if (ec || shown.empty()) shown = request.input;
    for (const std::string& file : missing) {
        const auto line = line_naming(text, file);
        warn("[WARN] Could not fetch resource " + file + " (" + core::portable_path_text(shown) +
             (line ? ", line " + std::to_string(*line) : std::string()) +
             "): no such file beside the manuscript or in the resource path");
    }
    return page;
}

ResourcePaths html_resource_paths(const HtmlBuildRequest& request) {
    ResourcePaths paths;
    if (request.resource_path) {
        for (const std::string& entry : split_search_path(*request.resource_path)) {
            paths.directories.push_back(entry.empty() ? request.project_dir : request.project_dir / entry);
        }
        paths.pandoc_value = *request.resource_path;
        return paths;
    }
    paths.directories.push_back(request.input.parent_path());
    if (std::find(paths.directories.begin(), paths.directories.end(), request.project_dir) == paths.directories.end()) {
        paths.directories.push_back(request.project_dir);
    }
    for (const fs::path& dir : paths.directories) {
        if (!paths.pandoc_value.empty()) paths.pandoc_value += kSearchPathSeparator;
        paths.pandoc_value += core::portable_path_text(dir);
    }
    return paths;
}

PageSources page_sources(const HtmlBuildRequest& request, const ResourcePaths& paths) {
    return {.style_file = request.style_file.value_or("style.yml"),
            .project_name = page_name(request.input),
            .resource_dirs = paths.directories};
}

BuildRequest page_build_request(const HtmlBuildRequest& request, const ResourcePaths& paths) {
    return {.target = BuildTarget::Html,
            .input = request.input,
            .output = request.output,
            .options = {.style_file = request.style_file, .resource_path = request.resource_path},
            .page = page_sources(request, paths)};
}

BuildContext page_context(const HtmlBuildRequest& request, platform::Environment env, core::WarningSink warn) {
    return {.env = std::move(env),
            .project_dir = request.project_dir,
            .resources = request.resources,
            .warn = std::move(warn)};
}

Result<std::string> postprocessed_page(const fs::path& engine_output, const core::MetadataValue& pandoc_metadata,
                                       bool preview, const core::WarningSink& warn) {
    DORVEL_TRY(html, core::read_file_bytes(engine_output, core::FileKinds::RegularOnly));
    if (!platform::is_valid_utf8(html)) {
        return Error("Pandoc output is not valid UTF-8: " + core::display_path(engine_output));
    }
    return html::postprocess_html(html, pandoc_metadata, preview, warn);
}

std::vector<std::string> metadata_file_arguments(const fs::path& file) {
    return {"--metadata-file", core::portable_path_text(file)};
}

Status build_html_directly(const HtmlBuildRequest& request, const BuildContext& context, const fs::path& metadata_dir,
                           const ConversionProgress& progress) {
    const ResourcePaths paths = html_resource_paths(request);
    DORVEL_TRY(prepared, prepare_manuscript(page_build_request(request, paths), context, metadata_dir));
    DORVEL_TRY(temp, make_work_directory("dorvel-html-", context));
    DORVEL_TRY_STATUS(write_engine_inputs(prepared, prepared.metadata_file, temp.path() / "input.md", context));
    const fs::path engine_output = temp.path() / "output.html";
    std::vector<std::string> args = html_engine_arguments(request.resources, paths.pandoc_value);
    std::ranges::move(metadata_file_arguments(prepared.metadata_file), std::back_inserter(args));
    // After the defaults file, which names the reader with the East Asian
    // pass: a text without a wide character is read without it.
    const bool wide = holds_wide_text(prepared.engine_input.body, prepared.pandoc_metadata);
    args.insert(args.end(), {"--from", manuscript_reader_format(wide)});
    args.insert(args.end(), {"--output", engine_output.string(), prepared.engine_input.file.string()});

    const core::WarningSink& warn = context.warn;
    DORVEL_TRY(engine, engine::locate_pandoc_engine(request.resources.root, {.env = context.env, .messages = warn}));
    DORVEL_TRY(ran,
               engine::run_engine_cli_reporting(engine, args, request.project_dir, filter_environment(prepared.filters),
                                                kProgressInterval, progress));
    (void)ran;

    DORVEL_TRY(finished, postprocessed_page(engine_output, prepared.pandoc_metadata, false, warn));
    DORVEL_TRY(page, finish_html_page(finished, paths.directories, request, warn));
    return core::write_file_atomically(request.output, page);
}

}  // namespace dorvel::pipeline
