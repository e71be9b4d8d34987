// Where per-user state lives, how a project is named inside it, and how paths
// are written for people and for the programs that read our files. Nothing
// here creates a directory: these helpers only compute paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"
#include "dorvel/platform/environment.hpp"

namespace dorvel::core {

namespace fs = std::filesystem;

// The value of a variable of `env` that is set and not empty. Paths taken
// from the environment treat an empty value as unset, so that it never
// comes to mean the current directory.
std::optional<std::string> non_empty_env(const platform::Environment& env, std::string_view name);

// The user's own folder: USERPROFILE, else HOME, each only when set and
// not empty; nothing when neither is.
std::optional<fs::path> user_profile_dir(const platform::Environment& env);

// The per-user home for the variables of `env`: DORVEL_HOME itself when it
// is set and not empty, else $HOME/.dorvel, else the system temporary
// directory joined with ".dorvel". An empty variable counts as unset, so
// state never lands in the current directory.
fs::path tool_home_dir(const platform::Environment& env);

// tool_home_dir(env)/tools/bin: the managed tool executables.
fs::path tools_bin_dir(const platform::Environment& env);

// The canonical (absolute, links resolved) form of a project directory.
// Errors: "Could not resolve project: {}" (cause: the system error) and
// "Project path is not a directory: {}", both naming the path as given.
Result<fs::path> resolve_project_dir(const fs::path& project);

// The 20 lower-case hexadecimal digits that name a project's state directory.
Result<std::string> project_key(const fs::path& project);

// tool_home_dir(env)/projects/<key>.
Result<fs::path> project_state_dir(const platform::Environment& env, const fs::path& project);

// project_state_dir(env, project)/work/native-v1.
Result<fs::path> project_work_dir(const platform::Environment& env, const fs::path& project);

// The path as UTF-8 text for status lines, JSON documents and filter
// variables; byte sequences that are not UTF-8 become U+FFFD.
std::string display_path(const fs::path& path);

// The display text with the native separator written as "/": the form put
// into files that Pandoc or the Lua filters read.
std::string portable_path_text(const fs::path& path);

// Whether `path` names an existing regular file, links followed; false when
// its metadata cannot be read.
bool regular_file_exists(const fs::path& path);

// Decodes "%XX" byte escapes (other bytes, and a "%" that starts no such
// escape, are kept) and reads the result as UTF-8, each invalid sequence
// becoming U+FFFD: the file a link or picture target names.
std::string percent_decode(std::string_view text);

// Whether project keys fold letter case: only where the file system does.
#if defined(_WIN32) || defined(__APPLE__)
inline constexpr bool kFileSystemFoldsCase = true;
#else
inline constexpr bool kFileSystemFoldsCase = false;
#endif

// The key of a canonical directory text. With `fold_case` the text is keyed
// the way a case-folding file system compares names: slashes become
// backslashes and the text is lower-cased with full Unicode case mapping.
std::string project_key_of_text(std::string_view canonical_text, bool fold_case);

}  // namespace dorvel::core
