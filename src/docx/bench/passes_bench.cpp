// The finishing passes that walk the whole body, on a long manuscript with
// the filters' markers: table and equation marker paragraphs (removed in one
// compaction), heading records with bookmarks, and the final check's
// patterns over every paragraph. Scale 2 doubles the body, so the timings
// show whether the work grows linearly.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dorvel/docx/passes.hpp"
#include "raw_docx.hpp"

namespace {

using namespace dorvel::docx;

const std::string kHidden = "<w:rPr><w:vanish/><w:specVanish/></w:rPr>";

void append_marker(std::string& out, std::string_view prefix, std::string_view json) {
    out += "<w:p><w:pPr>" + kHidden + "</w:pPr><w:r>" + kHidden + R"(<w:t xml:space="preserve">)";
    out += prefix;
    out += json;
    out += "</w:t></w:r></w:p>";
}

// 4,000 body paragraphs per scale; each of the 100 tables per scale has a
// settings marker, every equation and every tenth paragraph an equation
// marker, and every heading a native heading record.
XmlNode marked_manuscript(int scale) {
    std::string doc = std::string("<w:document ") + bench::kNamespaces + "><w:body>";
    const int paragraphs = 4000 * scale;
    for (int n = 0; n < paragraphs; ++n) {
        if (n % 40 == 0) {
            const int level = 1 + (n / 40) % 3;
            doc += R"(<w:p><w:pPr><w:pStyle w:val="Heading)" + std::to_string(level) + R"("/></w:pPr>)";
            doc += R"(<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space="preserve">VQD_NATIVE_HEADING:{"level":)" +
                   std::to_string(level) + R"(,"number":"1","start":1,"pattern":")" +
                   (level == 1   ? "%1"
                    : level == 2 ? "%1.%2"
                                 : "%1.%2.%3") +
                   R"(","suffix":"space","depth":6}</w:t></w:r>)";
            doc += R"(<w:bookmarkStart w:id=")" + std::to_string(1000000 + n) + R"(" w:name="h)" + std::to_string(n) +
                   R"("/>)";
            bench::append_run(doc, "Section title");
            doc += R"(<w:bookmarkEnd w:id=")" + std::to_string(1000000 + n) + R"("/></w:p>)";
        }
        if (n % 10 == 5) append_marker(doc, "VQD_EQUATION_METADATA:", R"({"revision":"true"})");
        bench::append_paragraph(doc, n);
        if (n % 40 == 20) {
            append_marker(
                doc, "VQD_TABLE_METADATA:",
                R"({"index":1,"id":"tbl:x","caption":"C","attributes":{"cell_margin":"0.1cm","row_height":"0.5cm","revision_rows":"2,3"}})");
            bench::append_table(doc, n / 40 + 1);
        }
        if (n % 40 == 30) {
            append_marker(doc, "VQD_EQUATION_METADATA:", R"({"revision":"true"})");
            bench::append_equation(doc, n / 40 + 1);
        }
    }
    doc += R"(<w:sectPr><w:pgSz w:w="11906"/></w:sectPr></w:body></w:document>)";
    return *parse_xml_part(doc);
}

const XmlNode& manuscript(int scale) {
    static const XmlNode one = marked_manuscript(1);
    static const XmlNode two = marked_manuscript(2);
    return scale == 1 ? one : two;
}

void BM_TableAndEquationMarkers(benchmark::State& state) {
    const XmlNode& source = manuscript(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode document = source;
        state.ResumeTiming();
        apply_equation_metadata(document);
        apply_table_metadata(document.children, [](const std::string&) {});
        benchmark::DoNotOptimize(document.children.size());
        // Freeing the copy is not the pass's work.
        state.PauseTiming();
        document = XmlNode();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TableAndEquationMarkers)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_NativeHeadingNumbering(benchmark::State& state) {
    const XmlNode& source = manuscript(static_cast<int>(state.range(0)));
    DocxPackage package = bench::raw_manuscript(1);
    std::string styles_xml = *package.find("word/styles.xml");
    // The reference document defines all nine heading styles.
    std::string extra;
    for (int i = 7; i <= 9; ++i) {
        extra += R"(<w:style w:type="paragraph" w:styleId="Heading)" + std::to_string(i) +
                 R"("><w:name w:val="heading )" + std::to_string(i) + R"("/></w:style>)";
    }
    styles_xml.insert(styles_xml.rfind("</w:styles>"), extra);
    const XmlNode styles = *parse_xml_part(styles_xml);
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode document = source;
        XmlNode styles_copy = styles;
        DocxPackage package_copy = package;
        state.ResumeTiming();
        auto status = apply_native_heading_numbering(package_copy, document, styles_copy.children, 1);
        if (!status.ok()) state.SkipWithError(status.error().display().c_str());
        state.PauseTiming();
        document = XmlNode();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NativeHeadingNumbering)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_UnrenderedSyntaxCheck(benchmark::State& state) {
    const DocxPackage package = bench::raw_manuscript(4000 * static_cast<int>(state.range(0)));
    const XmlNode document = *parse_xml_part(*package.find("word/document.xml"));
    for (auto _ : state) {
        auto status = check_unrendered_pandoc_syntax(package, document);
        if (!status.ok()) state.SkipWithError(status.error().display().c_str());
    }
}
BENCHMARK(BM_UnrenderedSyntaxCheck)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
