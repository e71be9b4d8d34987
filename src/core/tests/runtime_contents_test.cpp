// Checks of the resource tree the program carries: files that readers open by
// fixed relative paths exist, and the copies that must agree do agree.
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/core/base_styles.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

const fs::path kResources = fs::path(DORVEL_SOURCE_DIR) / "resources";

// Each `${.}/...` path of a defaults file, relative to the pandoc directory.
std::vector<std::string> defaults_paths(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find("${.}/", at)) != std::string::npos) {
        at += 5;
        std::size_t end = text.find_first_of("\r\n", at);
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

TEST(RuntimeContents, ReferenceDocxHoldsExactlyItsUnpackedParts) {
    const fs::path dir = kResources / "pandoc" / "manuscript-template";
    const std::string docx = read_file(dir / "reference-doc.docx");
    zip_error_t err;
    zip_source_t* src = zip_source_buffer_create(docx.data(), docx.size(), 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        const std::string name = zip_get_name(za, i, 0);
        names.push_back(name);
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, i, 0);
        ASSERT_EQ(zip_fread(f, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
        zip_fclose(f);
        EXPECT_EQ(bytes, read_file(dir / "reference-doc" / name)) << name << ": run scripts/gen/reference_docx.py";
    }
    zip_close(za);
    std::vector<std::string> unpacked;
    for (const auto& e : fs::recursive_directory_iterator(dir / "reference-doc")) {
        if (e.is_regular_file())
            unpacked.push_back(e.path().lexically_relative(dir / "reference-doc").generic_string());
    }
    std::sort(unpacked.begin(), unpacked.end());
    EXPECT_EQ(names, unpacked);
    EXPECT_EQ(names.size(), 14u);
}

TEST(RuntimeContents, BuiltInBaseStylesAreTheRuntimeFiles) {
    EXPECT_EQ(builtin_base_style_text(false), read_file(kResources / "template" / "style.yml"));
    EXPECT_EQ(builtin_base_style_text(true), read_file(kResources / "template" / "style-cn.yml"));
}

TEST(RuntimeContents, BaseStylesNameCitationStylesTheRuntimeCarries) {
    for (bool chinese : {false, true}) {
        const std::string text(builtin_base_style_text(chinese));
        const std::string key = "\n  csl: \"";
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        const std::size_t start = at + key.size();
        const std::string csl = text.substr(start, text.find('"', start) - start);
        EXPECT_TRUE(fs::is_regular_file(kResources / csl)) << csl;
    }
}

TEST(RuntimeContents, DefaultsFilesNameExistingTemplatesAndReferenceDocument) {
    for (const char* name : {"pandoc-docx.yml", "pandoc-latex.yml", "pandoc-html.yml"}) {
        const std::string text = read_file(kResources / "pandoc" / name);
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.find('\r'), std::string::npos) << name << " must have LF line ends";
        for (const std::string& path : defaults_paths(text)) {
            // The Lua filters are checked with the filters themselves.
            if (path.starts_with("filters/") || path.empty()) continue;
            if (path == "templates/default.html") continue;  // the HTML template comes with the HTML styles
            EXPECT_TRUE(fs::is_regular_file(kResources / "pandoc" / path)) << name << ": " << path;
        }
    }
}

TEST(RuntimeContents, TemplatesShipEveryPartialTheyInclude) {
    const fs::path dir = kResources / "pandoc" / "templates";
    const Regex partial = Regex::must_compile(R"(\$\{?([A-Za-z0-9_-]+\.latex)\(\)\}?\$)", "partial call");
    std::vector<std::string> seen;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string text = read_file(e.path());
        for (const RegexMatch& m : partial.find_all(text)) {
            const std::string name(*m.group(1));
            seen.push_back(name);
            EXPECT_TRUE(fs::is_regular_file(dir / name)) << e.path().filename() << " includes " << name;
        }
    }
    EXPECT_THAT(seen, ::testing::IsSupersetOf({"common.latex", "fonts.latex", "hypersetup.latex"}));
    EXPECT_EQ(read_file(dir / "fonts.latex"), "\\usepackage{iftex}\r\n");
}

TEST(RuntimeContents, ProjectTemplateHoldsWhatInitCopiesAndTheCompletenessFiles) {
    const fs::path tmpl = kResources / "template";
    for (const char* entry : {".agents", ".vscode", "examples"}) EXPECT_TRUE(fs::is_directory(tmpl / entry)) << entry;
    for (const char* entry :
         {".gitignore", "CLAUDE.md", "AGENTS.md", "manuscript.md", "manuscript-cn.md", "reply_to_reviewers.md",
          "reply_to_reviewers-cn.md", "style-project.yml", "examples/references/sample-references.bib"}) {
        EXPECT_TRUE(fs::is_regular_file(tmpl / entry)) << entry;
    }
    EXPECT_TRUE(is_resource_root(kResources));
    // Every figure the sample manuscripts show is in the template.
    const Regex image = Regex::must_compile(R"(\]\((examples/images/[^)]+)\))", "image link");
    for (const char* name : {"manuscript.md", "manuscript-cn.md"}) {
        const std::string text = read_file(tmpl / name);
        const auto images = image.find_all(text);
        for (const RegexMatch& m : images) {
            EXPECT_TRUE(fs::is_regular_file(tmpl / std::string(*m.group(1)))) << name << ": " << *m.group(1);
        }
        EXPECT_EQ(images.size(), 4u) << name;
    }
}

}  // namespace
}  // namespace dorvel::core
