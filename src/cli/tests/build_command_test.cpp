// The decisions of the build command before anything is built: the
// output path and the option combinations.
#include "dorvel/cli/build_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::cli {
namespace {

namespace fs = std::filesystem;

TEST(BuildCommand, OutputPaths) {
    struct Case {
        const char* name;
        BuildTarget target;
        std::optional<fs::path> markdown, output;
        std::optional<std::string> project_name, target_dir;
        fs::path expected;
    };
    const fs::path input = "/p/chapters/paper.md";
    const Case cases[] = {
        {"named manuscript, default folder",
         BuildTarget::Docx,
         "chapters/paper.md",
         {},
         {},
         {},
         "/p/output/docx/paper.docx"},
        {"absolute folder variable", BuildTarget::Docx, "paper.md", {}, {}, "/elsewhere", "/elsewhere/paper.docx"},
        {"relative folder variable", BuildTarget::Docx, "paper.md", {}, {}, "out", "/p/out/paper.docx"},
        {"project name without a named manuscript",
         BuildTarget::Latex,
         {},
         {},
         "thesis",
         {},
         "/p/output/latex/thesis.tex"},
        {"project name ignored for a named manuscript",
         BuildTarget::Latex,
         "paper.md",
         {},
         "thesis",
         {},
         "/p/output/latex/paper.tex"},
        {"neither: manuscript", BuildTarget::Json, {}, {}, {}, {}, "/p/output/json/manuscript.json"},
        {"empty folder variable is the project", BuildTarget::Json, {}, {}, {}, "", "/p/manuscript.json"},
        {"output file wins", BuildTarget::Docx, "paper.md", "x/final.docx", "thesis", "/elsewhere", "/p/x/final.docx"},
        {"absolute output file", BuildTarget::Html, {}, "/tmp/a.html", {}, {}, "/tmp/a.html"},
    };
    for (const Case& c : cases) {
        BuildArgs args;
        args.target = c.target;
        args.markdown = c.markdown;
        args.output = c.output;
        EXPECT_EQ(build_output_path(args, "/p", input, c.project_name, c.target_dir), c.expected) << c.name;
    }
}

TEST(BuildCommand, OptionCombinationsInTheirOrder) {
    struct Case {
        const char* name;
        BuildArgs args;
        const char* message;  // empty: accepted
    };
    auto with = [](BuildTarget t, auto change) {
        BuildArgs a;
        a.target = t;
        change(a);
        return a;
    };
    const Case cases[] = {
        {"both manuscripts, even the same file",
         with(BuildTarget::Docx,
              [](BuildArgs& a) {
                  a.markdown = "a.md";
                  a.manuscript = "a.md";
              }),
         "Specify the markdown file either positionally or with --manuscript, not both."},
        {"mathtype before lang",
         with(BuildTarget::Latex,
              [](BuildArgs& a) {
                  a.no_mathtype = true;
                  a.lang = "en";
              }),
         "--mathtype/--no-mathtype is only supported by the docx target."},
        {"lang before reference doc",
         with(BuildTarget::Json,
              [](BuildArgs& a) {
                  a.lang = "en";
                  a.reference_doc = "r.docx";
              }),
         "--lang is only supported by the docx target."},
        {"reference doc", with(BuildTarget::Html, [](BuildArgs& a) { a.reference_doc = "r.docx"; }),
         "--reference-doc is only supported by the docx target."},
        {"start server on docx", with(BuildTarget::Docx, [](BuildArgs& a) { a.start_server = true; }),
         "--start-server is only supported by the html target."},
        {"start server on latex", with(BuildTarget::Latex, [](BuildArgs& a) { a.start_server = true; }),
         "--start-server is only supported by the html target."},
        {"start server on html", with(BuildTarget::Html, [](BuildArgs& a) { a.start_server = true; }), ""},
        {"docx with every docx option",
         with(BuildTarget::Docx,
              [](BuildArgs& a) {
                  a.mathtype = "auto";
                  a.lang = "zh";
                  a.reference_doc = "r.docx";
              }),
         ""},
    };
    for (const Case& c : cases) {
        auto status = check_build_options(c.args);
        if (*c.message) {
            ASSERT_FALSE(status.ok()) << c.name;
            EXPECT_EQ(status.error().display(), c.message) << c.name;
        } else {
            EXPECT_TRUE(status.ok()) << c.name;
        }
    }
}

}  // namespace
}  // namespace dorvel::cli
