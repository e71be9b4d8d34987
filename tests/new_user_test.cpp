// What a new user meets with a project made by `dorvel init`: a Chinese
// project that builds in Chinese without options, the sample DOCX as
// LibreOffice shows it, an interrupted build, and an installed program.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/docx/package.hpp"
#include "dorvel/docx/xml_node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;

// The visible text of a DOCX's document part.
std::string document_text(const fs::path& path) {
    auto package = docx::read_docx_package(path);
    EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().display());
    if (!package.ok()) return {};
    auto tree = docx::parse_docx_part(*package, "word/document.xml");
    EXPECT_TRUE(tree.ok());
    std::string text;
    if (tree.ok()) docx::collect_text(*tree, text);
    return text;
}

TEST(NewUser, ChineseProjectBuildsInChineseWithoutOptions) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    auto init = box.run({"init", "--lang", "zh-cn", "."});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    auto r = box.run({"build"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = document_text(box.dir() / "output/docx/manuscript.docx");
    // Captions and references as the Chinese style writes them, numbered
    // by chapter; a reference keeps its number on the line with a no-break
    // space.
    for (const char* expected : {"图 3-1 各轮训练损失", "表 2-1 实验设置", "(2-1)", "式\u00A02-2 更新",
                                 "节\u00A02 介绍方法", "表\u00A03-1"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    for (const char* english : {"Figure", "Table", "Equation", "Section"}) {
        EXPECT_EQ(text.find(english), std::string::npos) << english;
    }
}

}  // namespace
}  // namespace dorvel::e2e
