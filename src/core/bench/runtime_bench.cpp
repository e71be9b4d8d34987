// Hot paths of the runtime: installing the archive on a first run, the check
// every later run makes, and replacing an output file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/core/runtime_archive.hpp"

namespace fs = std::filesystem;
using namespace dorvel::core;

namespace {

fs::path fresh_dir() {
    std::string tmpl = (fs::temp_directory_path() / "dorvel-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

// About `megabytes` MB in 64 files, half compressible text and half random
// bytes, like a runtime of filters, templates and executables.
std::string synthetic_archive(int megabytes) {
    std::vector<ArchiveFile> files{{"pandoc/pandoc-html.yml", "standalone: true\n", false},
                                   {"template/manuscript.md", "---\ntitle: x\n---\n", false}};
    std::mt19937 rng(42);
    const std::size_t per_file = static_cast<std::size_t>(megabytes) * (1 << 20) / 64;
    for (int i = 0; i < 64; ++i) {
        std::string bytes(per_file, '\0');
        if (i % 2) {
            for (char& c : bytes) c = static_cast<char>(rng());
        } else {
            for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = "local function filter(doc)\n"[j % 27];
        }
        files.push_back({"bin/part" + std::to_string(i), std::move(bytes), i % 8 == 0});
    }
    return *pack_archive(std::move(files));
}

void BM_InstallFirstRun(benchmark::State& state) {
    const std::string archive = synthetic_archive(static_cast<int>(state.range(0)));
    const std::string digest = sha256_hex(archive);
    const EmbeddedRuntime runtime{std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
                                  digest};
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path home = fresh_dir();
        const dorvel::platform::Environment env{{"DORVEL_HOME", home.string()}};
        state.ResumeTiming();
        auto installed = install_embedded_runtime(runtime, env);
        if (!installed.ok()) state.SkipWithError(installed.error().display().c_str());
        state.PauseTiming();
        fs::remove_all(home);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}
BENCHMARK(BM_InstallFirstRun)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_InstallAlreadyComplete(benchmark::State& state) {
    const std::string archive = synthetic_archive(1);
    const std::string digest = sha256_hex(archive);
    const EmbeddedRuntime runtime{std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
                                  digest};
    const fs::path home = fresh_dir();
    const dorvel::platform::Environment env{{"DORVEL_HOME", home.string()}};
    (void)install_embedded_runtime(runtime, env);
    for (auto _ : state) benchmark::DoNotOptimize(install_embedded_runtime(runtime, env));
    fs::remove_all(home);
}
BENCHMARK(BM_InstallAlreadyComplete)->Unit(benchmark::kMicrosecond);

void BM_WriteFileAtomically(benchmark::State& state) {
    const fs::path dir = fresh_dir();
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        auto written = write_file_atomically(dir / "out.docx", bytes);
        if (!written.ok()) state.SkipWithError(written.error().display().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    fs::remove_all(dir);
}
BENCHMARK(BM_WriteFileAtomically)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_ProjectKey(benchmark::State& state) {
    const fs::path dir = fresh_dir();
    for (auto _ : state) benchmark::DoNotOptimize(project_key(dir));
    fs::remove_all(dir);
}
BENCHMARK(BM_ProjectKey)->Unit(benchmark::kMicrosecond);

}  // namespace
