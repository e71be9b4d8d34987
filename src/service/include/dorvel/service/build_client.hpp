// The command-line side of every html build. Both roads build the same
// service configuration, so a direct build and a build through the project
// service give Pandoc the same defaults file, resource path and metadata.
// Without --start-server the client converts directly: Pandoc once in a
// private temporary directory, the HTML post-processed here, the output
// replaced whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/runtime.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/service/server_config.hpp"

namespace dorvel::service {

// Filled by the build command; the client only reads it.
struct HtmlBuildRequest {
    fs::path project_dir;  // canonical
    fs::path input;        // the manuscript, an existing file
    fs::path output;       // the HTML file to write
    core::RuntimeResources resources;
    std::optional<fs::path> style_file;        // --style-file or VQD_STYLE_FILE, as given
    std::optional<std::string> resource_path;  // --resource-path, as given
};

struct HtmlServiceOptions {
    bool start_server = false;
    std::string server_host = "127.0.0.1";
    std::uint16_t server_port = 3030;
    // --server-command, else VQD_PANDOC_SERVER_COMMAND.
    std::optional<std::string> server_command;
    // The build's warnings and notices: Pandoc's and the filters' messages,
    // linked files that do not exist, a service that is busy or slow.
    core::WarningSink notice;
    // The command's variables: the engine of a direct build runs with them.
    platform::Environment env;
};

// Told how long Pandoc has been converting, every few seconds of a direct build.
using ConversionProgress = std::function<void(std::chrono::seconds)>;

// The resource directories of a build and Pandoc's --resource-path value.
struct ResourcePaths {
    std::vector<fs::path> directories;
    std::string pandoc_value;
};

// With --resource-path: its entries (split like a search path of this
// system: ':' separates, double quotes group and are dropped, empty entries
// stay and name the project directory), relative ones joined to the project
// directory; Pandoc gets the text as given. Without it: the manuscript's
// directory, then the project directory when it is another one.
ResourcePaths html_resource_paths(const HtmlBuildRequest& request);

// The configuration both roads start from: the HTML defaults file and the
// resource path as Pandoc arguments, the style sources of the request, an
// empty pandoc_metadata.
ServerConfig html_build_config(const HtmlBuildRequest& request, const ResourcePaths& paths);

// Builds request.output. Prints nothing itself: `progress` hears of long
// conversions, options.notice of warnings (a linked file that does not
// exist, with its manuscript line) and of a busy service. Errors: those of
// the work directory, the manuscript read ("Manuscript is not valid UTF-8:
// {}"), prepare_html_assets, the engine, postprocess_html and
// write_file_atomically; with start_server, those of the start lock ("Could
// not lock project service startup"), of ensure_project_service and of the
// exchange with the service ("Pandoc server conversion failed ({status}):
// {body}").
Status build_html_via_service(const HtmlBuildRequest& request, const HtmlServiceOptions& options,
                              const ConversionProgress& progress = {});

}  // namespace dorvel::service
