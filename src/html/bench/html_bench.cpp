// The HTML side of every conversion: post-processing a page of the size
// Pandoc writes for a long manuscript, the hostile pages the tree must parse
// in linear time (one tag with very many attributes, a flood of "<"), and
// the page style sheet written from the shipped reference document.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/html/html_node.hpp"
#include "dorvel/html/postprocess.hpp"
#include "dorvel/html/style_sheet.hpp"

namespace dorvel::html {
namespace {

const core::WarningSink ignore = [](const std::string&) {};

// A page like Pandoc's for a manuscript: sections of paragraphs with
// emphasis, links and inline math, a figure and a table each.
std::string pandoc_like_page(int sections) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n<title>T</title>\n"
        "</head>\n<body>\n<header id=\"title-block-header\">\n<h1 class=\"title\">T</h1>\n</header>\n";
    for (int s = 0; s < sections; ++s) {
        const std::string n = std::to_string(s);
        page += "<section id=\"s" + n + "\" class=\"level1\">\n<h1 data-number=\"" + n + "\">Section " + n + "</h1>\n";
        for (int p = 0; p < 8; ++p) {
            page +=
                "<p>The model of <em>this</em> section fits the data &amp; the bound "
                "<math display=\"inline\"><mi>x</mi><mo>=</mo><mn>2</mn></math> of "
                "<a href=\"#ref-" +
                n + "\">[" + n + "]</a>, as the proof shows.</p>\n";
        }
        page += "<figure id=\"fig-" + n + "\">\n<img src=\"figures/f" + n +
                ".png\" style=\"width:80%\" />\n"
                "<figcaption>Figure " +
                n +
                "</figcaption>\n</figure>\n"
                "<table data-cell_margin=\"0.10cm\">\n<caption>Table " +
                n +
                "</caption>\n<thead>\n<tr><th>a</th>"
                "<th>b</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>\n</section>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

void BM_PostprocessPage(benchmark::State& state) {
    const std::string page = pandoc_like_page(static_cast<int>(state.range(0)));
    const core::MetadataValue metadata = core::MetadataValue::object();
    for (auto _ : state) benchmark::DoNotOptimize(postprocess_html(page, metadata, false, ignore));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PostprocessPage)->Arg(10)->Arg(400)->Unit(benchmark::kMillisecond);

// One tag with this many attributes, half of them repeating an earlier name.
void BM_ManyAttributes(benchmark::State& state) {
    std::string tag = "<p";
    for (std::int64_t i = 0; i < state.range(0); ++i) tag += " a" + std::to_string(i / 2) + "=v";
    tag += ">x</p>";
    for (auto _ : state) benchmark::DoNotOptimize(parse_html(tag));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}
BENCHMARK(BM_ManyAttributes)->Arg(80000)->Arg(400000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// 20 MB of "<", parsed as the post-processing parses it.
void BM_LessThanFlood(benchmark::State& state) {
    const std::string flood(static_cast<std::size_t>(state.range(0)), '<');
    const core::MetadataValue metadata = core::MetadataValue::object();
    for (auto _ : state) benchmark::DoNotOptimize(postprocess_html(flood, metadata, false, ignore));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * flood.size()));
}
BENCHMARK(BM_LessThanFlood)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

// 20 MB of tiny elements: the node size bounds the memory.
void BM_TinyElements(benchmark::State& state) {
    std::string page;
    while (page.size() < static_cast<std::size_t>(state.range(0))) page += "<b>x</b>";
    const core::MetadataValue metadata = core::MetadataValue::object();
    for (auto _ : state) benchmark::DoNotOptimize(postprocess_html(page, metadata, false, ignore));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TinyElements)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

void BM_ReferenceStyleSheet(benchmark::State& state) {
    const std::filesystem::path styles =
        std::filesystem::path(DORVEL_SOURCE_DIR) / "resources/pandoc/manuscript-template/reference-doc/word/styles.xml";
    const core::StyleSettings settings;
    for (auto _ : state) {
        auto sheet = reference_docx_css(styles, settings);
        if (!sheet.ok()) state.SkipWithError("the shipped styles did not give a sheet");
        benchmark::DoNotOptimize(sheet);
    }
}
BENCHMARK(BM_ReferenceStyleSheet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorvel::html
