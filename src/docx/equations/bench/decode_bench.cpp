// Reading equations back from a thesis-sized DOCX: 2,000 object references
// in the body (every one a distinct object, the worst case: each is
// decoded), with their previews and the surrounding text, as one file.
// DecodeDocument times the whole map (open, scan of every part, digests,
// decoding); DecodeObject one object's decode; the counter "per_equation"
// is the document time divided by the equations.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "dorvel/docx/equations/decode.hpp"
#include "dorvel/math/ole.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "import_fixture.hpp"

namespace {

using namespace dorvel;
namespace fs = std::filesystem;
namespace fixture = docx::equations::testing;

constexpr int kEquations = 2000;

std::string object_of(const std::string& latex) {
    auto ole = math::latex_to_ole_object(latex);
    return ole.ok() ? std::string(ole->ole.begin(), ole->ole.end()) : std::string();
}

std::string equation(int i) {
    static const char* const kShapes[] = {
        R"(\mathcal{L}_{%d}(\theta)=\frac{1}{N}\sum_{i=1}^{N}\left(y_i-f_\theta(x_i)\right)^2)",
        R"(\int_0^{%d} e^{-x^2}\,dx)",
        R"(x_{%d}^2+\alpha)",
        R"(\begin{pmatrix}a&%d\\c&d\end{pmatrix})",
    };
    char buf[256];
    std::snprintf(buf, sizeof buf, kShapes[i % 4], i);
    return buf;
}

struct Thesis {
    dorvel::testing::TempDir dir{"dorvel-decode-bench-"};
    fs::path path = dir.path() / "thesis.docx";
    std::vector<std::string> objects;
    Thesis() {
        std::vector<std::string> paragraphs;
        for (int i = 0; i < kEquations; ++i) {
            objects.push_back(object_of(equation(i)));
            const std::string n = std::to_string(i + 1);
            paragraphs.push_back(fixture::text("the model of the data with a value of the parameter ") +
                                 fixture::object("i" + n, "o" + n) + fixture::text(" and more text."));
        }
        dorvel::testing::write_file(path, fixture::make_docx(paragraphs, kEquations, objects));
    }
};

const Thesis& thesis() {
    static const Thesis t;
    return t;
}

void DecodeDocument(benchmark::State& state) {
    const Thesis& t = thesis();
    std::size_t entries = 0;
    for (auto _ : state) {
        auto map = docx::equations::decode_docx_equations({t.path}, {.warn = [](std::string_view) {}});
        if (!map.ok()) {
            state.SkipWithError(map.error().display().c_str());
            return;
        }
        entries = map->size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["equations"] = static_cast<double>(entries);
    state.counters["per_equation"] = benchmark::Counter(static_cast<double>(state.iterations()) * kEquations,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DecodeDocument)->Unit(benchmark::kMillisecond);

void DecodeObject(benchmark::State& state) {
    const Thesis& t = thesis();
    std::size_t i = 0;
    for (auto _ : state) {
        auto latex = docx::equations::decode_equation_object(t.objects[i++ % t.objects.size()], {});
        benchmark::DoNotOptimize(latex);
    }
}
BENCHMARK(DecodeObject)->Unit(benchmark::kMicrosecond);

}  // namespace
