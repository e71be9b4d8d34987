// Small facts about the running process and its environment: operating
// system errors as dorvel errors, environment variables, the wall clock, the
// running executable's path and the search path.
#pragma once

#include "dorvel/platform/environment.hpp"

#include "dorvel/error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::platform {

// The operating system's text for an errno value ("No such file or directory").
std::string errno_text(int err);

// The system's description of a signal ("Killed", "Interrupt").
std::string signal_text(int signal);

// Error(message) with the operating system's text for `err` as its cause.
Error os_error(std::string message, int err);

// The raw value of an environment variable (any bytes); nothing when unset.
// A variable that is set to the empty text is present.
std::optional<std::string> env_var(const std::string& name);

// The value of an environment variable when it is set and valid UTF-8;
// nothing when it is unset or not valid UTF-8.
std::optional<std::string> env_text(const std::string& name);

// This process's whole environment as NAME=VALUE entries, in the order the
// system keeps them.
std::vector<std::string> environment_entries();

// The wall clock as UNIX seconds with the fraction of a second; a clock that
// reads before 1970-01-01 gives 0.
double unix_time_now();

// A wall clock in the units of unix_time_now. The command line hands
// unix_time_now down to the libraries that date what they keep, as it
// hands down the environment, so that a test or the service decides what
// time it is.
using WallClock = std::function<double()>;

// The operating system and processor this process runs on, in the words
// release archives are chosen by: "linux", "windows", "darwin"; "x86_64",
// "aarch64", ... (the kernel's machine name).
struct SystemKind {
    std::string os;
    std::string arch;
};
SystemKind system_kind();

// The absolute path of the running executable (from /proc/self/exe).
Result<std::filesystem::path> current_executable();

// The cores this process may run on (its CPU affinity, so "taskset -c 0,1"
// gives 2); at least 1.
unsigned available_cores();

// The elements of a ':'-separated search path, in order. Empty elements are
// dropped: they would mean the current directory, which is never searched.
std::vector<std::string> split_path_list(std::string_view text);

// The elements joined with ':'. An element that holds ':' cannot be written
// into such a list and fails the join.
Result<std::string> join_path_list(const std::vector<std::string>& elements);

// The first element of `search_path` (a ':'-separated list) that holds an
// executable regular file called `name`. A name holding '/' is not searched:
// it is returned when it names an executable file.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view search_path);

// find_executable over this process's PATH (for the command line and tests;
// a library takes the PATH of the environment it is given).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// find_executable over the PATH of `env`.
std::optional<std::filesystem::path> find_on_path(std::string_view name, const Environment& env);

// The folder for temporary files that `env` names, by the rule of
// std::filesystem::temp_directory_path: the first of TMPDIR, TMP, TEMP and
// TEMPDIR that is set, else "/tmp"; it must be a folder. Error: "Cannot
// find the temporary directory" over the system's reason.
Result<std::filesystem::path> temp_directory(const Environment& env);

}  // namespace dorvel::platform
