// The build's own work, everything but Pandoc's conversion: a whole
// run_build of a 100 KB manuscript with a stand-in engine that hands back a
// DOCX the real engine made for it beforehand (so finishing works on real
// content), and the runner's small steps on their own.
#include "dorvel/cli/build_runner.hpp"
#include "dorvel/cli/filter_env.hpp"
#include "dorvel/cli/work_dir.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/platform/process.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace dorvel;

const fs::path kSource = DORVEL_SOURCE_DIR;

// Shared setup of the build benchmarks: a copy of the resources, a generated project and one real
// DOCX, all inside one work directory. A step that fails returns early and leaves ready false, so
// callers must check it before using the rest.
struct Fixture {
    std::optional<cli::WorkDirectory> dir;
    core::RuntimeResources resources;
    fs::path project, manuscript;
    bool ready = false;

    Fixture() {
        auto made = cli::WorkDirectory::create("dorvel-build-bench-");
        if (!made.ok()) return;
        dir.emplace(std::move(*made));
        const fs::path root = dir->path() / "runtime";
        // The engine script is overwritten further down, so the builds work on a copy of the
        // source tree's resources.
        fs::copy(kSource / "resources", root, fs::copy_options::recursive);
        project = dir->path() / "project";
        fs::create_directories(project);
        ::setenv("DORVEL_HOME", (dir->path() / "home").c_str(), 1);
        platform::Command make{
            .program = "node",
            .args = {(kSource / "worker/bench/make-manuscript.js").string(), project.string(), "100"}};
        auto made_manuscript = platform::run_captured(make, {});
        if (!made_manuscript.ok() || made_manuscript->status.code != 0) return;
        manuscript = project / "manuscript.md";
        // With MathType off, finishing writes straight to the output and the equation pass stays
        // out of the timings.
        std::ofstream(project / "style.yml") << "mathtype: false\n";

        // The raw DOCX the real engine writes for this manuscript, made once.
        auto located = core::resource_layout(root);
        if (!located.ok()) return;
        resources = *located;
        cli::BuildArgs args;
        fs::path raw = dir->path() / "raw.docx";
        ::setenv("VQD_ENABLE_DOCX_POSTPROCESS", "off", 1);
        // With postprocessing off, run_build copies the engine's DOCX out untouched, so the timed
        // builds start from unfinished input. The variable is cleared right afterwards, or they
        // would skip finishing as well.
        bool built = cli::run_build(args, project, manuscript, raw, resources).ok();
        ::unsetenv("VQD_ENABLE_DOCX_POSTPROCESS");
        if (!built) return;

        // From here on the engine only hands that document back.
        std::ofstream(root / "bin/vqd-pandoc-worker", std::ios::trunc)
            << "#!/bin/sh\nprev=''\nfor a in \"$@\"; do\n  [ \"$prev\" = --output ] && out=$a\n  prev=$a\ndone\n"
               "case \"$out\" in *.docx) cp '"
            << raw.string() << "' \"$out\" ;; *) : > \"$out\" ;; esac\n";
        ready = true;
    }
};

// The static is built on the first call and shared by both targets, so a run filtered to other
// benchmarks starts neither node nor the engine.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void run_target(benchmark::State& state, cli::BuildTarget target) {
    // Fetched before the loop, so the setup is not timed.
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError("the engine or node is not installed");
        return;
    }
    cli::BuildArgs args;
    args.target = target;
    // The format follows args.target, not this extension; each iteration writes the same file.
    const fs::path output = f.dir->path() / "out" / "manuscript.out";
    for (auto _ : state) {
        auto status = cli::run_build(args, f.project, f.manuscript, output, f.resources);
        if (!status.ok()) {
            state.SkipWithError(status.error().display().c_str());
            return;
        }
    }
}

void BM_RunBuildDocxWithoutPandoc(benchmark::State& state) { run_target(state, cli::BuildTarget::Docx); }
BENCHMARK(BM_RunBuildDocxWithoutPandoc)->Unit(benchmark::kMillisecond);

void BM_RunBuildLatexWithoutPandoc(benchmark::State& state) { run_target(state, cli::BuildTarget::Latex); }
BENCHMARK(BM_RunBuildLatexWithoutPandoc)->Unit(benchmark::kMillisecond);

void BM_NormalizeManuscript100KB(benchmark::State& state) {
    // Lines of 49 bytes are added until 102400 is reached: 2090 lines, 102410 bytes. Their CRLF
    // ends give the normalization work on every line.
    std::string text;
    while (text.size() < 100 * 1024) text += "A line of the manuscript with some words in it.\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(cli::normalize_manuscript_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeManuscript100KB);

void BM_SvgFilterEnvironment(benchmark::State& state) {
    // Taken directly from the source tree, so this runs even where the fixture cannot be set up.
    core::RuntimeResources resources{kSource / "resources", kSource / "resources/pandoc",
                                     kSource / "resources/template"};
    core::BuildMetadata metadata;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cli::svg_filter_environment(resources, metadata, {"/p", "/p/ch"}, "/c/e", "/c/p"));
    }
}
BENCHMARK(BM_SvgFilterEnvironment)->Unit(benchmark::kMicrosecond);

}  // namespace
