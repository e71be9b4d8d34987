// `dorvel build-reply` as a user runs it: the sample project's letter with
// the manuscript's numbers, citations and line numbers (checked against the
// line-numbered PDF itself), the Chinese sample, Word and PDF line sources
// printed by LibreOffice, the line-source cache, the refusals made before any
// work, and what the letter's engine run receives.
#include "dorvel/docx/package.hpp"
#include "dorvel/platform/system.hpp"
#include "sandbox.hpp"
#include "stand_in_engine.hpp"
#include "template_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

#define REQUIRE_LIBREOFFICE() \
    if (!platform::find_on_path("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed"

constexpr const char* kLineMessage = "[LINE] Converting DOCX line source to PDF: ";

// The PDFs of the project's line-source cache.
std::vector<fs::path> cached_pdfs(const Sandbox& box) {
    std::vector<fs::path> pdfs;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(box.home() / "projects", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->path().extension() == ".pdf" && it->path().parent_path().filename() == "pdf") pdfs.push_back(it->path());
    }
    return pdfs;
}

// The number that `pdftotext -layout` shows at the start of the line holding
// `phrase`: what a reader of the PDF sees beside that passage.
std::string printed_line_number(const fs::path& pdf, const std::string& phrase) {
    auto text = run_program({"pdftotext", "-layout", pdf.string(), "-"}, pdf.parent_path());
    for (const std::string& line : lines_of(text.out)) {
        if (line.find(phrase) == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^\s*(\d+)\s)"))) return m[1];
    }
    ADD_FAILURE() << "no numbered line holds " << phrase;
    return "?";
}

std::string document_xml(const fs::path& docx) {
    auto package = docx::read_docx_package(docx);
    EXPECT_TRUE(package.ok());
    const std::string* part = package.ok() ? package->find("word/document.xml") : nullptr;
    return part ? *part : std::string();
}

// A DOCX whose section numbers every line, one paragraph per text.
void write_numbered_docx(const fs::path& path, const std::vector<std::string>& paragraphs) {
    docx::DocxPackage package;
    package.insert("[Content_Types].xml",
                   R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                   R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                   R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
                   R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    package.insert("_rels/.rels",
                   R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    std::string body;
    for (const auto& text : paragraphs) body += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    package.insert("word/document.xml",
                   R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                       body +
                       R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)"
                       R"(<w:lnNumType w:countBy="1" w:restart="continuous"/></w:sectPr></w:body></w:document>)");
    ASSERT_TRUE(docx::write_docx_zip(package, path).ok());
}

TEST(ReplyLetter, SampleProjectWithTheManuscriptsNumbers) {
    DORVEL_REQUIRE_ENGINE();
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    make_project(box);
    const std::string dir = box.dir().string();

    auto docx = box.run({"build-reply", "reply_to_reviewers.md"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
    EXPECT_EQ(without_progress(docx.out), "[OK] Reply DOCX created: " + dir + "/output/docx/reply_to_reviewers.docx\n");
    EXPECT_THAT(docx.err, HasSubstr(kLineMessage));
    const auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    const std::string rule = printed_line_number(pdfs[0], "follow the update rule");
    const std::string results = printed_line_number(pdfs[0], "Results of the compared methods");
    const std::string panels = printed_line_number(pdfs[0], "two data sets");

    const std::string xml = document_xml(box.dir() / "output/docx/reply_to_reviewers.docx");
    for (const std::string& expected : std::vector<std::string>{"Section 2.1", "(Line " + rule + ")", "Table 1", "(Line " + results + ")",
                                        "Section 4", "Figure 1", "Figure 2 (a)", "(Line " + panels + ")", "[4]",
                                        // the labelled equation, numbered on the right tab stop
                                        std::string("<w:tab/></w:r><w:r><w:t xml:space=\"preserve\">(2)</w:t>")}) {
        EXPECT_NE(xml.find(expected), std::string::npos) << expected;
    }
    for (const char* unexpected : {"@sec:", "@tbl:", "(Line `", "{#eq:", "</w:pPr><w:pPr>"}) {
        EXPECT_EQ(xml.find(unexpected), std::string::npos) << unexpected;
    }

    // The plain-text letter, with the PDF from the cache.
    auto text = box.run({"build-reply", "reply_to_reviewers.md", "-o", "answer.txt"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(without_progress(text.out), "[OK] Reply TXT created: " + dir + "/answer.txt\n");
    EXPECT_THAT(text.err, Not(HasSubstr(kLineMessage)));
    const std::string letter = box.read("answer.txt");
    EXPECT_THAT(letter, AllOf(HasSubstr("update rule in Section 2.1 (Line " + rule + ") and"),
                              HasSubstr("(Line " + results + "), and Section 4 discusses"),
                              HasSubstr("Figure 2 (a) and Figure 2 (b) (Line " + panels + ")."),
                              HasSubstr("as proposed in [4].")));
    EXPECT_THAT(letter, Not(HasSubstr("custom-style=\"Reply to Reviewers\"")));
    EXPECT_THAT(letter, Not(HasSubstr("{#eq:update}")));

    // A changed manuscript is printed again and its lines move.
    std::string manuscript = box.read("manuscript.md");
    const std::string heading = "# Introduction {#sec:introduction}\n";
    manuscript.replace(manuscript.find(heading), heading.size(),
                       heading + "\nA new opening paragraph.\n\nAnd a second one.\n");
    box.write("manuscript.md", manuscript);
    auto changed = box.run({"build-reply", "reply_to_reviewers.md", "-o", "answer.txt"},
                           {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_THAT(changed.err, HasSubstr(kLineMessage));
    ASSERT_EQ(cached_pdfs(box).size(), 2u);
    const std::string moved = std::to_string(std::stoi(rule) + 2);
    EXPECT_THAT(box.read("answer.txt"), HasSubstr("(Line " + moved + ")"));
}

TEST(ReplyLetter, ChineseSampleProject) {
    DORVEL_REQUIRE_ENGINE();
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    ASSERT_EQ(box.run({"init", ".", "--lang", "zh-cn"}).exit_code, 0);
    auto r = box.run({"build-reply", "reply_to_reviewers.md", "-o", "回复.txt"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    const std::string letter = box.read("回复.txt");
    EXPECT_THAT(letter, AllOf(HasSubstr("补充参数更新规则(Line " + printed_line_number(pdfs[0], "参数按") + ")"),
                              HasSubstr("(Line " + printed_line_number(pdfs[0], "各方法的结果") + ")"),
                              HasSubstr("(Line " + printed_line_number(pdfs[0], "两个数据集上的准确率") + ")")));
    EXPECT_THAT(letter, Not(HasSubstr("@tbl:")));
}

TEST(ReplyLetter, WordAndPdfLineSources) {
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    write_numbered_docx(box.dir() / "lines.docx", {"The first paragraph opens the text.",
                                                   "The second paragraph says hello.", "第三段说明实验设置。",
                                                   "The fourth paragraph says hello again.", "End."});
    // Nothing to ask the manuscript, which does not exist.
    box.write("letters/reply.md",
              "See (Line `second paragraph`), (Line `实验设置`) and (Line `FOURTH`).\n"
              "Twice (Line `says hello`), nowhere (Line `absent`), broken (Line `[`).\n");
    const std::vector<std::string> word = {"build-reply", "letters/reply.md", "--manuscript-line-source", "lines.docx",
                                           "-o", "letters/answer.txt"};
    auto first = box.run(word, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(box.read("letters/answer.txt"),
              "See (Line 2), (Line 3) and (Line 4).\n"
              "Twice (Line `says hello`), nowhere (Line `absent`), broken (Line `[`).\n");
    EXPECT_THAT(first.err, AllOf(HasSubstr(kLineMessage + box.dir().string() + "/lines.docx\n"),
                                 HasSubstr("[WARN] Regex `says hello` matched 2 PDF locations; leaving placeholder "
                                           "unchanged\n"),
                                 HasSubstr("[WARN] Regex `absent` matched 0 PDF locations; leaving placeholder unchanged\n"),
                                 HasSubstr("[WARN] Invalid regex in reply line placeholder: `[` (")));

    auto again = box.run(word, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_THAT(again.err, Not(HasSubstr(kLineMessage)));

    // The same lines from the PDF LibreOffice prints of the document.
    const auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    fs::copy_file(pdfs[0], box.dir() / "lines.PDF");
    auto pdf = box.run({"build-reply", "letters/reply.md", "--manuscript-line-source", "lines.PDF", "-o",
                        "letters/answer.txt"});
    ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
    EXPECT_THAT(box.read("letters/answer.txt"), HasSubstr("See (Line 2), (Line 3) and (Line 4).\n"));
}

TEST(ReplyCommand, RefusedBeforeAnyWork) {
    Sandbox box;
    box.write("reply.md", "Answer @sec:intro.\n");
    box.write("plain.md", "See (Line `x`).\n");
    box.write("reply.txt", "A letter kept as text.\n");
    box.write("outdir.docx/keep", "");
    box.write("paper.doc", "");
    const std::string dir = box.dir().string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {"markdown_suffix", {"reply.md", "-o", "answer.md"}, "Unsupported reply output suffix `md`; use .docx or .txt"},
        {"no_suffix", {"reply.md", "-o", "answer"}, "Unsupported reply output suffix ``; use .docx or .txt"},
        {"missing_reply", {"nope.md"}, "Reply markdown file not found: " + dir + "/nope.md"},
        {"reply_is_directory", {"outdir.docx"}, "Reply markdown path is not a file: " + dir + "/outdir.docx"},
        {"output_is_directory", {"reply.md", "-o", "outdir.docx"},
         "Output path is a directory and cannot be overwritten: " + dir + "/outdir.docx"},
        {"output_is_the_letter", {"reply.txt", "-o", "reply.txt"},
         "The reply output would overwrite an input of the build: " + dir + "/reply.txt"},
        {"output_is_the_line_source", {"reply.md", "--manuscript-line-source", "reply.txt", "-o", dir + "/reply.txt"},
         "The reply output would overwrite an input of the build: " + dir + "/reply.txt"},
        {"missing_manuscript", {"reply.md", "-o", "a.txt"},
         "Manuscript source not found for reply references: " + dir + "/manuscript.md"},
        {"missing_line_source", {"plain.md", "-o", "a.txt"}, "Line source file not found: " + dir + "/manuscript.md"},
        {"old_word_line_source", {"plain.md", "--manuscript-line-source", "paper.doc", "-o", "a.txt"},
         "Line source must be a Markdown, PDF, or Word document: " + dir + "/paper.doc"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"build-reply"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = box.run(args);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "[ERROR] " + c.error + "\n") << c.name;
    }
    EXPECT_EQ(box.read("reply.txt"), "A letter kept as text.\n");
    EXPECT_FALSE(box.exists("a.txt"));
}

TEST(ReplyCommand, TextLetterWithNothingToAsk) {
    Sandbox box;
    StandInEngine engine(box);
    box.write("letters/reply.md",
              "---\ntitle: Reply\n---\r\n\r\n::: {custom-style=\"Reply to Reviewers\"}\r\nWe changed:\r\n"
              "1. the text<br>\r\n2. ![A plot.](a.png){width=50%}\r\n:::\r\n\r\n\r\n\r\nThanks.\r\n");
    auto r = box.run({"build-reply", "letters/reply.md", "-o", "letters/answer.TXT"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[OK] Reply TXT created: " + box.dir().string() + "/letters/answer.TXT\n");
    EXPECT_EQ(box.read("letters/answer.TXT"),
              "---\ntitle: Reply\n---\n\nWe changed:\n\n1. the text\n2. [Image: A plot.]\n\nThanks.\n");
    EXPECT_FALSE(fs::exists(box.home().parent_path() / "engine-log"));  // no engine run at all
    EXPECT_TRUE(fs::is_empty(engine.tmp()));
}

TEST(ReplyEngineCall, DocxLetterArgumentsAndVariables) {
    Sandbox box;
    StandInEngine engine(box);
    box.set_env("VQD_CITATION_NUMBER_RANGE_DELIMITER", "~");
    box.set_env("VQD_ENABLE_MATHTYPE_MARKERS", "true");
    box.write("reply.md", "Dear editor, thank you.\n");
    // A method that needs an installed MathType is not available here.
    box.write("style.yml",
              "mathtype: true\nmathtypeConversionMethod: set-data\ncitationNumberRangeDelimiter: \"\xE2\x80\x93\"\n");

    auto r = box.run({"build-reply", "reply.md", "-o", "output/docx/<reply-name>.docx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string dir = box.dir().string();
    EXPECT_EQ(r.out, "[OK] Reply DOCX created: " + dir + "/output/docx/reply.docx\n");
    EXPECT_THAT(r.err, HasSubstr("[WARN] MathType was requested by reply metadata, but conversion will be skipped: "));
    EXPECT_THAT(r.err, HasSubstr("[WARN] Building reply DOCX with Pandoc/Word equations instead\n"));

    EngineCall call = engine.last_call();
    ASSERT_EQ(call.args.size(), 17u);
    const std::string work = fs::path(call.args.front()).parent_path().string();
    EXPECT_THAT(work, ::testing::MatchesRegex(".*/tmp/dorvel-reply-[A-Za-z0-9]{6}"));
    const std::string filters = engine.root().string() + "/pandoc/filters/docx/";
    EXPECT_THAT(call.args,
                ElementsAreArray(std::vector<std::string>{
                    work + "/resolved.md", "-f", "markdown", "-o", work + "/raw.docx", "--reference-doc",
                    work + "/reference.docx", "--resource-path", dir + ":" + dir, "--metadata-file",
                    work + "/metadata.yml", "--lua-filter", filters + "docx_metadata.lua", "--lua-filter",
                    filters + "svg_embed_images.lua", "--lua-filter", filters + "svg_to_png.lua"}));
    EXPECT_EQ(call.cwd, dir);
    EXPECT_EQ(call.env["VQD_CITATION_NUMBER_RANGE_DELIMITER"], "(unset)");
    EXPECT_EQ(call.env["VQD_ENABLE_MATHTYPE_MARKERS"], "(unset)");
    EXPECT_EQ(call.env["VQD_SVG_EMBED_IMAGES"], "true");
    // Without pandoc-crossref, equations are laid out by the grid template.
    EXPECT_THAT(call.metadata, HasSubstr("tableEqns: true\n"));
    EXPECT_TRUE(fs::is_empty(engine.tmp()));

    // The built-in encoder: the marker filter comes before the SVG filters.
    box.write("style.yml", "mathtype: true\ncitationNumberRangeDelimiter: \"-\"\n");
    auto dash = box.run({"build-reply", "reply.md", "--from-format", "markdown+smart"});
    ASSERT_EQ(dash.exit_code, 0) << dash.err;
    EXPECT_THAT(dash.err, Not(HasSubstr("[WARN]")));
    call = engine.last_call();
    ASSERT_EQ(call.args.size(), 19u);
    EXPECT_EQ(call.args.at(2), "markdown+smart");
    EXPECT_EQ(std::vector<std::string>(call.args.begin() + 12, call.args.begin() + 15),
              (std::vector<std::string>{filters + "docx_metadata.lua", "--lua-filter", filters + "mathtype_markers.lua"}));
    EXPECT_EQ(call.args.back(), filters + "svg_to_png.lua");
    EXPECT_EQ(call.env["VQD_CITATION_NUMBER_RANGE_DELIMITER"], "-");
    EXPECT_EQ(call.env["VQD_ENABLE_MATHTYPE_MARKERS"], "true");

    // A failing engine leaves the earlier letter whole.
    const std::string earlier = box.read("output/docx/reply.docx");
    box.set_env("FAKE_ENGINE_FAIL", "writer exploded");
    auto failed = box.run({"build-reply", "reply.md"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "[ERROR] Pandoc failed (exit code: 3): writer exploded\n");
    EXPECT_EQ(box.read("output/docx/reply.docx"), earlier);
    EXPECT_TRUE(fs::is_empty(engine.tmp()));
}

}  // namespace
}  // namespace dorvel::e2e
