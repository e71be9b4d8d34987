// Formulas per second on each layout path over a corpus of 500 mixed
// formulas (inline and display), with the formula helper of the source
// tree; the helper's start-up time and resident memory are reported as
// counters. One helper serves the single-threaded runs (one core); the
// threaded runs show how the pool scales.
//   build/bench/dorvel_latex2wmf_layout_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dorvel/latex2wmf/formula.hpp"
#include "dorvel/latex2wmf/typeset.hpp"
#include "helper/formula_helper.hpp"
#include "helper/helper_settings.hpp"

namespace dorvel::wmf {
namespace {

FormulaHelperSettings source_tree_helper(std::size_t helpers) {
    const std::filesystem::path src = DORVEL_SOURCE_DIR;
    FormulaHelperSettings settings = helper_process_settings(src / "worker/formula-helper/main.js");
    settings.env.push_back({"DORVEL_WORKER_MODULES", (src / "worker/node_modules").native()});
    settings.env.push_back({"DORVEL_MATH_FONT_DIR", DORVEL_MATH_FONT_DIR});
    settings.max_helpers = helpers;
    return settings;
}

// The helpers of the whole run, as many as the threads ask for.
FormulaHelpers& helpers() {
    static FormulaHelpers helpers(source_tree_helper(0), core::stderr_warning_sink());
    return helpers;
}
const FormulaLayoutEngines& engines() { return helpers().engines(); }

// 500 formulas: the shapes of a paper's equations with varying symbols and
// sizes, every other one inline.
std::vector<std::string> corpus() {
    const char* const shapes[] = {
        "x_{@}^2 + y_{@}^2 = r^2",
        "\\frac{a_{@}}{b_{@} + c}",
        "\\int_0^{@} e^{-x^2}\\,dx",
        "\\sum_{i=1}^{@} i^2 = \\frac{n(n+1)(2n+1)}{6}",
        "\\sqrt{x^{@} + 1}",
        "\\left( \\frac{\\partial f}{\\partial x_{@}} \\right)^2",
        "\\alpha_{@} \\leq \\beta + \\gamma",
        "\\mathbf{v}_{@} = \\mathcal{A} \\mathbf{u}",
        "\\begin{pmatrix} a_{@} & b \\\\ c & d \\end{pmatrix}",
        "\\lim_{n \\to \\infty} \\left(1 + \\frac{1}{n}\\right)^{@}",
    };
    std::vector<std::string> out;
    for (int i = 0; i < 500; ++i) {
        std::string f = shapes[i % 10];
        for (auto at = f.find('@'); at != std::string::npos; at = f.find('@')) f.replace(at, 1, std::to_string(i / 10));
        out.push_back(std::move(f));
    }
    return out;
}

void run_corpus(benchmark::State& state, FormulaRenderer renderer) {
    static const std::vector<std::string> formulas = corpus();
    const FormulaFonts fonts{kDefaultMathFont, kDefaultCalligraphicFont};
    // Warm the engines of this thread's helper before timing.
    for (int i = 0; i < 3; ++i) (void)latex_to_wmf(formulas[0], {12.0, renderer, MathStyle::Display}, fonts, engines());
    std::size_t done = 0, failed = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < formulas.size(); ++i) {
            const MathStyle style = i % 2 ? MathStyle::Inline : MathStyle::Display;
            auto r = latex_to_wmf(formulas[i], {12.0, renderer, style}, fonts, engines());
            if (!r) ++failed;
            benchmark::DoNotOptimize(r);
        }
        done += formulas.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
    state.counters["failed"] = static_cast<double>(failed);
}

void BM_TypesettingPath(benchmark::State& state) { run_corpus(state, FormulaRenderer::TypesettingEngine); }
void BM_TexLayoutPath(benchmark::State& state) { run_corpus(state, FormulaRenderer::TexLayout); }
BENCHMARK(BM_TypesettingPath)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TexLayoutPath)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TypesettingPath)->Unit(benchmark::kMillisecond)->Iterations(2)->Threads(4)->UseRealTime();

