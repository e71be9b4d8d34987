#include "dorvel/cli/command_ops.hpp"

#include "dorvel/core/paths.hpp"
#include "dorvel/platform/system.hpp"

#include <algorithm>

namespace dorvel::cli {

namespace fs = std::filesystem;

std::optional<std::string> server_command_override(std::optional<std::string> text) {
    if (text) return text;
    return platform::env_text("VQD_PANDOC_SERVER_COMMAND");
}

std::optional<std::string> absent_if_en_dash(std::optional<std::string> text) {
    if (text && *text == "\xE2\x80\x93") return std::nullopt;
    return text;
}

Path join_path_unless_absolute(const Path& base, Path path) {
    if (path.is_absolute()) return path;
    return base / path;
}

Path join_text_unless_absolute(const Path& base, std::string_view path_text) {
    return join_path_unless_absolute(base, Path(path_text));
}

Path resolve_option_path(const Path& base, std::string_view path_text) {
    return join_text_unless_absolute(base, path_text);
}

Path absolute_from_current_dir(Path path) {
    if (path.is_absolute()) return path;
    std::error_code ec;
    Path cwd = fs::current_path(ec);
    if (ec) return path;
    return cwd / path;
}

Path join_under(Path directory, Path name) { return directory / name; }

Path default_output_dir(std::string_view target_name) { return Path("output") / Path(target_name); }

std::string default_project_name() { return "manuscript"; }

Path marked_docx_name(const Path& directory, std::string_view base_name) {
    return directory / (std::string(base_name) + ".marked.docx");
}

Path default_reference_doc(std::optional<Path> reference_doc, const core::RuntimeResources& resources) {
    if (reference_doc) return *reference_doc;
    return resources.root / "pandoc/manuscript-template/reference-doc.docx";
}

std::string default_resource_path(const Path& input, const Path& base_directory) {
    return core::portable_path_text(input.parent_path()) + ":" + core::portable_path_text(base_directory);
}

bool parse_env_flag(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return !(text == "0" || text == "no" || text == "off" || text == "false");
}

std::string default_true_text() { return "true"; }

std::vector<Path> retain_existing_files(std::vector<Path> paths) {
    std::erase_if(paths, [](const Path& p) {
        std::error_code ec;
        return !fs::is_regular_file(fs::symlink_status(p, ec));
    });
    return paths;
}

Status output_locked_error(Status write_result, const Path& output) {
    if (write_result.ok()) return write_result;
    return Error("Output file appears to be open or locked. Close it and retry: " + output.string())
        .caused_by(write_result.error());
}

Status wrap_install_error(Status attempt, std::string message) {
    return std::move(attempt).context(std::move(message));
}

std::optional<Error> clean_error_context(std::optional<std::error_code> error) {
    if (!error) return std::nullopt;
    return Error("Could not clean generated output").caused_by(error->message());
}

}  // namespace dorvel::cli
