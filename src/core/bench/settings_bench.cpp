// Hot paths of a build's start: loading a large style file and a manuscript's
// front matter, and writing and reading the metadata they produce.
#include <benchmark/benchmark.h>

#include <string>

#include "dorvel/core/docx_styles.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/core/yaml.hpp"

namespace {

using namespace dorvel::core;

// A style file of 2,000 lines: settings, margins, and Word style entries that
// share a base through an anchor and merge keys.
std::string style_text() {
    std::string s =
        "mathtype: true\nmathtypeConversionMethod: native\ndocx-show-line-numbers: continuous\n"
        "docxPageMargins: {top: 2.54cm, bottom: 2.54cm, inside: 3.17cm, outside: 3.17cm}\n"
        "pandocMetadata:\n  lang: en-US\n  link-citations: true\n"
        "docxStyle:\n  Normal: &base\n    fontSize: 小四\n    fontFamily: {western: Times New Roman, chinese: SimSun}\n"
        "    lineSpacing: 1.5\n";
    int lines = 10;
    for (int i = 0; lines < 2000; ++i) {
        s += "  Style " + std::to_string(i) + ":\n    <<: *base\n    bold: " + (i % 2 ? "true" : "false") +
             "\n    color: '#1A2B3C'\n    paragraphSpacing: {before: 6pt, after: 0}\n"
             "    indentation: {left: 0.5cm, hanging: 12pt}\n";
        lines += 6;
    }
    return s;
}

// About 50 KB of front matter: title, many authors with affiliations, an
// abstract in a block scalar, keywords and nested crossref settings.
std::string front_matter_text() {
    std::string s = "title: \"A study of things: with a colon\"\nauthor:\n";
    for (int i = 0; i < 150; ++i) {
        s += "  - name: Author Number " + std::to_string(i) + "\n    affiliation: [" + std::to_string(i % 7) + ", " +
             std::to_string(i % 5) + "]\n    email: author" + std::to_string(i) +
             "@example.org\n    corresponding: " + (i == 0 ? "true" : "false") + "\n";
    }
    s += "abstract: |\n";
    while (s.size() < 45000) s += "  Lorem ipsum dolor sit amet, consectetur adipiscing elit, 研究结果表明 1.5 倍。\n";
    s += "keywords: [alpha, beta, gamma, delta]\nfigPrefix: [Fig., Figs.]\nsubfigGrid: true\n";
    while (s.size() < 50 * 1024) s += "extra" + std::to_string(s.size()) + ": {x: 1, y: 2.5, z: ~}\n";
    return s;
}

const std::string& style() {
    static const std::string s = style_text();
    return s;
}
const std::string& front_matter() {
    static const std::string s = front_matter_text();
    return s;
}

void BM_ParseStyleFile2000Lines(benchmark::State& state) {
    const WarningSink quiet = [](const std::string&) {};
    for (auto _ : state) {
        auto r = parse_settings_text(style(), "/project/style.yml", {.warn = quiet});
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * style().size()));
}
BENCHMARK(BM_ParseStyleFile2000Lines)->Unit(benchmark::kMicrosecond);

void BM_DocxStyleRecords(benchmark::State& state) {
    auto settings = parse_settings_text(style(), "/project/style.yml", {.warn = [](const std::string&) {}});
    for (auto _ : state) {
        auto r = parse_docx_styles(settings->values);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DocxStyleRecords)->Unit(benchmark::kMicrosecond);

void BM_LoadFrontMatter50KB(benchmark::State& state) {
    for (auto _ : state) {
        auto r = load_yaml_metadata(front_matter());
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * front_matter().size()));
}
BENCHMARK(BM_LoadFrontMatter50KB)->Unit(benchmark::kMicrosecond);

void BM_WriteMetadataYaml(benchmark::State& state) {
    auto value = load_yaml_metadata(front_matter());
    for (auto _ : state) benchmark::DoNotOptimize(write_yaml_metadata(*value));
}
BENCHMARK(BM_WriteMetadataYaml)->Unit(benchmark::kMicrosecond);

void BM_JsonRoundTrip(benchmark::State& state) {
    std::string json = write_json(*load_yaml_metadata(front_matter()));
    for (auto _ : state) {
        auto v = read_json(json);
        benchmark::DoNotOptimize(write_json(*v));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JsonRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
