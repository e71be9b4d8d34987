// Parse time of typical manuscript equations: the 100 equations of
// equations.txt, parsed one after another per iteration.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "dorvel/math/parser/parser.hpp"

namespace {

using namespace dorvel::math;

// The equations are ASCII, so the code page is never asked about a character.
class AsciiEncoder : public TexSourceEncoder {
public:
    dorvel::Result<std::string> encode_tex_source(std::string_view text) const override {
        return std::string(text.size(), '?');
    }
};

std::vector<std::string> load_equations() {
    std::ifstream in(DORVEL_SOURCE_DIR "/src/math/parser/bench/equations.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

void BM_ParseTypicalEquations(benchmark::State& state) {
    static const std::vector<std::string> equations = load_equations();
    AsciiEncoder encoder;
    std::size_t failures = 0;
    for (auto _ : state) {
        for (const auto& eq : equations) {
            auto result = parse_equation(eq, encoder);
            failures += !result.ok();
            benchmark::DoNotOptimize(result);
        }
    }
    // items_per_second is equations per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * equations.size()));
    state.counters["failures"] = static_cast<double>(failures) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseTypicalEquations)->Unit(benchmark::kMicrosecond);

}  // namespace
