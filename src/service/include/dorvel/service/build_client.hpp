// The command-line side of every html build. Both roads build the same
// service configuration, so a direct build and a build through the project
// service give Pandoc the same defaults file, resource path and metadata.
// Without --start-server the pipeline converts directly
// (pipeline::build_html_directly); with it the project's service converts
// and the pipeline finishes the page the same way. Both prepare the page
// with pipeline::prepare_manuscript.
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
#include "dorvel/pipeline/html_build.hpp"
#include "dorvel/platform/environment.hpp"
#include "dorvel/service/server_config.hpp"

namespace dorvel::service {

// The request, its resource paths and the direct conversion are the
// pipeline's (html_build.hpp); the client names them as its own.
using pipeline::ConversionProgress;
using pipeline::html_resource_paths;
using pipeline::HtmlBuildRequest;
using pipeline::ResourcePaths;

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

// The configuration both roads start from: the HTML defaults file and the
// resource path as Pandoc arguments, the style sources of the request, an
// empty pandoc_metadata.
ServerConfig html_build_config(const HtmlBuildRequest& request, const ResourcePaths& paths);

// Builds request.output. Prints nothing itself: `progress` hears of long
// conversions, options.notice of warnings (a linked file that does not
// exist, with its manuscript line) and of a busy service. Errors: those of
// the work directory, the page's preparation (pipeline::prepare_manuscript:
// "Manuscript is not valid UTF-8: {}", the style files, the metadata file),
// the engine, postprocess_html and write_file_atomically; with start_server, those of the start lock ("Could
// not lock project service startup"), of ensure_project_service and of the
// exchange with the service ("Pandoc server conversion failed ({status}):
// {body}").
Status build_html_via_service(const HtmlBuildRequest& request, const HtmlServiceOptions& options,
                              const ConversionProgress& progress = {});

}  // namespace dorvel::service
