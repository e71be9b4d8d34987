// The whole life of a dorvel process: parse, run one command, report, and
// give the exit code: 0 success (also --help and --version), 1 a failed
// command or no subcommand, 2 any other command-line error.
#pragma once

#include "dorvel/cli/args.hpp"
#include "dorvel/error.hpp"

#include <functional>
#include <string>
#include <vector>

namespace dorvel::cli {

// `args` are the process arguments, the program path first.
int cli_main(const std::vector<std::string>& args);

// The same with the command runner given (run_command in the program), so
// the entry's own rules can be tried with commands that succeed or fail.
int cli_main(const std::vector<std::string>& args, const std::function<Status(CliCommand)>& runner);

}  // namespace dorvel::cli
