// The whole life of a dorvel process: parse, run one command, report, and
// give the exit code: 0 success (also --help and --version), 1 a failed
// command or no subcommand, 2 any other command-line error.
#pragma once

#include <string>
#include <vector>

namespace dorvel::cli {

// `args` are the process arguments, the program path first.
int cli_main(const std::vector<std::string>& args);

}  // namespace dorvel::cli
