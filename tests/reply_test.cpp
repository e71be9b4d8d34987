// `dorvel build-reply` as a user runs it: the sample project's letter with
// the manuscript's numbers, citations and line numbers (checked against the
// line-numbered PDF itself), the Chinese sample, Word and PDF line sources
// printed by LibreOffice, the line-source cache, the refusals made before any
// work, and what the letter's engine run receives.
#include "dorvel/docx/package.hpp"
#include "dorvel/math/compound_file.hpp"
#include "dorvel/platform/system.hpp"
#include "sandbox.hpp"
#include "stand_in_engine.hpp"
#include "template_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <optional>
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
        if (it->path().extension() == ".pdf" && it->path().parent_path().filename() == "pdf")
            pdfs.push_back(it->path());
    }
    return pdfs;
}

// A word of a PDF as `pdftotext -bbox` places it: a reading of the printed
// pages by another program than the one the build uses.
struct BoxWord {
    std::size_t page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
    double centre() const { return (y0 + y1) / 2; }
};

std::vector<BoxWord> pdf_words(const fs::path& pdf) {
    auto listed = run_program({"pdftotext", "-bbox", pdf.string(), "-"}, pdf.parent_path());
    std::vector<BoxWord> words;
    std::size_t page = 0;
    const std::regex word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    for (const std::string& line : lines_of(listed.out)) {
        if (line.find("<page ") != std::string::npos) ++page;
        std::smatch m;
        if (!std::regex_search(line, m, word)) continue;
        std::string text = m[5];
        for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
                text.replace(at, entity.size(), character);
        }
        words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), text});
    }
    return words;
}

