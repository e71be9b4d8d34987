#include "dorvel/core/template_copy.hpp"

#include <gtest/gtest.h>

#include "dorvel/testing/temp_dir.hpp"

#include <set>

namespace dorvel::core {
namespace {

namespace fs = std::filesystem;

class TemplateCopyTest : public ::testing::Test {
protected:
    fs::path at(const fs::path& relative) const { return dir_ / relative; }
    void write(const fs::path& relative, const std::string& text) const { dir_.write(relative, text); }
    std::string read(const fs::path& relative) const { return dir_.read(relative); }
    // Every path below `dir`, relative, links listed as themselves.
    std::set<std::string> tree(const fs::path& dir) const {
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(at(dir)); it != fs::recursive_directory_iterator(); ++it)
            out.insert(fs::relative(it->path(), at(dir)).string());
        return out;
    }

    dorvel::testing::TempDir dir_;
};

TEST(TemplateNames, SkipList) {
    const struct {
        const char* name;
        bool skipped;
    } cases[] = {
        {"tmp", true},           {".git", true},       {".vqd", true},       {".venv", true},
        {"output", true},        {"target", true},     {".dorvel", true},    {"__pycache__", true},
        {".pandoc-cache", true}, {"module.pyc", true}, {".pyc", true},       {"output.md", false},
        {"tmp.txt", false},      {"Output", false},    {"x.pyc.bak", false}, {"pyc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_skipped_template_name(c.name), c.skipped) << c.name;
}

TEST(TemplateNames, InitEntriesByLanguage) {
    const auto english = init_template_entries(false);
    const auto chinese = init_template_entries(true);
    ASSERT_EQ(english.size(), 8u);
    ASSERT_EQ(chinese.size(), 8u);
    EXPECT_EQ(english[5], (TemplateEntry{"manuscript.md", "manuscript.md"}));
    EXPECT_EQ(chinese[5], (TemplateEntry{"manuscript-cn.md", "manuscript.md"}));
    EXPECT_EQ(chinese[6], (TemplateEntry{"reply_to_reviewers-cn.md", "reply_to_reviewers.md"}));
    EXPECT_EQ(chinese[7], (TemplateEntry{"style-project.yml", "style.yml"}));
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(english[i].target, chinese[i].target);
}

TEST_F(TemplateCopyTest, CopiesTreesWithoutBuildProductsAtAnyDepth) {
    for (const char* file : {"a.md", "output.md", "tmp.txt", "sub/b.txt", "sub/deep/c.txt", "sub/x.pyc",
                             "sub/output/o.txt", "sub/__pycache__/m.pyc", "sub/deep/.git/HEAD", "target/t", "tmp/t"})
        write(fs::path("src") / file, file);
    ASSERT_TRUE(copy_template_tree(at("src"), at("new/parents/dst"), false).ok());
    EXPECT_EQ(tree("new/parents/dst"), (std::set<std::string>{"a.md", "output.md", "tmp.txt", "sub", "sub/b.txt",
                                                              "sub/deep", "sub/deep/c.txt"}));
    EXPECT_EQ(read("new/parents/dst/sub/deep/c.txt"), "sub/deep/c.txt");
}

TEST_F(TemplateCopyTest, KeepExistingAddsOnlyWhatIsMissing) {
    write("src/one.md", "template one");
    write("src/dir/two.md", "template two");
    write("dst/one.md", "edited one");
    ASSERT_TRUE(copy_template_tree(at("src"), at("dst"), true).ok());
    EXPECT_EQ(read("dst/one.md"), "edited one");
    EXPECT_EQ(read("dst/dir/two.md"), "template two");

    ASSERT_TRUE(copy_template_tree(at("src"), at("dst"), false).ok());
    EXPECT_EQ(read("dst/one.md"), "template one");
}

TEST_F(TemplateCopyTest, ALinkAtTheTargetIsNeverWrittenThrough) {
    write("src/file.md", "template");
    write("src/dir/inner.md", "template inner");
    write("outside/victim.md", "precious");
    fs::create_directories(at("dst"));
    fs::create_symlink(at("outside/victim.md"), at("dst/file.md"));
    fs::create_symlink(at("outside"), at("dst/dir"));
    fs::create_symlink(at("nowhere"), at("dst/dangling.md"));
    write("src/dangling.md", "template dangling");

    // Keeping: links stand for existing entries, dangling or not.
    ASSERT_TRUE(copy_template_tree(at("src"), at("dst"), true).ok());
    EXPECT_TRUE(fs::is_symlink(at("dst/file.md")));
    EXPECT_TRUE(fs::is_symlink(at("dst/dangling.md")));
    EXPECT_FALSE(fs::exists(at("nowhere")));
    EXPECT_FALSE(fs::exists(at("outside/inner.md")));

    // Replacing: the links themselves give way to real files and directories.
    ASSERT_TRUE(copy_template_tree(at("src"), at("dst"), false).ok());
    EXPECT_FALSE(fs::is_symlink(at("dst/file.md")));
    EXPECT_EQ(read("dst/file.md"), "template");
    EXPECT_FALSE(fs::is_symlink(at("dst/dir")));
    EXPECT_EQ(read("dst/dir/inner.md"), "template inner");
    EXPECT_EQ(read("outside/victim.md"), "precious");
    EXPECT_FALSE(fs::exists(at("outside/inner.md")));
    EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(TemplateCopyTest, FailuresNameThePath) {
    write("src/file.md", "x");
    write("dst/file.md/blocker", "a directory stands where the file goes");
    auto copied = copy_template_tree(at("src"), at("dst"), false);
    ASSERT_FALSE(copied.ok());
    EXPECT_NE(copied.error().display().find("dst/file.md"), std::string::npos) << copied.error().display();
    // Nothing half-copied is left beside the target.
    EXPECT_EQ(tree("dst"), (std::set<std::string>{"file.md", "file.md/blocker"}));

    auto missing = copy_template_tree(at("no-such-source"), at("dst2"), false);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().display().find("No such file or directory"), std::string::npos)
        << missing.error().display();
}

TEST_F(TemplateCopyTest, TargetScanListsExistingEntriesInOrder) {
    const auto entries = init_template_entries(false);
    write("project/style.yml", "");
    write("project/.agents/x", "");
    fs::create_symlink(at("nowhere"), at("project/CLAUDE.md"));
    EXPECT_EQ(template_target_paths(entries, at("project")),
              (std::vector<std::string>{".agents", "CLAUDE.md", "style.yml"}));
    EXPECT_TRUE(template_target_paths(entries, at("absent")).empty());
}

}  // namespace
}  // namespace dorvel::core
