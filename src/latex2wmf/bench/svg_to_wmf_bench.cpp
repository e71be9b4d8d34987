/*
 * Times the SVG side of formula conversion on one synthetic picture: the full run from SVG text to
 * metafile bytes, and the parse alone, so that the second can be set against the first. Both build
 * their input ahead of the timed loop, so making the SVG text is not part of the result.
 */
#include <benchmark/benchmark.h>

#include "dorvel/latex2wmf/svg_document.hpp"
#include "dorvel/latex2wmf/svg_to_wmf.hpp"
#include "formula_svg_fixture.hpp"

namespace dorvel::wmf {
namespace {

FormulaSvg typical_picture() {
    // 380 and 16 repeat the canvas size that the fixture writes into its svg element, so change
    // them together.
    return FormulaSvg{bench::typical_formula_svg(), "frame-baseline+ink-bounds", 380, 16, 4, false};
}

// The whole conversion of one formula: reading, flattening, stroking, writing.
void BM_SvgToWmfTypicalFormula(benchmark::State& state) {
    const FormulaSvg picture = typical_picture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto wmf = svg_to_wmf(picture);
        if (!wmf.ok()) {
            state.SkipWithError(wmf.error().display().c_str());
            return;
        }
        bytes = wmf->size();
        benchmark::DoNotOptimize(wmf->data());
    }
    state.counters["svg_bytes"] = static_cast<double>(picture.svg.size());
    state.counters["wmf_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture.svg.size()));
}
BENCHMARK(BM_SvgToWmfTypicalFormula)->Unit(benchmark::kMicrosecond);

// Reading alone, to see the share of XML, styles and use expansion.
void BM_ParseTypicalFormulaSvg(benchmark::State& state) {
    const std::string svg = bench::typical_formula_svg();
    for (auto _ : state) {
        auto doc = parse_svg(svg);
        benchmark::DoNotOptimize(doc.ok());
    }
}
BENCHMARK(BM_ParseTypicalFormulaSvg)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorvel::wmf
