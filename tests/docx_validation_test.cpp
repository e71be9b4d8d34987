// Every DOCX the sample projects give, as Word reads it: each XML part
// valid against the transitional schemas after markup compatibility, and
// nothing wrong across parts (content types, relationships, ids, links,
// fields); and two builds of one project byte for byte the same.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/docx/package.hpp"

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;

// The checks' findings for `documents`, one line each; "valid" lines for
// the documents without any.
platform::RunOutput check(const Sandbox& box, const std::vector<fs::path>& documents) {
    std::vector<std::string> words = {DORVEL_CHECKER_PYTHON, DORVEL_DOCX_CHECKS};
    for (const fs::path& d : documents) words.push_back(d.string());
    return run_program(words, box.dir());
}

void build(const Sandbox& box, const std::vector<std::string>& args) {
    auto r = box.run(args, {.timeout = std::chrono::minutes(10)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(DocxValidation, EverySamplePartValidatesAndHoldsTogether) {
    DORVEL_REQUIRE_ENGINE();
    struct Sample {
        const char* name;
        std::vector<std::string> init;
    };
    // Each sample's manuscript with MathType objects and with Word's own
    // equations, and its reply letter.
    const Sample samples[] = {
        {"English", {"init", "."}},
        {"Chinese", {"init", ".", "--lang", "zh-cn"}},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        Sandbox box;
        build(box, sample.init);
        build(box, {"build", "docx"});
        build(box, {"build", "docx", "--no-mathtype", "-o", "word-equations.docx"});
        // The letter is dated by its file, as a manuscript is: two letters
        // of the same sources are the same bytes, not stamped with the clock.
        const auto dated = std::chrono::sys_seconds(std::chrono::seconds(981173106));  // 2001-02-03 04:05:06
        fs::last_write_time(box.dir() / "reply_to_reviewers.md", std::chrono::file_clock::from_sys(dated));
        build(box, {"build-reply", "reply_to_reviewers.md"});
        auto letter = docx::read_docx_package(box.dir() / "output/docx/reply_to_reviewers.docx");
        ASSERT_TRUE(letter.ok()) << letter.error().display();
        EXPECT_THAT(*letter->find("docProps/core.xml"),
                    ::testing::HasSubstr(">2001-02-03T04:05:06Z</dcterms:created>"));
        const std::vector<fs::path> documents = {box.dir() / "output/docx/manuscript.docx",
                                                 box.dir() / "word-equations.docx",
                                                 box.dir() / "output/docx/reply_to_reviewers.docx"};
        const auto found = check(box, documents);
        EXPECT_EQ(found.status.code, 0) << found.out << found.err;
        EXPECT_THAT(found.out, ::testing::Not(::testing::HasSubstr("docx: word/"))) << found.out;
    }
}

TEST(DocxValidation, TwoBuildsWithNativeCrossReferencesAreByteIdentical) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    std::string style = box.read("style.yml");
    const std::string off = "docxNativeCrossref: false";
    ASSERT_NE(style.find(off), std::string::npos);
    style.replace(style.find(off), off.size(), "docxNativeCrossref: true");
    box.write("style.yml", style);
    for (const char* mode : {"--mathtype", "--no-mathtype"}) {
        SCOPED_TRACE(mode);
        build(box, {"build", "docx", mode, "-o", "first.docx"});
        build(box, {"build", "docx", mode, "-o", "second.docx"});
        auto package = docx::read_docx_package(box.dir() / "first.docx");
        ASSERT_TRUE(package.ok()) << package.error().display();
        EXPECT_NE(package->find("word/document.xml")->find("DorvelRef_"), std::string::npos)
            << "the bookmarks of native cross-references";
        EXPECT_TRUE(box.read("first.docx") == box.read("second.docx")) << "the two builds differ";
    }
}

}  // namespace
}  // namespace dorvel::e2e
