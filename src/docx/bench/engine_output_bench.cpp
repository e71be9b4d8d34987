// Finishing a DOCX the engine really wrote, with the settings of the
// manuscript it came from: the work a build does after the engine ends.
// DORVEL_FINISH_BENCH_DOCX names the engine's DOCX (a build run with
// VQD_ENABLE_DOCX_POSTPROCESS=off writes it as its output) and
// DORVEL_FINISH_BENCH_MANUSCRIPT that manuscript, whose front matter and
// style.yml beside it are layered over the base style as a build layers
// them. Without them the benchmarks are skipped.
//   VQD_ENABLE_DOCX_POSTPROCESS=off dorvel build docx -o /tmp/raw.docx
//   DORVEL_FINISH_BENCH_DOCX=/tmp/raw.docx DORVEL_FINISH_BENCH_MANUSCRIPT=manuscript.md
//     build/bench/dorvel_docx_bench --benchmark_filter=EngineOutput
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/pandoc_metadata.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dorvel;

struct EngineOutput {
    fs::path raw;
    core::BuildMetadata metadata;
    std::optional<docx::DocxPackage> package;
    std::string problem;
};

const EngineOutput& engine_output() {
    static const EngineOutput loaded = [] {
        EngineOutput out;
        const char* raw = std::getenv("DORVEL_FINISH_BENCH_DOCX");
        const char* manuscript = std::getenv("DORVEL_FINISH_BENCH_MANUSCRIPT");
        if (raw == nullptr || manuscript == nullptr) {
            out.problem = "DORVEL_FINISH_BENCH_DOCX and DORVEL_FINISH_BENCH_MANUSCRIPT are not set";
            return out;
        }
        out.raw = raw;
        const fs::path input = fs::absolute(manuscript);
        auto text = core::read_file_bytes(input);
        if (!text.ok()) {
            out.problem = text.error().display();
            return out;
        }
        core::MetadataOptions options = core::default_metadata_options();
        if (fs::exists(input.parent_path() / "style.yml")) options.style_paths = {input.parent_path() / "style.yml"};
        options.base_style_dir = fs::path(DORVEL_SOURCE_DIR) / "resources" / "template";
        options.resource_dirs = {input.parent_path()};
        options.allow_missing_front_matter = true;
        auto built = core::build_manuscript_metadata(core::normalize_line_ends(*text), input, options,
                                                     [](const std::string&) {});
        if (!built.ok()) {
            out.problem = built.error().display();
            return out;
        }
        // What a DOCX build hands the finishing (MathType's pass aside).
        out.metadata = docx::docx_metadata(*built);
        auto package = docx::read_docx_package(out.raw);
        if (!package.ok()) {
            out.problem = package.error().display();
            return out;
        }
        out.package.emplace(std::move(*package));
        return out;
    }();
    return loaded;
}

docx::DocxPassFlags build_flags(const core::BuildMetadata& metadata) {
    return {false, false, metadata.settings.values.docxNativeCrossref};
}

// File to file, as the build calls it.
void BM_FinalizeEngineOutput(benchmark::State& state) {
    const EngineOutput& in = engine_output();
    if (!in.package) {
        state.SkipWithError(in.problem.c_str());
        return;
    }
    const fs::path output = fs::temp_directory_path() / "dorvel-bench-engine-output.docx";
    for (auto _ : state) {
        auto status =
            docx::finalize_docx(in.raw, output, in.metadata, build_flags(in.metadata), [](const std::string&) {});
        if (!status.ok()) state.SkipWithError(status.error().display().c_str());
    }
    fs::remove(output);
    state.counters["document_mb"] = static_cast<double>(in.package->find("word/document.xml")->size()) / 1e6;
}
BENCHMARK(BM_FinalizeEngineOutput)->Unit(benchmark::kMillisecond);

// The passes alone, on a package already in memory, up to the parts
// written back.
void BM_FinishEngineOutputPackage(benchmark::State& state) {
    const EngineOutput& in = engine_output();
    if (!in.package) {
        state.SkipWithError(in.problem.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        docx::DocxPackage package = *in.package;
        state.ResumeTiming();
        auto status =
            docx::finish_docx_package(package, in.metadata, build_flags(in.metadata), [](const std::string&) {});
        if (!status.ok()) state.SkipWithError(status.error().display().c_str());
        state.PauseTiming();
        { docx::DocxPackage gone = std::move(package); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinishEngineOutputPackage)->Unit(benchmark::kMillisecond);

void BM_ParseEngineOutputDocument(benchmark::State& state) {
    const EngineOutput& in = engine_output();
    if (!in.package) {
        state.SkipWithError(in.problem.c_str());
        return;
    }
    const std::string& bytes = *in.package->find("word/document.xml");
    for (auto _ : state) {
        auto tree = docx::parse_xml_part(bytes);
        benchmark::DoNotOptimize(tree.ok());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseEngineOutputDocument)->Unit(benchmark::kMillisecond);

}  // namespace
