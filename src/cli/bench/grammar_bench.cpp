// Parsing is paid by every invocation, --help and --version included.
#include "dorvel/cli/grammar.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_ParseBuildCommandLine(benchmark::State& state) {
    // Mixes positional words, options with values and bare flags; --mathtype stands without a
    // value, directly before another option.
    const std::vector<std::string> args = {"dorvel",       "build",     "docx", "paper.md",
                                           "--style-file", "style.yml", "-o",   "out/paper.docx",
                                           "--mathtype",   "--lang",    "en",   "--verbose"};
    for (auto _ : state) benchmark::DoNotOptimize(dorvel::cli::parse_cli(args));
}
BENCHMARK(BM_ParseBuildCommandLine);

// No subcommand is given here. The arguments are built once outside the loop, and DoNotOptimize
// keeps the unused result from being optimized away.
void BM_RootHelp(benchmark::State& state) {
    const std::vector<std::string> args = {"dorvel", "--help"};
    for (auto _ : state) benchmark::DoNotOptimize(dorvel::cli::parse_cli(args));
}
BENCHMARK(BM_RootHelp);

}  // namespace
