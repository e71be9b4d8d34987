// The equation pass on a thesis-sized DOCX: 2,000 marked equations, 1,600
// inline and 400 display, of which about 30 are distinct (as in a real
// thesis, where x_i and the same few displays repeat), with the program's
// own encoder and a stand-in layout engine, so that the timings show the
// pass itself: marker walk, keys, cache reads and writes, encoding, the
// embedding and the one ZIP write. Cold: an empty cache per iteration;
// warm: every entry present. Arg: threads (0 = every core).
//
// With DORVEL_EQUATION_BENCH_DOCX naming a marked DOCX (the one a build keeps
// under VQD_MATHTYPE_WORK_DIR), the same pass runs on it with the program's
// own layout engines: the pass of a real build, cold and warm.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <map>
#include <memory>
#include <vector>

#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/docx/equations/conversion.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/latex2wmf/formula_helpers.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace {

using namespace dorvel;
namespace fs = std::filesystem;

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Processor seconds of this process, every thread together.
double process_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor seconds of the running children of this process (the formula
// helpers) so far, and their resident memory together in MB.
struct Children {
    double cpu_s = 0;
    double rss_mb = 0;
};
Children children_now() {
    Children out;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (std::string pid; list >> pid;) {
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string line;
            std::getline(stat, line);
            // utime and stime: the 12th and 13th fields after the command.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string field;
            double used = 0;
            for (int i = 1; i <= 13 && fields >> field; ++i)
                if (i >= 12) used += std::stod(field);
            out.cpu_s += used / static_cast<double>(ticks);
            std::ifstream status("/proc/" + pid + "/status");
            for (std::string l; std::getline(status, l);)
                if (l.rfind("VmRSS:", 0) == 0) out.rss_mb += std::stod(l.substr(6)) / 1024;
        }
    }
    return out;
}

const char* const kDisplays[] = {
    R"(\mathcal{L}(\theta)=\frac{1}{N}\sum_{i=1}^{N}\left(y_i-f_\theta(x_i)\right)^2)",
    R"(\theta_{t+1}=\theta_t-\eta\frac{\hat m_t}{\sqrt{\hat v_t}+\epsilon})",
    R"(\int_0^\infty e^{-x^2}\,dx=\frac{\sqrt{\pi}}{2})",
    R"(\begin{pmatrix}a&b\\c&d\end{pmatrix}^{-1}=\frac{1}{ad-bc}\begin{pmatrix}d&-b\\-c&a\end{pmatrix})",
    R"(\nabla\cdot\mathbf{E}=\frac{\rho}{\varepsilon_0})",
    R"(\sum_{k=0}^{n}\binom{n}{k}x^k y^{n-k}=(x+y)^n)",
    R"(f(x)=\begin{cases}x^2 & x\ge 0\\ -x & x<0\end{cases})",
    R"(\lim_{n\to\infty}\left(1+\frac{1}{n}\right)^n=e)",
};

std::string escaped(const std::string& text) {
    std::string out;
    docx::escape_xml_text(text, docx::EscapeMode::text, out);
    return out;
}

std::string marked(const std::string& kind, const std::string& latex) {
    return std::string(docx::kMarkerRunHead) +
           escaped(std::string(docx::kMarkerPrefix) + kind + std::string(docx::kMarkerSeparator) + latex) +
           std::string(docx::kMarkerRunTail) + "<m:oMath><m:r><m:t>" + escaped(latex) + "</m:t></m:r></m:oMath>";
}

docx::DocxPackage thesis_package() {
    std::string body;
    for (int p = 0; p < 800; ++p) {
        body += "<w:p><w:r><w:t xml:space=\"preserve\">the model of the data with </w:t></w:r>" +
                marked("inline", "x_{" + std::to_string(p % 10) + "}^2+y") + "<w:r><w:t> and </w:t></w:r>" +
                marked("inline", "\\alpha_" + std::to_string(p % 10)) + "</w:p>";
        if (p % 2 == 0) body += "<w:p>" + marked("display", kDisplays[p % 8]) + "</w:p>";
    }
    const std::string ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                           R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    docx::DocxPackage package;
    package.insert("[Content_Types].xml",
                   R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default )"
                   R"(Extension="xml" ContentType="application/xml"/></Types>)");
    package.insert("word/document.xml", "<w:document " + ns + "><w:body>" + body + "</w:body></w:document>");
    package.insert("word/styles.xml", "<w:styles " + ns +
                                          R"(><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="24"/></w:rPr>)"
                                          R"(</w:rPrDefault></w:docDefaults></w:styles>)");
    package.insert("word/_rels/document.xml.rels",
                   R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)");
    return package;
}

