// Finishing a long manuscript: a raw DOCX whose document.xml is about 15 MB
// (4,000 paragraphs, 100 tables, 100 equations) at scale 1, twice that at
// scale 2, so the timings show whether the work grows linearly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "dorvel/core/json.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/package.hpp"
#include "raw_docx.hpp"

namespace {

using namespace dorvel::docx;

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const std::string& document_bytes(int scale) {
    static std::string one, two;
    std::string& s = scale == 1 ? one : two;
    if (s.empty()) s = *bench::raw_manuscript(4000 * scale).find("word/document.xml");
    return s;
}

void BM_ParseDocument(benchmark::State& state) {
    const std::string& bytes = document_bytes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto tree = parse_xml_part(bytes);
        benchmark::DoNotOptimize(tree.ok());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["document_mb"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_ParseDocument)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_WriteDocument(benchmark::State& state) {
    const std::string& bytes = document_bytes(static_cast<int>(state.range(0)));
    auto tree = parse_xml_part(bytes);
    for (auto _ : state) {
        std::string out;
        out.reserve(bytes.size());
        write_xml_node(*tree, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_WriteDocument)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_WritePackage(benchmark::State& state) {
    const DocxPackage pkg = bench::raw_manuscript(4000 * static_cast<int>(state.range(0)));
    const auto out = std::filesystem::temp_directory_path() / "dorvel-bench-write.docx";
    for (auto _ : state) {
        auto status = write_docx_package(pkg, out);
        if (!status.ok()) state.SkipWithError(status.error().display().c_str());
    }
    std::filesystem::remove(out);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_WritePackage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole finishing of a raw DOCX file: read, parse, every pass, write.
// Line numbers, page numbers and a docxStyle entry are on, as in a typical
// manuscript build. Run one size per process to read a clean peak RSS.
void BM_FinalizeDocx(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path();
    const auto input = dir / ("dorvel-bench-raw-" + std::to_string(scale) + ".docx");
    const auto output = dir / ("dorvel-bench-final-" + std::to_string(scale) + ".docx");
    std::size_t document_size = 0;
    {
        DocxPackage raw = bench::raw_manuscript(4000 * scale);
        document_size = raw.find("word/document.xml")->size();
        if (!write_docx_zip(raw, input).ok()) state.SkipWithError("cannot write the raw DOCX");
    }
    dorvel::core::BuildMetadata metadata;
    metadata.settings = dorvel::core::default_settings();
    metadata.settings.values.docxShowPageNumbers = true;
    metadata.settings.values.docxStyle = std::vector<std::pair<std::string, dorvel::core::MetadataObject>>{
        {"Body Text", *dorvel::core::read_json(R"({"fontSize": "小四", "lineSpacing": 1.5, "firstLineIndentChars": 2})")
                           ->as_object()}};
    const double rss_before = peak_rss_mb();
    for (auto _ : state) {
        auto status = finalize_docx(input, output, metadata, {}, [](const std::string&) {});
        if (!status.ok()) state.SkipWithError(status.error().display().c_str());
    }
    state.counters["document_mb"] = static_cast<double>(document_size) / 1e6;
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["rss_growth_mb"] = peak_rss_mb() - rss_before;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_size));
    std::filesystem::remove(input);
    std::filesystem::remove(output);
}
BENCHMARK(BM_FinalizeDocx)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
