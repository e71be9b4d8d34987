// Equations per second from LaTeX to complete OLE objects over the corpus,
// and the recovery of LaTeX from the records of the same objects.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../tests/corpus.hpp"
#include "dorvel/math/mtef.hpp"
#include "dorvel/math/ole.hpp"

namespace {

using namespace dorvel::math;

const std::vector<testing::CorpusEquation>& corpus() {
    static const auto c = [] {
        ::setenv("MATHTYPE_SOURCE_ENCODING", "gbk", 1);
        return testing::load_corpus(std::string(DORVEL_SOURCE_DIR) + "/src/math/mtef/tests/data/corpus.tsv");
    }();
    return c;
}

void BM_LatexToOleObject(benchmark::State& state) {
    const auto& eqs = corpus();
    for (auto _ : state) {
        for (const auto& e : eqs) {
            auto r = latex_to_ole_object(e.latex);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * eqs.size()));
}
BENCHMARK(BM_LatexToOleObject)->Unit(benchmark::kMillisecond);

void BM_MtefToLatex(benchmark::State& state) {
    std::vector<Bytes> streams;
    for (const auto& e : corpus())
        if (auto r = latex_to_ole_object(e.latex); r.ok()) streams.push_back(r->mtef);
    for (auto _ : state) {
        for (const auto& m : streams) {
            auto r = mtef_to_latex(m);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * streams.size()));
}
BENCHMARK(BM_MtefToLatex)->Unit(benchmark::kMillisecond);

}  // namespace
