// The HTML build of a manuscript: what the build command hands over, the
// resource directories and settings sources of its page, the direct
// conversion (the page prepared by prepare_manuscript, the engine once in a
// private temporary directory, the page post-processed, the output replaced
// whole) and the finishing every page gets, converted here or by the
// project's service. The service's client (src/service) takes the road the
// options ask for; the service prepares its conversions with the same
// functions (read_page, prepare_html_assets).
#pragma once

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/core/warning_sink.hpp"
#include "dorvel/engine/engine_run.hpp"
#include "dorvel/error.hpp"
#include "dorvel/pipeline/context.hpp"
#include "dorvel/pipeline/preparation.hpp"
#include "dorvel/platform/environment.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::pipeline {

// Filled by the build command; the HTML build only reads it.
struct HtmlBuildRequest {
    std::filesystem::path project_dir;  // canonical
    std::filesystem::path input;        // the manuscript, an existing file
    std::filesystem::path output;       // the HTML file to write
    core::RuntimeResources resources;
    std::optional<std::filesystem::path> style_file;  // --style-file or VQD_STYLE_FILE, as given
    std::optional<std::string> resource_path;         // --resource-path, as given
};

// The resource directories of a build and Pandoc's --resource-path value.
struct ResourcePaths {
    std::vector<std::filesystem::path> directories;
    std::string pandoc_value;
};

// With --resource-path: its entries (split like a search path of this
// system: ':' separates, double quotes group and are dropped, empty entries
// stay and name the project directory), relative ones joined to the project
// directory; Pandoc gets the text as given. Without it: the manuscript's
// directory, then the project directory when it is another one.
ResourcePaths html_resource_paths(const HtmlBuildRequest& request);

// Told how long Pandoc has been converting, every few seconds of a direct build.
using ConversionProgress = std::function<void(std::chrono::seconds)>;

// The page with its links moved to where it is written (a link to a file
// that the engine found in one of `resource_dirs` is made relative to the
// output's folder), and a warning to `warn` for every linked file that
// exists nowhere: the file and the manuscript line that names it.
Result<std::string> finish_html_page(std::string_view html, const std::vector<std::filesystem::path>& resource_dirs,
                                     const HtmlBuildRequest& request, const core::WarningSink& warn);

// The settings sources of a page built from `request`: its style file,
// else "style.yml"; its manuscript's file stem as the fallback title (when
// valid UTF-8, else "manuscript"); its resource directories. The service's
// configuration carries the same (service::html_build_config).
PageSources page_sources(const HtmlBuildRequest& request, const ResourcePaths& paths);

// What prepare_manuscript takes for the page of `request`.
BuildRequest page_build_request(const HtmlBuildRequest& request, const ResourcePaths& paths);

// The context a page is prepared in: the request's project and runtime,
// the caller's environment and warnings, no current directory (every
// path of a page's settings is absolute).
BuildContext page_context(const HtmlBuildRequest& request, platform::Environment env, core::WarningSink warn);

// The first half of a page's finishing, on both roads: the engine's page
// (a regular file of UTF-8) post-processed with the page's metadata, the
// author block left out for a preview. Errors: the read error, "Pandoc
// output is not valid UTF-8: {}", those of postprocess_html.
Result<std::string> postprocessed_page(const std::filesystem::path& engine_output,
                                       const core::MetadataValue& pandoc_metadata, bool preview,
                                       const core::WarningSink& warn);

// "--metadata-file" and the file's portable text: after html_engine_arguments.
std::vector<std::string> metadata_file_arguments(const std::filesystem::path& file);

// The direct road: the page prepared (its metadata file in
// `metadata_dir`), its body written into a private "dorvel-html-" folder,
// the engine run once, the page post-processed (author block included) and
// finished, the output replaced whole. Errors: those of prepare_manuscript,
// the work directory, the engine, "Pandoc output is not valid UTF-8: {}",
// postprocess_html and write_file_atomically.
Status build_html_directly(const HtmlBuildRequest& request, const BuildContext& context,
                           const std::filesystem::path& metadata_dir, const ConversionProgress& progress);

}  // namespace dorvel::pipeline