// A box of ink sized by the formula, in place of the real layout engines.
wmf::FormulaLayoutEngines box_engines() {
    wmf::FormulaLayoutEngines engines;
    engines.typeset = [](std::string_view latex, double size, bool,
                         const wmf::FormulaFonts&) -> Result<wmf::FormulaSvg> {
        const double w = 4 + static_cast<double>(latex.size()) / 2, h = size;
        const std::string ws = std::to_string(w), hs = std::to_string(h);
        return wmf::FormulaSvg{R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )" + ws + " " + hs +
                                   R"(" width=")" + ws + R"(pt" height=")" + hs + R"(pt"><path d="M1 1h)" +
                                   std::to_string(w - 2) + "v" + std::to_string(h - 2) + "h-" + std::to_string(w - 2) +
                                   R"(z"/></svg>)",
                               "frame-baseline+ink-bounds",
                               w,
                               h,
                               h / 4,
                               false};
    };
    engines.tex_layout = [](std::string_view, double, wmf::MathStyle) -> Result<wmf::TexLayoutBox> {
        return Error("not used");
    };
    return engines;
}

// One home for the whole run: the layout engines are made once per process
// and keep running from the runtime unpacked there.
const fs::path& bench_home() {
    static const testing::TempDir home{"dorvel-eqbench-home-"};
    return home.path();
}

// The program's own layout engines, in helpers that run from that runtime
// for the whole run; none when the runtime cannot be unpacked.
const wmf::FormulaLayoutEngines* runtime_engines() {
    static const std::unique_ptr<wmf::FormulaHelpers> helpers = []() -> std::unique_ptr<wmf::FormulaHelpers> {
        ::setenv("DORVEL_HOME", bench_home().c_str(), 1);
        auto runtime = core::locate_resource_root(dorvel::platform::Environment::of_process());
        if (!runtime) {
            std::fprintf(stderr, "%s\n", runtime.error().display().c_str());
            return nullptr;
        }
        return std::make_unique<wmf::FormulaHelpers>(
            wmf::runtime_helper_settings(*runtime, platform::Environment::of_process()), core::stderr_warning_sink());
    }();
    return helpers ? &helpers->engines() : nullptr;
}

struct Setup {
    testing::TempDir dir{"dorvel-eqbench-"};
    bool real = false;
    fs::path input, output;
    core::StyleSettings settings;
    wmf::FormulaLayoutEngines engines = box_engines();
    docx::equations::ConversionOptions options;
    std::string lines;

    explicit Setup(const char* marked = nullptr) : real(marked != nullptr) {
        ::setenv("DORVEL_HOME", bench_home().c_str(), 1);
        fs::create_directories(dir / "project");
        fs::create_directories(dir / "root");
        input = dir / "in.docx";
        output = dir / "out.docx";
        if (real) fs::copy_file(marked, input);
        else (void)docx::write_docx_zip(thesis_package(), input);
        settings.values.mathtypeConversionMethod = core::ConversionMethod::Native;
        // Quiet, but a failed pass shows why.
        options.lines = [this](const std::string& line) { lines += line + "\n"; };
        options.layout_engines = real ? runtime_engines() : &engines;
    }
    bool run() {
        const fs::path root = real ? fs::path(DORVEL_SOURCE_DIR) / "resources" : dir / "root";
        lines.clear();
        const core::RuntimeResources resources{root, root / "pandoc", {}};
        auto stats = docx::equations::convert_docx_equations(
            {.source = input,
             .output_docx = output,
             .resources = resources,
             .settings = settings,
             .cache_dir = *core::project_state_dir(dorvel::platform::Environment::of_process(), dir / "project") /
                          docx::equations::kCacheDirectory},
            options);
        const bool ok = stats.ok() && stats->retained == 0 && (real || stats->converted == 2000);
        if (!ok) std::fprintf(stderr, "%s%s\n", lines.c_str(), stats.ok() ? "" : stats.error().display().c_str());
        return ok;
    }
    // The project's equation cache only; the runtime stays.
    void clear_cache() {
        auto state = core::project_state_dir(dorvel::platform::Environment::of_process(), dir / "project");
        if (state.ok()) fs::remove_all(*state / "cache/mathtype");
    }
};

