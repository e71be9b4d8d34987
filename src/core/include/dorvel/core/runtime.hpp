// The runtime: the resource tree the program carries as one ZIP archive,
// installed once per archive digest into the per-user home, and located
// through one resource root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/platform/environment.hpp"

namespace dorvel::core {

// The located runtime.
struct RuntimeResources {
    std::filesystem::path root;          // canonical and absolute
    std::filesystem::path pandoc_dir;    // root/pandoc
    std::filesystem::path template_dir;  // root/template, else root/_template

    friend bool operator==(const RuntimeResources&, const RuntimeResources&) = default;
};

// An archive and its SHA-256 (64 lower-case hexadecimal digits), both fixed
// when the program was built.
struct EmbeddedRuntime {
    std::span<const std::uint8_t> archive;
    std::string_view digest;
};

// A directory is a complete runtime when ".complete", "pandoc/pandoc-html.yml"
// and "template/manuscript.md" under it are regular files.
bool runtime_dir_complete(const std::filesystem::path& dir);

// Whether "pandoc/pandoc-html.yml" under `dir` is a regular file.
bool is_resource_root(const std::filesystem::path& dir);

// Writes the digest (no line end) into the marker file, creating or
// truncating it.
Status write_complete_marker(const std::filesystem::path& marker, std::string_view digest);

// Installs the archive into <home>/runtime/<digest> unless a complete runtime
// is already there (then only three files are checked), and returns that
// directory. Files are extracted into a private "install-XXXXXX" directory
// that is renamed into place at the end, so no reader ever sees a partial
// runtime and concurrent installers all succeed.
Result<std::filesystem::path> install_embedded_runtime(const EmbeddedRuntime& runtime,
                                                       const platform::Environment& env);

// <home>/runtime/<digest>, the home being tool_home_dir(env): where the
// archive is installed.
std::filesystem::path installed_runtime_dir(const EmbeddedRuntime& runtime, const platform::Environment& env);

// What a check of an installed runtime against the archive it came from
// found: the entries whose file was missing, of another content, or without
// the execute bit the archive gives it, each of which has been written
// again from the archive.
struct RuntimeRepair {
    std::vector<std::string> repaired;  // entry names, in archive order
};

// Compares every file entry of the archive with the file of that name
// under `dir` and writes each one that differs anew (through a temporary
// file beside it and a rename, so a reader sees the old file or the new
// one). Fails with the first error it cannot get past; files repaired
// before it stay repaired.
Result<RuntimeRepair> repair_installed_runtime(const EmbeddedRuntime& runtime, const std::filesystem::path& dir);

// How this copy of the program is rebuilt and installed again, for advice
// in messages: the README's set-up command and, for an installed program
// (one in a "bin" folder), the install command with its own prefix.
std::string reinstall_advice();

// The RuntimeResources of a root directory (made canonical).
Result<RuntimeResources> resource_layout(const std::filesystem::path& root);

// DORVEL_RESOURCE_ROOT of `env` when it names a resource root; else the
// installed copy of `runtime`; else the first resource root beside the
// running executable or in the source tree the program was built from.
Result<RuntimeResources> locate_resource_root(const EmbeddedRuntime& runtime, const platform::Environment& env);

// The SVG renderer executable: DORVEL_SVG_RENDERER of `env`,
// <root>/bin/dorvel-svg, the executable's directory, then developer build
// locations (DORVEL_TARGET_DIR of `env`); the first existing regular file,
// or nothing.
std::optional<std::filesystem::path> locate_svg_renderer(const std::filesystem::path& runtime_root,
                                                         const platform::Environment& env);

}  // namespace dorvel::core