bool is_number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The line number printed beside the start of `phrase` (as the PDF prints
// it; spaces do not count, so a Chinese phrase inside a longer word is
// found): the number left of the page's text whose height is nearest.
std::string number_beside(const std::vector<BoxWord>& words, std::string phrase) {
    std::erase(phrase, ' ');
    std::string joined;
    std::vector<std::size_t> owner;  // word index of every byte
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && words[i].page != words[i - 1].page) {
            joined += '\n';
            owner.push_back(i);
        }
        joined += words[i].text;
        owner.insert(owner.end(), words[i].text.size(), i);
    }
    const std::size_t at = joined.find(phrase);
    if (at == std::string::npos || joined.find(phrase, at + 1) != std::string::npos) {
        ADD_FAILURE() << "the PDF does not print exactly one " << phrase;
        return "?";
    }
    const BoxWord& start = words[owner[at]];
    double text_left = 1e9;
    for (const auto& w : words) {
        if (w.page == start.page && !is_number(w.text)) text_left = std::min(text_left, w.x0);
    }
    const BoxWord* best = nullptr;
    for (const auto& w : words) {
        if (w.page != start.page || !is_number(w.text) || w.x1 > text_left) continue;
        if (!best || std::abs(w.centre() - start.centre()) < std::abs(best->centre() - start.centre())) best = &w;
    }
    if (!best || std::abs(best->centre() - start.centre()) > (start.y1 - start.y0)) {
        ADD_FAILURE() << "no line number beside " << phrase;
        return "?";
    }
    return best->text;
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
    package.insert(
        "[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    package.insert(
        "_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    std::string body;
    for (const auto& text : paragraphs) body += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    package.insert(
        "word/document.xml",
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
    const auto words = pdf_words(pdfs[0]);
    const std::string rule = number_beside(words, "follow the update rule");
    const std::string results = number_beside(words, "Results of the compared methods");
    const std::string panels = number_beside(words, "two data sets");

    const std::string xml = document_xml(box.dir() / "output/docx/reply_to_reviewers.docx");
    for (const std::string& expected :
         std::vector<std::string>{"Section 2.1", "(Line " + rule + ")", "Table 1", "(Line " + results + ")",
                                  "Section 4", "Figure 1", "Figure 2 (a)", "(Line " + panels + ")", "[4]",
                                  // the labelled equation, numbered on the right tab stop
                                  std::string("<w:tab/></w:r><w:r><w:t xml:space=\"preserve\">(2)</w:t>")}) {
        EXPECT_NE(xml.find(expected), std::string::npos) << expected;
    }
    for (const char* unexpected : {"@sec:", "@tbl:", "(Line `", "{#eq:", "</w:pPr><w:pPr>"}) {
        EXPECT_EQ(xml.find(unexpected), std::string::npos) << unexpected;
    }

    // The plain-text letter, with the PDF from the cache.
    auto text =
        box.run({"build-reply", "reply_to_reviewers.md", "-o", "answer.txt"}, {.timeout = std::chrono::minutes(10)});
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
    auto changed =
        box.run({"build-reply", "reply_to_reviewers.md", "-o", "answer.txt"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_THAT(changed.err, HasSubstr(kLineMessage));
    ASSERT_EQ(cached_pdfs(box).size(), 2u);
    const std::string moved = std::to_string(std::stoi(rule) + 2);
    EXPECT_THAT(box.read("answer.txt"), HasSubstr("(Line " + moved + ")"));
}

// A letter's answers are kept between builds, but never past a change of
// what they come from: a section put before the one cited renumbers it, an
// entry added to the bibliography resolves the citation that had none, and
// the manuscript's style renames its sections.
TEST(ReplyLetter, AnswersFollowTheManuscriptBibliographyAndStyle) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    box.write("letter.md", "We revised @sec:model, as in [@kingma2015adam] and [@added2024].\n");
    auto letter = [&] {
        auto r = box.run({"build-reply", "letter.md", "-o", "letter.txt"}, {.timeout = std::chrono::minutes(10)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return std::make_pair(box.read("letter.txt"), r.err);
    };
    // A key the bibliography lacks is shown as citation processing shows it.
    const std::string unknown = "[WARN] Reply citation added2024 is not in the manuscript's bibliography";
    const auto [first, first_err] = letter();
    EXPECT_EQ(first, "We revised Section 2.1, as in [4] and [added2024?].\n");
    EXPECT_THAT(first_err, HasSubstr(unknown));
    const auto [again, again_err] = letter();
    EXPECT_EQ(again, first);
    EXPECT_THAT(again_err, HasSubstr(unknown));
    // The DOCX letter is written too: the unknown key is no Pandoc syntax
    // left unrendered.
    auto docx = box.run({"build-reply", "letter.md", "-o", "letter.docx"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
    EXPECT_THAT(docx.err, HasSubstr(unknown));
    EXPECT_THAT(document_xml(box.dir() / "letter.docx"), HasSubstr("added2024?"));

    std::string manuscript = box.read("manuscript.md");
    const std::string methods = "# Methods {#sec:methods}\n";
    ASSERT_NE(manuscript.find(methods), std::string::npos);
    manuscript.replace(manuscript.find(methods), methods.size(),
                       "# Background {#sec:background}\n\nEarlier work.\n\n" + methods);
    box.write("manuscript.md", manuscript);
    EXPECT_EQ(letter().first, "We revised Section 3.1, as in [4] and [added2024?].\n");

    const std::string bibliography = "examples/references/sample-references.bib";
    box.write(bibliography,
              box.read(bibliography) +
                  "\n@misc{added2024,\n  author = {Added, A.},\n  title = {An Added Work},\n  year = {2024}\n}\n");
    const auto [cited, cited_err] = letter();
    EXPECT_TRUE(std::regex_match(cited, std::regex(R"(We revised Section 3\.1, as in \[4\] and \[[0-9]+\]\.\n)")))
        << cited;
    // Found now, but cited nowhere in the manuscript: its number is new.
    EXPECT_THAT(cited_err, AllOf(Not(HasSubstr(unknown)),
                                 HasSubstr("[WARN] Reply citation added2024 is cited nowhere in the manuscript")));

    box.write("style.yml", box.read("style.yml") + "\npandocMetadata:\n  secPrefix: Chapter\n");
    EXPECT_THAT(letter().first, HasSubstr("We revised Chapter 3.1"));
}

// With an author-date style a bare key reads as the manuscript prints it in
// running text, the author outside the parentheses; a bracketed one keeps
// them around both.
TEST(ReplyLetter, BareCitationsTakeTheInTextForm) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    box.write("author-date.csl", R"csl(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Author-date</title><id>author-date</id><updated>2024-01-01T00:00:00+00:00</updated></info>
  <citation et-al-min="3" et-al-use-first="1">
    <layout prefix="(" suffix=")" delimiter="; ">
      <group delimiter=", ">
        <names variable="author"><name form="short" and="text" delimiter=", "/></names>
        <date variable="issued"><date-part name="year"/></date>
      </group>
    </layout>
  </citation>
  <bibliography><layout><names variable="author"><name/></names><text variable="title" prefix=". "/></layout></bibliography>
</style>
)csl");
    box.write("style.yml", box.read("style.yml") + "\npandocMetadata:\n  csl: author-date.csl\n");
    box.write("letter.md", "As shown by @kingma2015adam. See also [@kingma2015adam].\n");
    auto r = box.run({"build-reply", "letter.md", "-o", "letter.txt"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(box.read("letter.txt"), "As shown by Kingma and Ba (2015). See also (Kingma and Ba, 2015).\n");
}

// The Chinese sample's letter with the numbers its manuscript prints
// (nested sections with dots, equations by chapter without the prefix),
// and its superscript citation as a superscript, not a footnote.
// The manuscript as Word lays it out, and its footnotes apart: the line
// source prints Body Text's first-line indent of two characters, a long
// footnote on the first page keeps its own counter without taking the
// numbers of the second page's body lines, and a numbering restarted on
// each page names the page with the line.
TEST(ReplyLetter, PrintedAsWordLaysItOutWithFootnotesApart) {
    DORVEL_REQUIRE_ENGINE();
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    make_project(box);
    const char* kWords[] = {"alpha", "beta", "gamma", "delta", "river", "stone", "cloud", "sigma", "omega"};
    std::size_t next = 0;
    auto words = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += std::string(i ? " " : "") + kWords[next++ % std::size(kWords)];
        return out;
    };
    std::string manuscript = "---\ntitle: Notes\n---\n\nOpening paragraph " + words(60) + ".[^1]\n\n";
    manuscript += "[^1]: Footnote passage unique marker " + words(300) + ".\n\n";
    for (int n = 1; n <= 12; ++n) {
        manuscript += "Passage" + std::string(n < 10 ? "0" : "") + std::to_string(n) + " " + words(80) + ".\n\n";
    }
    box.write("notes.md", manuscript);
    const std::string letter =
        "Four (Line `Passage04`), five (Line `Passage05`), six (Line `Passage06`), note "
        "(Line `Footnote passage unique marker`).\n";
    box.write("letter.md", letter);
    auto reply = [&]() {
        return box.run({"build-reply", "letter.md", "--reply-manuscript", "notes.md", "-o", "answer.txt"},
                       {.timeout = std::chrono::minutes(10)});
    };
    auto printed = reply();
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    const auto words_printed = pdf_words(pdfs[0]);

    // A paragraph's first line starts two characters (of 12 pt) further in
    // than the lines of the page's text.
    const auto first = std::find_if(words_printed.begin(), words_printed.end(),
                                    [](const BoxWord& w) { return w.text == "Passage03"; });
    ASSERT_NE(first, words_printed.end());
    double left = 1e9;
    for (const auto& w : words_printed) {
        if (w.page == first->page && !is_number(w.text)) left = std::min(left, w.x0);
    }
    EXPECT_NEAR(first->x0 - left, 24.0, 1.5);

    // Every body passage has the number printed beside it; the footnote's
    // passage is told, not numbered.
    const std::string answer = box.read("answer.txt");
    for (const char* passage : {"Passage04", "Passage05", "Passage06"}) {
        EXPECT_THAT(answer, HasSubstr("(Line " + number_beside(words_printed, passage) + ")")) << passage;
    }
    EXPECT_THAT(answer, HasSubstr("note (Line `Footnote passage unique marker`)"));
    EXPECT_THAT(printed.err, HasSubstr("Phrase `Footnote passage unique marker` stands in a footnote"));
    EXPECT_THAT(printed.err, HasSubstr("[INFO] Line placeholders: 3 of 4 filled; left as written: "
                                       "`Footnote passage unique marker`"));

    // Numbering restarted on each page: each line with its page.
    std::string style = box.read("style.yml");
    style.replace(style.find("docxShowLineNumbers: continuous"), 31, "docxShowLineNumbers: newPage");
    box.write("style.yml", style);
    auto restarted = reply();
    ASSERT_EQ(restarted.exit_code, 0) << restarted.err;
    pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 2u);
    const fs::path newest = fs::last_write_time(pdfs[0]) > fs::last_write_time(pdfs[1]) ? pdfs[0] : pdfs[1];
    const auto per_page = pdf_words(newest);
    const std::string restarted_answer = box.read("answer.txt");
    for (const char* passage : {"Passage04", "Passage05", "Passage06"}) {
        const auto word =
            std::find_if(per_page.begin(), per_page.end(), [&](const BoxWord& w) { return w.text == passage; });
        ASSERT_NE(word, per_page.end());
        EXPECT_THAT(restarted_answer, HasSubstr("(page " + std::to_string(word->page) + ", line " +
                                                number_beside(per_page, passage) + ")"))
            << passage;
    }
}

TEST(ReplyLetter, ChineseSampleProject) {
    DORVEL_REQUIRE_ENGINE();
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    ASSERT_EQ(box.run({"init", ".", "--lang", "zh-cn"}).exit_code, 0);
    // A placeholder may quote a caption with its chapter number, which the
    // manuscript prints with a non-breaking hyphen and a no-break space.
    std::string reply = box.read("reply_to_reviewers.md");
    const std::string quoted = "(Line `各方法的结果`)";
    ASSERT_NE(reply.find(quoted), std::string::npos);
    box.write("reply_to_reviewers.md",
              reply.replace(reply.find(quoted), quoted.size(), "(Line `表 3-1 各方法的结果`)"));
    auto r = box.run({"build-reply", "reply_to_reviewers.md", "-o", "回复.txt"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    const auto words = pdf_words(pdfs[0]);
    const std::string letter = box.read("回复.txt");
    EXPECT_THAT(letter, AllOf(HasSubstr("已在 节 2.1 中补充参数更新规则(Line " + number_beside(words, "参数按") + ")"),
                              HasSubstr("表 2-1 中列出学习率"),
                              HasSubstr("(Line " + number_beside(words, "各方法的结果") + ")"),
                              HasSubstr("(Line " + number_beside(words, "两个数据集上的准确率") + ")")));
    EXPECT_THAT(letter, Not(HasSubstr("@tbl:")));

    auto docx = box.run({"build-reply", "reply_to_reviewers.md"}, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
    const std::string xml = document_xml(box.dir() / "output/docx/reply_to_reviewers.docx");
    EXPECT_THAT(xml, Not(HasSubstr("footnoteReference")));
    EXPECT_THAT(xml, HasSubstr(R"(<w:vertAlign w:val="superscript"/></w:rPr><w:t xml:space="preserve">[5]</w:t>)"));
    // Beside the equation, as printed, its hyphen one that does not break.
    EXPECT_THAT(xml,
                HasSubstr(R"(<w:t xml:space="preserve">(2</w:t><w:noBreakHyphen/><w:t xml:space="preserve">2)</w:t>)"));
    EXPECT_THAT(xml, Not(HasSubstr("(\u5F0F")));

    // Where the letter only breaks a line between Chinese characters, its
    // paragraphs join them without a space.
    const std::string source = box.read("reply_to_reviewers.md");
    auto package = docx::read_docx_package(box.dir() / "output/docx/reply_to_reviewers.docx");
    ASSERT_TRUE(package.ok());
    auto tree = docx::parse_docx_part(*package, "word/document.xml");
    ASSERT_TRUE(tree.ok());
    std::vector<std::string> stray;
    docx::for_each_element(*tree, [&](const docx::XmlNode& e) {
        if (e.name != "w:p") return;
        std::string text;
        docx::collect_text(e, text);
        for (std::string& gap : gaps_at_line_breaks(source, text)) stray.push_back(std::move(gap));
    });
    EXPECT_THAT(stray, ::testing::IsEmpty());
}

// Words joined by hyphens, each pair once, so that some break at a line end.
constexpr const char* kCompoundFirst[] = {"north", "well", "cross", "state", "long",
                                          "fine",  "hand", "cold",  "open",  "deep"};
constexpr const char* kCompoundSecond[] = {"bound", "known",   "linked", "tuned",
                                           "range", "grained", "picked", "started"};

std::string compound_paragraph() {
    std::string text = "The compared variants are";
    for (const char* a : kCompoundFirst) {
        for (const char* b : kCompoundSecond) text += std::string(" ") + a + "-" + b;
    }
    return text + ".\n";
}

constexpr const char* kChineseParagraph =
    "\u672C\u6587\u63D0\u51FA\u7684\u65B9\u6CD5\u5728\u4E09\u4E2A\u516C\u5F00\u6570\u636E\u96C6\u4E0A"
    "\u8FDB\u884C\u4E86\u8BC4\u4F30\uFF0C\u5B9E\u9A8C\u7ED3\u679C\u8868\u660E\u6A21\u578B\u5728\u6536"
    "\u655B\u901F\u5EA6\u548C\u6700\u7EC8\u7CBE\u5EA6\u4E24\u65B9\u9762\u90FD\u4F18\u4E8E\u57FA\u7EBF"
    "\u65B9\u6CD5\uFF0C\u5C24\u5176\u662F\u5728\u6837\u672C\u6570\u91CF\u8F83\u5C11\u7684\u60C5\u51B5"
    "\u4E0B\uFF0C\u4F18\u52BF\u66F4\u52A0\u660E\u663E\u3002\u6211\u4EEC\u8FD8\u5206\u6790\u4E86\u5B66"
    "\u4E60\u7387\u3001\u6279\u91CF\u5927\u5C0F\u548C\u6B63\u5219\u5316\u7CFB\u6570\u5BF9\u7ED3\u679C"
    "\u7684\u5F71\u54CD\uFF0C\u5E76\u7ED9\u51FA\u4E86\u9009\u62E9\u8FD9\u4E9B\u53C2\u6570\u7684\u5B9E"
    "\u7528\u5EFA\u8BAE\u3002\n";

// The printed lines of the PDF: runs of words on one page at one height,
// their line numbers left out.
std::vector<std::vector<const BoxWord*>> printed_lines(const std::vector<BoxWord>& words) {
    std::vector<std::vector<const BoxWord*>> lines;
    for (const auto& w : words) {
        if (is_number(w.text)) continue;
        if (lines.empty() || lines.back().back()->page != w.page || w.y0 > lines.back().back()->y1) lines.push_back({});
        lines.back().push_back(&w);
    }
    return lines;
}

// The first pair of printed lines that `wanted` accepts, as the text of the
// one and the text of the next (words joined without spaces).
std::optional<std::pair<std::string, std::string>> line_break(
    const std::vector<BoxWord>& words, const std::function<bool(const std::string&, const std::string&)>& wanted) {
    const auto lines = printed_lines(words);
    auto text = [](const std::vector<const BoxWord*>& line) {
        std::string out;
        for (const BoxWord* w : line) out += w->text;
        return out;
    };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string end = text(lines[i]), next = text(lines[i + 1]);
        if (wanted(end, next)) return std::pair(end, next);
    }
    return std::nullopt;
}

// A letter with what authors write that the printed manuscript prints
// otherwise: bare citations before "." and ":", a phrase on a line broken
// around equation objects, curly quotes, dashes, a word
// hyphenated at a line end, a placeholder wrapped in the letter's source,
// and Chinese running across lines. Each placeholder gets the number that
// an independent reading of the PDF's word boxes prints beside it.
TEST(ReplyLetter, PassagesFoundAsTheManuscriptPrintsThem) {
    DORVEL_REQUIRE_ENGINE();
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    make_project(box);
    box.write("cases.md",
              box.read("manuscript.md") +
                  "\n# Further cases {#sec:cases}\n\n"
                  "The optimiser doesn't diverge on the \"noisy\" inputs -- a weakness of older methods.\n\n" +
                  compound_paragraph() + "\n" + kChineseParagraph);
    const std::vector<std::string> options = {"--reply-manuscript", "cases.md", "--manuscript-line-source", "cases.md"};
    auto build = [&](const std::string& letter, const std::string& output) {
        box.write("letter.md", letter);
        std::vector<std::string> args = {"build-reply", "letter.md", "-o", output};
        args.insert(args.end(), options.begin(), options.end());
        return box.run(args, {.timeout = std::chrono::minutes(10)});
    };
    // A first letter prints the manuscript; where its lines break is read
    // from that PDF.
    auto first = build("Only (Line `the model with parameters`).\n", "first.txt");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    const auto words = pdf_words(pdfs[0]);
    // A compound broken after its hyphen: its first half ends the one line,
    // its second half begins the next.
    const auto hyphen = line_break(words, [](const std::string& end, const std::string& next) {
        for (const char* a : kCompoundFirst) {
            for (const char* b : kCompoundSecond) {
                if (end.ends_with(std::string(a) + "-") && next.starts_with(b)) return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(hyphen) << "no compound breaks at a line end";
    std::string broken_first = hyphen->first.substr(hyphen->first.rfind(' ') + 1);
    for (const char* a : kCompoundFirst) {
        if (hyphen->first.ends_with(std::string(a) + "-")) broken_first = std::string(a) + "-";
    }
    std::string broken_second;
    for (const char* b : kCompoundSecond) {
        if (hyphen->second.starts_with(b)) broken_second = b;
    }
    // Chinese running from one line into the next (three-byte characters).
    const auto chinese = line_break(words, [](const std::string& end, const std::string& next) {
        auto cjk = [](std::string_view text) {
            return text.size() >= 18 && static_cast<unsigned char>(text[0]) >= 0xE3 &&
                   text.find("\u3002") == std::string::npos && text.find("\uFF0C") == std::string::npos;
        };
        return end.size() >= 18 && next.size() >= 18 && cjk(end.substr(end.size() - 18)) && cjk(next.substr(0, 18));
    });
    ASSERT_TRUE(chinese) << "the Chinese paragraph does not run across lines";
    const std::string chinese_end = chinese->first.substr(chinese->first.size() - 18);
    // The last three characters of the one line and the first three of the next.
    const std::string across = chinese_end.substr(9) + chinese->second.substr(0, 9);

    const std::string letter =
        "Previous work by @vaswani2017attention. As [@vaswani2017attention] showed,\n"
        "@lecun2015deep: done.\n\n"
        "Between equations (Line `the model with parameters`),\n"
        "quotes (Line `optimiser doesn't diverge`), dashes (Line `inputs -- a weakness`), wrapped (Line `on the\n"
        "   \"noisy\" inputs`), hyphenated (Line `" +
        broken_first + broken_second + "`), Chinese (Line `" + across + "`).\n";
    auto r = build(letter, "answer.txt");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Every passage is found; the one warning is that the manuscript's code
    // font (Consolas, which no free font matches in width) was printed with
    // another.
    std::string warnings;
    for (const std::string& line : lines_of(r.err)) {
        if (line.starts_with("[WARN]") && !line.starts_with("[WARN] The line source was printed with DejaVuSansMono "
                                                            "in place of Consolas"))
            warnings += line + "\n";
    }
    EXPECT_EQ(warnings, "");
    const std::string answer = box.read("answer.txt");
    EXPECT_THAT(answer, HasSubstr("Previous work by [3]. As [3] showed,\n[1]: done."));
    const std::pair<const char*, std::string> expected[] = {
        {"Between equations", number_beside(words, "the model with parameters")},
        {"quotes", number_beside(words, "optimiser doesn\u2019t")},
        {"dashes", number_beside(words, "inputs \u2013")},
        {"wrapped", number_beside(words, "the \u201Cnoisy\u201D")},
        {"hyphenated", number_beside(words, hyphen->first.substr(hyphen->first.size() - 16))},
        {"Chinese", number_beside(words, chinese_end)},
    };
    for (const auto& [what, line] : expected) {
        EXPECT_THAT(answer, HasSubstr(std::string(what) + " (Line " + line + ")")) << answer;
    }

    // The DOCX letter holds no Pandoc syntax left unrendered.
    auto docx = build(letter, "answer.docx");
    ASSERT_EQ(docx.exit_code, 0) << docx.err;
}

// A letter killed outright while LibreOffice prints its line source
// leaves its work folder, which the next letter removes; Ctrl-C during the
// print ends that one with 130 and leaves nothing in the temporary folder:
// no work folder, no engine folder, no LibreOffice file, no process.
TEST(ReplyLetter, InterruptedLetterLeavesNothingBehind) {
    DORVEL_REQUIRE_ENGINE();
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    make_project(box);
    testing::TempDir tmp("dorvel-e2e-tmp-");
    box.set_env("TMPDIR", tmp.path().string());
    const std::string marker = "DORVEL_HOME=" + box.home().string();
    auto printing = [&] {
        for (pid_t pid : processes_with(marker)) {
            if (read_file("/proc/" + std::to_string(pid) + "/comm").starts_with("soffice")) return true;
        }
        return false;
    };
    auto start = [&](platform::Child& child) {
        platform::Command command = box.command({"build-reply", "reply_to_reviewers.md", "-o", "a.txt"});
        command.out = platform::Stdio::null();
        command.err = platform::Stdio::file(box.dir() / "reply.err");
        auto started = platform::Child::spawn(command);
        ASSERT_TRUE(started.ok()) << started.error().display();
        child = std::move(*started);
        ASSERT_TRUE(eventually(printing, std::chrono::seconds(600))) << read_file(box.dir() / "reply.err");
    };
    auto left = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp.path())) found.push_back(entry.path());
        return found;
    };

    platform::Child killed;
    start(killed);
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);  // dorvel alone, as the OOM killer does
    ASSERT_TRUE(killed.wait().ok());
    EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(30)))
        << "a process outlived the killed letter";
    const auto abandoned = left();
    ASSERT_EQ(abandoned.size(), 1u);
    EXPECT_THAT(abandoned.front().filename().string(), ::testing::StartsWith("dorvel-reply-"));

    platform::Child interrupted;
    start(interrupted);
    EXPECT_FALSE(fs::exists(abandoned.front())) << "the next letter removes the killed letter's work folder";
    ASSERT_TRUE(interrupted.send_signal(SIGINT).ok());
    auto ended = interrupted.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(ended.ok() && *ended);
    EXPECT_EQ(**ended, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 130}))
        << read_file(box.dir() / "reply.err");
    EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(30)))
        << "a process of the interrupted letter is still running";
    EXPECT_THAT(left(), ::testing::IsEmpty());
    EXPECT_FALSE(box.exists("a.txt"));
}

// SIGTERM or SIGHUP at one of the moments of a letter's first seconds,
// twenty times over: the letter's work folder is made, the line source's
// build makes its work folder inside it, an engine starts. Each
// letter ends by the signal and leaves nothing in the temporary folder and
// no process behind.
TEST(ReplyLetter, StoppedEarlyTwentyTimesLeavesNoFolder) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    testing::TempDir tmp("dorvel-e2e-tmp-");
    box.set_env("TMPDIR", tmp.path().string());
    const std::string marker = "DORVEL_HOME=" + box.home().string();
    auto any_process = [&](const std::function<bool(const fs::path&)>& test) {
        for (pid_t pid : processes_with(marker)) {
            if (test(fs::path("/proc") / std::to_string(pid))) return true;
        }
        return false;
    };
    // A folder in the temporary folder, or (nested) one level below it;
    // folders come and go while they are looked at.
    auto folder_named = [&](std::string_view prefix, bool nested) {
        std::error_code ec;
        for (auto top = fs::directory_iterator(tmp.path(), ec); !ec && top != fs::directory_iterator();
             top.increment(ec)) {
            if (!nested) {
                if (top->path().filename().string().starts_with(prefix)) return true;
                continue;
            }
            std::error_code inner;
            for (auto it = fs::directory_iterator(top->path(), inner); !inner && it != fs::directory_iterator();
                 it.increment(inner)) {
                if (it->path().filename().string().starts_with(prefix)) return true;
            }
        }
        return false;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> moments = {
        {"the letter's work folder", [&] { return folder_named("dorvel-reply-", false); }},
        {"the line source's work folder", [&] { return folder_named("dorvel-build-", true); }},
        {"an engine",
         [&] { return any_process([](const fs::path& p) { return read_file(p / "comm").starts_with("node"); }); }},
    };
    for (int i = 0; i < 20; ++i) {
        const auto& [moment, reached] = moments[static_cast<std::size_t>(i) % moments.size()];
        const int signal = i % 2 == 0 ? SIGTERM : SIGHUP;
        SCOPED_TRACE(std::string("run ") + std::to_string(i) + ", " + (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                     " at " + moment);
        // No kept PDF or answers: every letter builds its line source.
        std::error_code ec;
        fs::remove_all(box.home() / "projects", ec);
        platform::Command command = box.command({"build-reply", "reply_to_reviewers.md", "-o", "a.txt"});
        command.out = platform::Stdio::null();
        command.err = platform::Stdio::file(box.dir() / "reply.err");
        auto started = platform::Child::spawn(command);
        ASSERT_TRUE(started.ok()) << started.error().display();
        platform::Child letter = std::move(*started);
        ASSERT_TRUE(eventually(reached, std::chrono::seconds(600))) << read_file(box.dir() / "reply.err");
        ASSERT_TRUE(letter.send_signal(signal).ok());
        auto ended = letter.wait_for(std::chrono::seconds(120));
        ASSERT_TRUE(ended.ok() && *ended);
        EXPECT_EQ(**ended, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 128 + signal}))
            << read_file(box.dir() / "reply.err");
        EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(30)))
            << "a process outlived the stopped letter";
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
        EXPECT_THAT(left, ::testing::IsEmpty());
    }
}

