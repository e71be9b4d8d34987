// Cost of starting a child and collecting its output, the fixed price of
// every engine run and diagnostic probe.
#include "dorvel/platform/process.hpp"
#include "dorvel/platform/utf8.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace dorvel::platform;

void BM_RunCapturedTrue(benchmark::State& state) {
    for (auto _ : state) {
        auto r = run_captured(Command{.program = "/bin/true"});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RunCapturedTrue)->Unit(benchmark::kMicrosecond);

void BM_RunCapturedOneMiB(benchmark::State& state) {
    for (auto _ : state) {
        auto r = run_captured(Command{.program = "/usr/bin/head", .args = {"-c", "1048576", "/dev/zero"}});
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * 1048576);
}
BENCHMARK(BM_RunCapturedOneMiB)->Unit(benchmark::kMicrosecond);

void BM_Utf8Validate(benchmark::State& state) {
    std::string text;
    while (text.size() < (1 << 20)) text += "Manuscript text with \xE4\xB8\xAD\xE6\x96\x87 and more. ";
    for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Utf8Validate);

}  // namespace
