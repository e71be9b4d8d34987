// The in-process parts of a reply build on thesis-sized input: margin
// matching of a 200-page extraction, 50 placeholders searched in its lines,
// and the reference, citation and cleaning passes of a long letter.
#include "dorvel/core/json.hpp"
#include "dorvel/reply/line_placeholders.hpp"
#include "dorvel/reply/margin_lines.hpp"
#include "dorvel/reply/normalize.hpp"
#include "dorvel/reply/references.hpp"

#include <benchmark/benchmark.h>

namespace dorvel::reply {
namespace {

// 200 pages of 45 numbered lines each, as __pdf_extract prints them.
const core::MetadataValue& thesis_extraction() {
    // Built on the first call and kept, so later calls only hand back the reference.
    static const core::MetadataValue value = [] {
        std::string json = R"({"metadata":{"Producer":"LibreOffice 7.4"},"pages":[)";
        // Runs on across the pages instead of starting again on each, so the last line is number
        // 9000.
        int number = 0;
        for (int page = 0; page < 200; ++page) {
            json += page ? ",{" : "{";
            json += R"("layout":{"lines":[)";
            for (int line = 0; line < 45; ++line) {
                ++number;
                // Lines stand 15 units apart, from 70 on the first to 730 on the last, and each
                // page starts again at the top.
                const double y = 70.0 + 15.0 * line;
                json += (line ? "," : "");
                // The margin number is an entry of its own, in a narrow box left of the text (60
                // to 66 against 90 to 500). It shares the top edge of its line but is one unit
                // less high, so the two boxes agree in position without being equal.
                json += R"({"text":")" + std::to_string(number) + R"(","bbox":[60.0,)" + std::to_string(y) + ",66.0," +
                        std::to_string(y + 10) + "]},";
                // The number is repeated inside the text, which makes each line unique and lets a
                // placeholder pattern pick out exactly one.
                json += R"({"text":"the model data network line )" + std::to_string(number) +
                        R"( of the training loss and gradient","bbox":[90.0,)" + std::to_string(y) + ",500.0," +
                        std::to_string(y + 11) + "]}";
            }
            json += R"(]},"text":""})";
        }
        return *core::read_json(json + "]}");
    }();
    return value;
}

void BM_MatchMarginNumbers(benchmark::State& state) {
    // DoNotOptimize keeps the compiler from dropping a result that nothing reads.
    for (auto _ : state) benchmark::DoNotOptimize(match_pdf_line_numbers(thesis_extraction()));
}
BENCHMARK(BM_MatchMarginNumbers)->Unit(benchmark::kMillisecond);

void BM_FiftyPlaceholders(benchmark::State& state) {
    // Matching and indexing happen before the loop, so only the search for the patterns is timed.
    const LineSearchIndex index = build_line_search_index(match_pdf_line_numbers(thesis_extraction()));
    std::vector<std::string> patterns;
    for (int i = 1; i <= 50; ++i) patterns.push_back("network line " + std::to_string(i * 170) + " of");
    for (auto _ : state) {
        benchmark::DoNotOptimize(resolve_line_patterns(patterns, index, [](const std::string&) {}));
    }
}
BENCHMARK(BM_FiftyPlaceholders)->Unit(benchmark::kMillisecond);

// Each of the 400 blocks holds a section and an equation reference, a citation of two keys, a line
// placeholder and a labelled equation inside a styled div. Section numbers wrap at 80 and citation
// keys at 300, so those repeat, while the equation labels stay unique, as labels must.
std::string long_letter() {
    std::string letter;
    for (int i = 0; i < 400; ++i) {
        letter += "::: {custom-style=\"Reply to Reviewers\"}\nWe revised @sec:s" + std::to_string(i % 80) +
                  " and [@eq:e" + std::to_string(i) + "] as [@ref" + std::to_string(i % 300) + "; @ref" +
                  std::to_string((i + 7) % 300) + "] say (Line `line " + std::to_string(i) + "`).\n\n$$ x_" +
                  std::to_string(i) + " $$ {#eq:e" + std::to_string(i) + "}\n:::\n\n";
    }
    return letter;
}

void BM_RewriteLongLetter(benchmark::State& state) {
    const std::string letter = long_letter();
    ReferenceAnswer references;
    CitationAnswers citations;
    // These loops cover every identifier that long_letter() writes, with the same bounds of 400,
    // 80 and 300; a change there needs the same change here. Only the answers for single keys are
    // filled in, and those for clusters and in-text forms stay empty.
    for (int i = 0; i < 400; ++i) references["eq:e" + std::to_string(i)] = "Equation " + std::to_string(i + 1);
    for (int i = 0; i < 80; ++i) references["sec:s" + std::to_string(i)] = "Section " + std::to_string(i + 1);
    for (int i = 0; i < 300; ++i) citations.keys["ref" + std::to_string(i)] = "[" + std::to_string(i + 1) + "]";
    const auto settings = core::default_settings().values;
    for (auto _ : state) {
        // The callback discards its messages, so no output is timed.
        benchmark::DoNotOptimize(
            apply_reply_answers(letter, references, citations, settings, true, [](const std::string&) {}));
    }
}
BENCHMARK(BM_RewriteLongLetter)->Unit(benchmark::kMillisecond);

void BM_NormalizeLongLetter(benchmark::State& state) {
    // The letter goes in as written, with its references and citations still unresolved.
    const std::string letter = long_letter();
    for (auto _ : state) benchmark::DoNotOptimize(normalize_reply_markdown(letter));
}
BENCHMARK(BM_NormalizeLongLetter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvel::reply
