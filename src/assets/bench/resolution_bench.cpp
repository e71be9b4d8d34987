// Resolution of a project of the size of the bundled template: the warm
// case (an unchanged project answered from the snapshot), a one-file edit,
// and a cold resolution with an empty file cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using dorvel::assets::AssetResolver;
using dorvel::core::MetadataValue;

struct BenchProject {
    fs::path root = fs::temp_directory_path() / "dorvel-assets-bench";
    fs::path project = root / "project";
    fs::path resources = fs::path(DORVEL_SOURCE_DIR) / "resources";
    MetadataValue metadata;
    std::string text;
    std::vector<fs::path> styles;

    BenchProject() {
        fs::remove_all(root);
        fs::create_directories(project / "images");
        for (int i = 0; i < 20; ++i) {
            write("images/fig" + std::to_string(i) + ".png", std::string(20000 + i, 'p'));
            text += "Paragraph " + std::to_string(i) + " cites [@a" + std::to_string(i) + "].\n\n![Figure](images/fig" +
                    std::to_string(i) + ".png){#fig:f" + std::to_string(i) + "}\n\n";
        }
        write("references.bib", std::string(50000, 'b'));
        styles = {project / "style.yml"};
        write("style.yml", "docxFontSize: 12\n");
        metadata =
            *dorvel::core::read_json(R"({"title":"Bench","bibliography":"references.bib","csl":")" +
                                     (resources / "pandoc/csl/elsevier-vancouver.csl").string() + R"(","lang":"en"})");
    }
    ~BenchProject() { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& bytes) const {
        std::ofstream(project / relative, std::ios::binary) << bytes;
    }
    AssetResolver resolver() const {
        return dorvel::assets::new_asset_resolver(project, {project},
                                                  {"--defaults=" + (resources / "pandoc/pandoc-html.yml").string()},
                                                  {.remote_dir = root / "remote",
                                                   .env = dorvel::platform::Environment::of_process(),
                                                   .warn = [](const std::string&) {},
                                                   .now = dorvel::platform::unix_time_now});
    }
};

void BM_ResolveWarm(benchmark::State& state) {
    BenchProject p;
    AssetResolver r = p.resolver();
    (void)dorvel::assets::resolve_html_assets(r, p.metadata, p.project / "manuscript.md", p.text, p.styles);
    for (auto _ : state) {
        auto digest = dorvel::assets::resolve_html_assets(r, p.metadata, p.project / "manuscript.md", p.text, p.styles);
        benchmark::DoNotOptimize(digest);
    }
    state.counters["files"] = static_cast<double>(r.resources.size());
}
BENCHMARK(BM_ResolveWarm)->Unit(benchmark::kMicrosecond);

void BM_ResolveAfterOneFileEdit(benchmark::State& state) {
    BenchProject p;
    AssetResolver r = p.resolver();
    (void)dorvel::assets::resolve_html_assets(r, p.metadata, p.project / "manuscript.md", p.text, p.styles);
    int n = 0;
    for (auto _ : state) {
        p.write("images/fig3.png", std::string(20003, 'p') + std::to_string(n++));
        auto digest = dorvel::assets::resolve_html_assets(r, p.metadata, p.project / "manuscript.md", p.text, p.styles);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_ResolveAfterOneFileEdit)->Unit(benchmark::kMicrosecond);

void BM_ResolveCold(benchmark::State& state) {
    BenchProject p;
    for (auto _ : state) {
        AssetResolver r = p.resolver();
        auto digest = dorvel::assets::resolve_html_assets(r, p.metadata, p.project / "manuscript.md", p.text, p.styles);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_ResolveCold)->Unit(benchmark::kMicrosecond);

}  // namespace
