// The PDF text extraction of a reply letter's line source: a manuscript of
// tens of pages, each with its margin line numbers.
#include "dorvel/pdf/pdf_extract.hpp"

#include "../tests/pdf_writer.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace dorvel::pdf;

// A page of 45 numbered lines of 12 words each, as the reader gives them.
std::vector<PdfTextLine> numbered_page(int first_number) {
    std::vector<PdfTextLine> lines;
    for (int i = 0; i < 45; ++i) {
        const float y = 70.0f + 15.0f * static_cast<float>(i);
        PdfTextLine line{PdfSpan{std::to_string(first_number + i), 50, y, 8, 12}};
        for (int w = 0; w < 12; ++w) line.push_back(PdfSpan{"word", 90.0f + 34.0f * static_cast<float>(w), y, 30, 12});
        lines.push_back(std::move(line));
    }
    return lines;
}

void BM_PageLayoutItems(benchmark::State& state) {
    const auto page = numbered_page(1);
    for (auto _ : state) benchmark::DoNotOptimize(page_layout_items(page));
}
BENCHMARK(BM_PageLayoutItems);

void BM_ExtractionJsonOf30Pages(benchmark::State& state) {
    PdfDocumentText document;
    document.metadata = {{"Producer", "LibreOffice 7.4"}};
    for (int p = 0; p < 30; ++p) document.pages.push_back({numbered_page(1 + 45 * p), std::string(3000, 'x')});
    for (auto _ : state) benchmark::DoNotOptimize(pdf_extraction_json(document));
}
BENCHMARK(BM_ExtractionJsonOf30Pages)->Unit(benchmark::kMillisecond);

void BM_ReadPdfOf30Pages(benchmark::State& state) {
    std::vector<std::vector<testing::TextAt>> pages;
    for (int p = 0; p < 30; ++p) {
        std::vector<testing::TextAt> page;
        for (int i = 0; i < 45; ++i) {
            const float y = 70.0f + 15.0f * static_cast<float>(i);
            page.push_back({50, y, std::to_string(1 + 45 * p + i)});
            page.push_back({90, y, "A line of the manuscript with a dozen words of ordinary prose in it."});
        }
        pages.push_back(std::move(page));
    }
    const std::string pdf = testing::make_pdf(pages, "<< /Producer (LibreOffice 7.4) >>");
    for (auto _ : state) {
        auto read = read_pdf_bytes(pdf, "bench.pdf");
        if (!read.ok()) state.SkipWithError(read.error().display().c_str());
        benchmark::DoNotOptimize(pdf_extraction_json(*read));
    }
}
BENCHMARK(BM_ReadPdfOf30Pages)->Unit(benchmark::kMillisecond);

}  // namespace