void BM_EquationPassColdCache(benchmark::State& state) {
    Setup setup;
    setup.options.threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        setup.clear_cache();
        state.ResumeTiming();
        if (!setup.run()) state.SkipWithError("the pass failed");
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_EquationPassColdCache)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EquationPassWarmCache(benchmark::State& state) {
    Setup setup;
    setup.options.threads = static_cast<unsigned>(state.range(0));
    if (!setup.run()) state.SkipWithError("the pass failed");
    for (auto _ : state) {
        if (!setup.run()) state.SkipWithError("the pass failed");
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_EquationPassWarmCache)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EquationPassOnDocx(benchmark::State& state) {
    const char* marked = std::getenv("DORVEL_EQUATION_BENCH_DOCX");
    if (marked == nullptr) {
        state.SkipWithError("DORVEL_EQUATION_BENCH_DOCX is not set");
        return;
    }
    const bool warm = state.range(1) != 0;
    // A warm pass keeps its project, with the cache its first run filled,
    // for the whole process: the harness calls this function again for each
    // estimate and repetition, and the cold first run would come back each
    // time (and into a profile of the warm pass).
    static std::map<std::int64_t, std::unique_ptr<Setup>> warm_setups;
    std::unique_ptr<Setup> cold_setup;
    std::unique_ptr<Setup>& owner = warm ? warm_setups[state.range(0)] : cold_setup;
    const bool fresh = owner == nullptr;
    if (fresh) owner = std::make_unique<Setup>(marked);
    Setup& setup = *owner;
    setup.options.threads = static_cast<unsigned>(state.range(0));
    if (warm && fresh && !setup.run()) state.SkipWithError("the pass failed");
    // Processor time per pass, of this process and of the helpers apart (a
    // helper that ended during the loop takes its time with it).
    double own = 0, helpers = 0, helpers_rss = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            setup.clear_cache();
            state.ResumeTiming();
        }
        const double own_before = process_cpu_s(), helpers_before = children_now().cpu_s;
        if (!setup.run()) state.SkipWithError("the pass failed");
        const Children after = children_now();
        own += process_cpu_s() - own_before;
        helpers += after.cpu_s - helpers_before;
        helpers_rss = std::max(helpers_rss, after.rss_mb);
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["cpu_s"] = own / n;
    state.counters["helpers_cpu_s"] = helpers / n;
    state.counters["helpers_rss_mb"] = helpers_rss;
}
BENCHMARK(BM_EquationPassOnDocx)
    ->ArgsProduct({{2, 3, 0}, {0, 1}})
    ->ArgNames({"threads", "warm"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reading back every entry of an equation cache (DORVEL_EQUATION_BENCH_CACHE
// names its folder, say a project's cache/mathtype after a thesis build): the
// larger part of a warm pass; entries per second as the items.
void BM_CacheEntryRead(benchmark::State& state) {
    const char* dir = std::getenv("DORVEL_EQUATION_BENCH_CACHE");
    if (dir == nullptr) {
        state.SkipWithError("DORVEL_EQUATION_BENCH_CACHE is not set");
        return;
    }
    std::vector<fs::path> entries;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.path().extension() == ".entry") entries.push_back(item.path());
    std::sort(entries.begin(), entries.end());
    if (entries.empty()) {
        state.SkipWithError("no cache entries there");
        return;
    }
    for (auto _ : state) {
        for (const fs::path& entry : entries) {
            auto artifacts = docx::equations::read_cache_entry(entry);
            if (!artifacts) state.SkipWithError("an entry does not read back");
            benchmark::DoNotOptimize(artifacts);
        }
    }
    state.counters["entries"] = static_cast<double>(entries.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_CacheEntryRead)->Unit(benchmark::kMillisecond);

// The warm pass on the marked DOCX as a build runs it: the finished package
// and its document's tree handed over in memory (read, parsed and stored as
// the finishing passes store them, untimed), the output written. Arg:
// threads.
void BM_EquationPassInMemory(benchmark::State& state) {
    const char* marked = std::getenv("DORVEL_EQUATION_BENCH_DOCX");
    if (marked == nullptr) {
        state.SkipWithError("DORVEL_EQUATION_BENCH_DOCX is not set");
        return;
    }
    Setup setup(marked);
    setup.options.threads = static_cast<unsigned>(state.range(0));
    if (!setup.run()) state.SkipWithError("the pass failed");  // fills the cache
    const fs::path root = fs::path(DORVEL_SOURCE_DIR) / "resources";
    for (auto _ : state) {
        state.PauseTiming();
        auto package = docx::read_docx_package(setup.input);
        std::optional<docx::XmlNode> document;
        // As the finishing passes leave the two parts they edit: the styles
        // stored, the document's tree handed over and its part left empty.
        for (const char* name : {"word/styles.xml", "word/document.xml"}) {
            if (!package) break;
            auto tree = docx::parse_docx_part(*package, name);
            if (!tree) break;
            if (std::string_view(name) == "word/styles.xml") {
                docx::replace_docx_part(*package, name, *tree);
            } else {
                document = docx::hand_over_docx_part(*package, name, std::move(*tree));
            }
        }
        state.ResumeTiming();
        if (!package || !document) {
            state.SkipWithError("cannot read the marked DOCX");
            break;
        }
        const core::RuntimeResources resources{root, root / "pandoc", {}};
        auto stats = docx::equations::convert_docx_equations(
            {.source = docx::equations::FinishedPackage{std::move(*package), std::move(document)},
             .output_docx = setup.output,
             .resources = resources,
             .settings = setup.settings,
             .cache_dir = *core::project_state_dir(dorvel::platform::Environment::of_process(), setup.dir / "project") /
                          docx::equations::kCacheDirectory},
            setup.options);
        if (!stats || stats->retained != 0) state.SkipWithError("the pass failed");
    }
}
BENCHMARK(BM_EquationPassInMemory)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