// The typesetting path without its engine: each formula's answer from the
// helper is recorded once, then only this program's part of the picture is
// timed (reading the engine's SVG, measuring its ink, the canvas and the
// metafile drawings), the work a pass's threads do between the helper's
// answers.
void BM_TypesettingPathAfterEngine(benchmark::State& state) {
    static const std::vector<std::string> formulas = corpus();
    const FormulaFonts fonts{kDefaultMathFont, kDefaultCalligraphicFont};
    auto resolved = helpers().fonts().resolve(fonts);
    if (!resolved) {
        state.SkipWithError(resolved.error().display().c_str());
        return;
    }
    const auto engine = helpers().fonts().engine_for(resolved->math, resolved->calligraphic);
    std::map<std::pair<std::string, bool>, TypesetCompilation> answers;
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        const bool display = i % 2 == 0;
        auto markup = latex_to_typst_markup(formulas[i], {});
        if (!markup) continue;
        auto compiled = compile_typeset_formula(helpers().pool(), display ? "$ " + *markup + " $" : "$" + *markup + "$",
                                                12.0, *engine, resolved->math.family, resolved->calligraphic.family);
        if (compiled) answers.emplace(std::pair{formulas[i], display}, std::move(*compiled));
    }
    FormulaLayoutEngines recorded;
    recorded.typeset = [&](std::string_view latex, double, bool display, const FormulaFonts&) -> Result<FormulaSvg> {
        auto it = answers.find(std::pair{std::string(latex), display});
        if (it == answers.end()) return Error("no recorded answer");
        return finish_typeset_formula(it->second, resolved->math.family, resolved->calligraphic.family);
    };
    recorded.tex_layout = [](std::string_view, double, MathStyle) -> Result<TexLayoutBox> { return Error("unused"); };
    std::size_t done = 0, failed = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < formulas.size(); ++i) {
            const MathStyle style = i % 2 ? MathStyle::Inline : MathStyle::Display;
            auto r = latex_to_wmf(formulas[i], {12.0, FormulaRenderer::TypesettingEngine, style}, fonts, recorded);
            if (!r) ++failed;
            benchmark::DoNotOptimize(r);
        }
        done += formulas.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_TypesettingPathAfterEngine)->Unit(benchmark::kMillisecond);

// Resident memory of this process's children (the helpers), in MiB.
double helpers_rss_mib() {
    double total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* task = ::readdir(tasks)) {
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (std::string pid; children >> pid;) {
            std::ifstream status("/proc/" + pid + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmRSS:", 0) == 0) total += std::stod(line.substr(6)) / 1024;
        }
    }
    ::closedir(tasks);
    return total;
}

// Start-up: a fresh helper answering its first request, then building each
// engine on its first formula.
void BM_HelperStartup(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    double ready = 0, typeset_first = 0, tex_first = 0, rss = 0;
    for (auto _ : state) {
        FormulaHelperPool pool(source_tree_helper(1));
        auto t0 = clock::now();
        auto lease = pool.acquire();
        if (!lease || !lease->request("\"op\":\"ping\"")) state.SkipWithError("the helper did not start");
        auto t1 = clock::now();
        (void)lease->request(
            R"("op":"typeset","formula":"$x$","size":12,"math_font":"XITS Math","calligraphic_font":"New Computer Modern Math","engine":"default")");
        auto t2 = clock::now();
        (void)lease->request(R"("op":"tex","latex":"x","size":12,"display":false)");
        auto t3 = clock::now();
        rss = helpers_rss_mib();
        ready += std::chrono::duration<double, std::milli>(t1 - t0).count();
        typeset_first += std::chrono::duration<double, std::milli>(t2 - t1).count();
        tex_first += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ready_ms"] = ready / n;
    state.counters["typeset_engine_ms"] = typeset_first / n;
    state.counters["tex_engine_ms"] = tex_first / n;
    state.counters["helper_rss_mib"] = rss;
}
BENCHMARK(BM_HelperStartup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace dorvel::wmf