TEST(ReplyLetter, WordAndPdfLineSources) {
    REQUIRE_LIBREOFFICE();
    Sandbox box;
    write_numbered_docx(box.dir() / "lines.docx",
                        {"The first paragraph opens the text.", "The second paragraph says hello.",
                         "第三段说明实验设置。", "The fourth paragraph says hello again.", "End."});
    // Nothing to ask the manuscript, which does not exist.
    box.write("letters/reply.md",
              "See (Line `second paragraph`), (Line `实验设置`) and (Line `FOURTH`).\n"
              "Twice (Line `says hello`), nowhere (Line `absent`), broken (Line `[`).\n");
    const std::vector<std::string> word = {"build-reply", "letters/reply.md",  "--manuscript-line-source", "lines.docx",
                                           "-o",          "letters/answer.txt"};
    auto first = box.run(word, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(box.read("letters/answer.txt"),
              "See (Line 2), (Line 3) and (Line 4).\n"
              "Twice (Line `says hello`), nowhere (Line `absent`), broken (Line `[`).\n");
    EXPECT_THAT(first.err,
                AllOf(HasSubstr(kLineMessage + box.dir().string() + "/lines.docx\n"),
                      HasSubstr("[WARN] Phrase `says hello` matched 2 PDF locations (lines 2 and 4); "
                                "leaving placeholder unchanged: quote enough of the passage to name one "
                                "of them\n"),
                      HasSubstr("[WARN] Phrase `absent` matched 0 PDF locations; leaving placeholder unchanged\n"),
                      HasSubstr("[WARN] Invalid regex in reply line placeholder: `[` (")));

    auto again = box.run(word, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_THAT(again.err, Not(HasSubstr(kLineMessage)));

    // The same lines from the PDF LibreOffice prints of the document.
    const auto pdfs = cached_pdfs(box);
    ASSERT_EQ(pdfs.size(), 1u);
    fs::copy_file(pdfs[0], box.dir() / "lines.PDF");
    auto pdf = box.run(
        {"build-reply", "letters/reply.md", "--manuscript-line-source", "lines.PDF", "-o", "letters/answer.txt"});
    ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
    EXPECT_THAT(box.read("letters/answer.txt"), HasSubstr("See (Line 2), (Line 3) and (Line 4).\n"));
}

// The element named `name` ("w:p", "w:tbl") around the first `needle` of
// `xml`; empty when there is none (found by text: libstdc++'s regular
// expressions recurse once per character and overflow on a long part).
std::string element_around(const std::string& xml, std::string_view needle, const std::string& name) {
    const std::size_t at = xml.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t open = xml.rfind("<" + name + ">", at);
    const std::size_t close = xml.find("</" + name + ">", at);
    if (open == std::string::npos || close == std::string::npos) return {};
    return xml.substr(open, close + name.size() + 3 - open);
}

// A paragraph of word/document.xml that holds `needle`, and the bytes of the
// first equation object in it.
struct EquationParagraph {
    std::string xml;
    std::string object;
};

EquationParagraph equation_paragraph(const fs::path& docx_path, std::string_view needle) {
    auto package = docx::read_docx_package(docx_path);
    EXPECT_TRUE(package.ok());
    if (!package.ok()) return {};
    const std::string* document = package->find("word/document.xml");
    const std::string* rels = package->find("word/_rels/document.xml.rels");
    if (document == nullptr || rels == nullptr) return {};
    EquationParagraph found;
    found.xml = element_around(*document, needle, "w:p");
    std::smatch id;
    if (!std::regex_search(found.xml, id, std::regex(R"re(<o:OLEObject [^>]*r:id="([^"]+)")re"))) return found;
    std::smatch target;
    if (!std::regex_search(*rels, target, std::regex("Id=\"" + id[1].str() + "\"[^>]*Target=\"([^\"]+)\"")) &&
        !std::regex_search(*rels, target, std::regex("Target=\"([^\"]+)\"[^>]*Id=\"" + id[1].str() + "\"")))
        return found;
    const std::string* object = package->find("word/" + target[1].str());
    if (object != nullptr) found.object = *object;
    return found;
}

// The equation options byte of an object's MTEF header (bit 0: inline).
int mtef_options(const std::string& object) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(object.data()), object.size());
    auto mtef = math::read_equation_native(bytes);
    if (!mtef.ok() || mtef->size() < 7) return -1;
    const auto key_end = std::find(mtef->begin() + 5, mtef->end(), 0);
    if (key_end == mtef->end() || key_end + 1 == mtef->end()) return -1;
    return *(key_end + 1);
}

// A labelled display equation the letter copies from the manuscript is set
// as the manuscript's build sets it: with MathType, a display-sized object
// (its options say display) on the tab-stop line with its number; without,
// Word's display math in the three-cell equation table.
TEST(ReplyLetter, LabelledEquationSetAsTheManuscriptSetsIt) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    ASSERT_EQ(box.run({"init", "."}).exit_code, 0);
    box.write("reply.md",
              "We changed the loss:\n\n"
              "$$ \\mathcal{L}(\\theta) = \\frac{1}{N} \\sum_{i=1}^{N} \\left( y_i - f_\\theta(x_i) \\right)^2 + "
              "\\lambda \\lVert \\theta \\rVert_2^2 $$ {#eq:loss}\n\nAs @eq:loss shows.\n");
    const auto timeout = RunOptions{.timeout = std::chrono::minutes(10)};
    auto manuscript = box.run({"build"}, timeout);
    ASSERT_EQ(manuscript.exit_code, 0) << manuscript.err;
    auto letter = box.run({"build-reply", "reply.md"}, timeout);
    ASSERT_EQ(letter.exit_code, 0) << letter.err;

    const auto in_manuscript = equation_paragraph(box.dir() / "output/docx/manuscript.docx", ">(1)</w:t>");
    const auto in_letter = equation_paragraph(box.dir() / "output/docx/reply.docx", ">(1)</w:t>");
    ASSERT_THAT(in_manuscript.xml, HasSubstr("<w:object"));
    ASSERT_THAT(in_letter.xml, HasSubstr("<w:object"));
    EXPECT_EQ(mtef_options(in_manuscript.object), 0);
    EXPECT_EQ(mtef_options(in_letter.object), 0);  // display, as the manuscript's
    // The same size as the manuscript's object, not lowered as an inline one.
    const std::regex size(R"re(w:dxaOrig="\d+" w:dyaOrig="\d+")re");
    std::smatch manuscript_size, letter_size;
    ASSERT_TRUE(std::regex_search(in_manuscript.xml, manuscript_size, size));
    ASSERT_TRUE(std::regex_search(in_letter.xml, letter_size, size));
    EXPECT_EQ(letter_size.str(), manuscript_size.str());
    EXPECT_THAT(in_letter.xml, Not(HasSubstr("<w:position")));
    EXPECT_THAT(in_letter.xml, HasSubstr(R"(<w:pStyle w:val="ParaEquation"/>)"));

    box.write("style.yml", box.read("style.yml") + "\nreply:\n  mathtype: false\n");
    auto word_math = box.run({"build-reply", "reply.md"}, timeout);
    ASSERT_EQ(word_math.exit_code, 0) << word_math.err;
    const std::string xml = document_xml(box.dir() / "output/docx/reply.docx");
    const std::string table = element_around(xml, "<m:oMathPara>", "w:tbl");
    EXPECT_THAT(table, HasSubstr(R"(<w:t xml:space="preserve">(1)</w:t>)"));
    // No inline math anywhere: the only formula is the display one.
    auto count = [&](std::string_view tag) {
        std::size_t n = 0;
        for (std::size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<m:oMath>"), 1u);
    EXPECT_EQ(count("<m:oMathPara>"), 1u);
    EXPECT_THAT(xml, HasSubstr("As Equation 1 shows."));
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
        {"output_is_directory",
         {"reply.md", "-o", "outdir.docx"},
         "Output path is a directory and cannot be overwritten: " + dir + "/outdir.docx"},
        {"output_is_the_letter",
         {"reply.txt", "-o", "reply.txt"},
         "The reply output would overwrite an input of the build: " + dir + "/reply.txt"},
        {"output_is_the_line_source",
         {"reply.md", "--manuscript-line-source", "reply.txt", "-o", dir + "/reply.txt"},
         "The reply output would overwrite an input of the build: " + dir + "/reply.txt"},
        {"missing_manuscript",
         {"reply.md", "-o", "a.txt"},
         "Manuscript source not found for reply references: " + dir + "/manuscript.md"},
        {"missing_line_source", {"plain.md", "-o", "a.txt"}, "Line source file not found: " + dir + "/manuscript.md"},
        {"old_word_line_source",
         {"plain.md", "--manuscript-line-source", "paper.doc", "-o", "a.txt"},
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

TEST(ReplyCommand, MissingLibreOfficeIsToldBeforeAnyWork) {
    Sandbox box;
    StandInEngine engine(box);
    box.write("manuscript.md", "# Introduction {#sec:intro}\n\nText.\n");
    box.write("reply.md", "See @sec:intro (Line `Text`).\n");
    box.write("lines.docx", "");
    testing::TempDir no_programs("dorvel-e2e-path-");
    box.set_env("PATH", no_programs.path().string());
    const std::string error =
        "[ERROR] LibreOffice is required for non-PDF reply line sources; install LibreOffice (Debian: apt-get "
        "install libreoffice-writer-nogui libreoffice-math-nogui) or provide --manuscript-line-source PDF: soffice "
        "was not found on the search path\n";
    for (const char* source : {"manuscript.md", "lines.docx"}) {
        auto r = box.run({"build-reply", "reply.md", "--manuscript-line-source", source, "-o", "a.txt"});
        EXPECT_EQ(r.exit_code, 1) << source;
        EXPECT_EQ(r.err, error) << source;
    }
    EXPECT_FALSE(fs::exists(box.home().parent_path() / "engine-log"));  // no engine run at all
    EXPECT_TRUE(fs::is_empty(engine.tmp()));
    // A letter without placeholders, or with a PDF line source, needs no LibreOffice.
    box.write("reply.md", "Thanks.\n");
    EXPECT_EQ(box.run({"build-reply", "reply.md", "-o", "a.txt"}).exit_code, 0);
}

// A line source whose DOCX build fails names the build's lines in the
// letter's error, those it printed and those it warned, as a `dorvel build`
// of the file prints them; nothing of it reaches the letter's own streams.
TEST(ReplyCommand, FailedLineSourceBuildNamesItsLines) {
    REQUIRE_LIBREOFFICE();
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        std::string error;
    } cases[] = {
        {"before_the_build", "VQD_STYLE_FILE", "missing.yml", "\n[ERROR] Style file not found: missing.yml\n"},
        {"during_the_build", "VQD_REFERENCE_DOC", "missing.docx",
         "[DOCX] Building docx...\n\n[ERROR] DOCX not found: {dir}/missing.docx: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.write("reply.md", "See (Line `Text`).\n");
        box.write("lines.md", "Text.\n");
        box.set_env(c.variable, c.value);
        auto r = box.run({"build-reply", "reply.md", "--manuscript-line-source", "lines.md", "-o", "a.txt"});
        std::string error = c.error;
        if (auto at = error.find("{dir}"); at != std::string::npos) error.replace(at, 5, box.dir().string());
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "[ERROR] Markdown line-source DOCX build failed: " + error + "\n") << c.name;
        EXPECT_FALSE(box.exists("a.txt")) << c.name;
    }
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
    EXPECT_THAT(call.args, ElementsAreArray(std::vector<std::string>{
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
    // The equation-line filter follows the marker filter (21 arguments).
    ASSERT_EQ(call.args.size(), 21u);
    // An English letter is read as given; a Chinese one gets the East Asian
    // pass, as the manuscript's build reads Chinese.
    EXPECT_EQ(call.args.at(2), "markdown+smart");
    box.write("reply2.md", "\xE8\x87\xB4\xE7\xBC\x96\xE8\xBE\x91\n\xE8\xB0\xA2\xE8\xB0\xA2\n");
    auto chinese = box.run({"build-reply", "reply2.md", "--from-format", "markdown+smart"});
    ASSERT_EQ(chinese.exit_code, 0) << chinese.err;
    EXPECT_EQ(engine.last_call().args.at(2), "markdown+smart+east_asian_line_breaks");
    EXPECT_EQ(std::vector<std::string>(call.args.begin() + 12, call.args.begin() + 17),
              (std::vector<std::string>{filters + "docx_metadata.lua", "--lua-filter", filters + "mathtype_markers.lua",
                                        "--lua-filter", filters + "reply_equation_lines.lua"}));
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
