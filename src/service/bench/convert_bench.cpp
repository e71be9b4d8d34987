// Conversions of the service with the real Pandoc worker: the bundled
// template project cold (a new service state and its first conversion),
// warm after a one-word edit, and unchanged (an HTML cache hit); and the
// thesis-sized project of shared/bench/make-thesis.py warm after a one-word
// edit. Run from the build directory; each case runs a few iterations only.
//   bench/dorvel_service_bench --benchmark_filter=Template
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "dorvel/core/json.hpp"
#include "dorvel/service/convert_request.hpp"
#include "dorvel/service/service_state.hpp"

namespace {

namespace fs = std::filesystem;
using dorvel::core::MetadataValue;
using dorvel::service::ServerConfig;
using dorvel::service::ServiceState;

const fs::path kResources = fs::path(DORVEL_SOURCE_DIR) / "resources";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A project copied from the template (optionally grown by make-thesis.py)
// under a private per-user home.
struct BenchProject {
    fs::path root;
    fs::path project;
    std::string text;

    explicit BenchProject(bool thesis) {
        std::string pattern = (fs::temp_directory_path() / "dorvel-service-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        project = root / "project";
        ::setenv("DORVEL_HOME", (root / "home").c_str(), 1);
        fs::copy(kResources / "template", project, fs::copy_options::recursive);
        if (thesis) {
            // The generator of the shared benchmark projects, beside the checkout
            // unless DORVEL_THESIS_GENERATOR names it.
            const char* named = std::getenv("DORVEL_THESIS_GENERATOR");
            const fs::path generator =
                named ? fs::path(named) : fs::path(DORVEL_SOURCE_DIR) / "../../shared/bench/make-thesis.py";
            const std::string command = "python3 '" + generator.string() + "' '" + project.string() + "'";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        text = read_text(project / "manuscript.md");
    }
    ~BenchProject() { fs::remove_all(root); }

    ServerConfig config() const {
        ServerConfig c;
        c.runtime_version = std::string(dorvel::service::kServiceRuntimeVersion);
        c.source_text_protocol = dorvel::service::kSourceTextProtocol;
        c.project_dir = project;
        c.pandoc_args = {"--defaults=" + (kResources / "pandoc/pandoc-html.yml").string()};
        c.metadata_sources = dorvel::service::MetadataSources{};
        c.resource_root = kResources;
        return c;
    }
};

MetadataValue request_with_text(const std::string& text) {
    MetadataValue request = MetadataValue::object();
    request.as_object()->insert("text", MetadataValue(text));
    return request;
}

// A service of the project, run with this process's environment and clock.
dorvel::Result<ServiceState> start_service(const BenchProject& p) {
    return dorvel::service::prepare_service_worker(
        p.config(),
        {.engine = {.env = dorvel::platform::Environment::of_process()}, .now = dorvel::platform::unix_time_now});
}

void convert_or_abort(ServiceState& state, const MetadataValue& request, benchmark::State& bench) {
    auto converted = dorvel::service::handle_convert_request(state, request);
    if (!converted) bench.SkipWithError(converted.error().display().c_str());
}

void BM_TemplateCold(benchmark::State& bench) {
    BenchProject p(false);
    for (auto _ : bench) {
        auto state = start_service(p);
        if (!state) {
            bench.SkipWithError(state.error().display().c_str());
            break;
        }
        convert_or_abort(*state, MetadataValue::object(), bench);
    }
}
BENCHMARK(BM_TemplateCold)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One warm service; each iteration changes one word of the text.
void warm_edits(benchmark::State& bench, bool thesis) {
    BenchProject p(thesis);
    auto state = start_service(p);
    if (!state) {
        bench.SkipWithError(state.error().display().c_str());
        return;
    }
    convert_or_abort(*state, MetadataValue::object(), bench);
    int n = 0;
    for (auto _ : bench) {
        std::string text = p.text;
        text += "\nEdit number " + std::to_string(++n) + ".\n";
        convert_or_abort(*state, request_with_text(text), bench);
    }
}

void BM_TemplateWarmOneWordEdit(benchmark::State& bench) { warm_edits(bench, false); }
BENCHMARK(BM_TemplateWarmOneWordEdit)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemplateUnchanged(benchmark::State& bench) {
    BenchProject p(false);
    auto state = start_service(p);
    if (!state) {
        bench.SkipWithError(state.error().display().c_str());
        return;
    }
    convert_or_abort(*state, MetadataValue::object(), bench);
    for (auto _ : bench) convert_or_abort(*state, MetadataValue::object(), bench);
}
BENCHMARK(BM_TemplateUnchanged)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThesisWarmOneWordEdit(benchmark::State& bench) { warm_edits(bench, true); }
BENCHMARK(BM_ThesisWarmOneWordEdit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
