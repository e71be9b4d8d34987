// `dorvel convert` and `dorvel __decode_docx` as a user and the import
// filter run them: the sample project built with MathType and imported
// back, a document with an object that holds no equation, the map of
// several documents, and the input and runtime checks of `convert`.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/core/digest.hpp"
#include "dorvel/math/ole.hpp"
#include "import_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using docx::equations::testing::make_docx;
using docx::equations::testing::object;
using docx::equations::testing::text;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string object_of(std::string_view latex) {
    auto ole = math::latex_to_ole_object(latex);
    EXPECT_TRUE(ole.ok()) << latex;
    return ole.ok() ? std::string(ole->ole.begin(), ole->ole.end()) : std::string();
}

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Whether anything named "dorvel-convert-*" stands in the directory.
bool has_work_dir(const fs::path& dir) {
    for (const auto& name : testing::entries(dir))
        if (name.starts_with("dorvel-convert-")) return true;
    return false;
}

// Runs with a temporary directory of the sandbox's own, so that a work
// directory left behind is seen.
fs::path private_tmp(Sandbox& box) {
    const fs::path tmp = box.dir() / "tmp";
    fs::create_directories(tmp);
    box.set_env("TMPDIR", tmp.string());
    return tmp;
}

TEST(Convert, SampleProjectComesBackWithItsEquations) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    const fs::path tmp = private_tmp(box);
    auto built = box.run({"build"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    ASSERT_THAT(built.err, HasSubstr("[mathtype] converted="));

    auto r = box.run({"convert", "output/docx/manuscript.docx", "-o", "back"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[convert] Wrote " + (box.dir() / "back/manuscript.md").string() + "\n"));
    EXPECT_THAT(r.err, HasSubstr("[mtef-parser] converted "));
    EXPECT_THAT(r.err, Not(HasSubstr("[WARN]")));
    EXPECT_THAT(r.err, Not(HasSubstr("decode failed")));

    const std::string md = box.read("back/manuscript.md");
    // The display equations as the author wrote them, beside their numbers.
    EXPECT_THAT(md, HasSubstr("$$\\mathcal{L}(\\theta) = \\frac{1}{N} \\sum_{i=1}^{N} \\left( y_i - f_\\theta(x_i) "
                              "\\right)^2 + \\lambda \\lVert \\theta \\rVert_2^2$$ (1)"));
    EXPECT_THAT(md, HasSubstr("$$\\theta_{t+1} = \\theta_t - \\eta \\, \\frac{\\hat{m}_t}{\\sqrt{\\hat{v}_t} + "
                              "\\epsilon}$$ (2)"));
    EXPECT_THAT(md, HasSubstr("where $N$ is the number of samples, $f_\\theta$ the model"));
    EXPECT_THAT(md, Not(HasSubstr(".wmf")));
    EXPECT_THAT(md, Not(HasSubstr("](./media/")));
    EXPECT_EQ(md.find('\r'), std::string::npos);

    // The figures beside it; the equation previews stay behind.
    std::vector<std::string> media = testing::entries(box.dir() / "back/media");
    EXPECT_GE(media.size(), 3u);
    for (const auto& name : media) {
        EXPECT_THAT(md, HasSubstr("](media/" + name + ")")) << name;
        EXPECT_THAT(name, Not(HasSubstr(".wmf")));
    }
    EXPECT_FALSE(has_work_dir(tmp));
}

TEST(Convert, AnObjectWithoutEquationDataStaysAPicture) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    const fs::path tmp = private_tmp(box);
    const std::string broken = "no OLE data";
    box.write("Paper.DOCX",
              make_docx({text("Energy ") + object("i1", "o1") + text(" and ") + object("i2", "o2")}, 2,
                        {object_of("E=mc^2"), broken}));
    auto r = box.run({"convert", "Paper.DOCX"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string digest = core::sha1_hex(broken);
    EXPECT_THAT(r.err, HasSubstr("[WARN] Could not decode equation " + digest + " in " +
                                 (box.dir() / "Paper.DOCX").string() +
                                 ": compound file is shorter than one header sector\n"));
    // One warning from the decoding and one from the filter, nothing more.
    EXPECT_EQ(count_of(r.err, "[WARN]"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "decode failed"), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[mtef-parser] MathType decode failed; keeping preview image\n"));
    EXPECT_THAT(r.err, HasSubstr("[mtef-parser] converted 1 MathType equation(s)\n"));
    const std::string md = box.read("converted/Paper.md");
    EXPECT_THAT(md, HasSubstr("Energy $E=mc^2$ and ![](media/image2.wmf)"));
    EXPECT_THAT(testing::entries(box.dir() / "converted/media"), ElementsAre("image2.wmf"));

    auto map = box.run({"__decode_docx", "Paper.DOCX"});
    EXPECT_EQ(map.exit_code, 0) << map.err;
    EXPECT_THAT(map.out, HasSubstr("\"" + digest + "\":false"));
    EXPECT_THAT(map.out, HasSubstr(":\"E=mc^2\""));
    EXPECT_FALSE(has_work_dir(tmp));
}

TEST(DecodeDocx, OneMapForAllDocumentsInKeyOrder) {
    Sandbox box;
    const std::vector<std::string> latex = {"a", "b^2", "\\sqrt{c}", "\\frac{d}{e}"};
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& l : latex) expected.emplace_back(core::sha1_hex(object_of(l)), l);
    std::sort(expected.begin(), expected.end());
    box.write("one.docx", make_docx({object("i1", "o1") + object("i1", "o2")}, 1, {object_of("\\frac{d}{e}"), object_of("a")}));
    box.write("-two.docx", make_docx({object("i1", "o1") + object("i1", "o2") + object("i1", "o3")}, 1,
                                     {object_of("b^2"), object_of("a"), object_of("\\sqrt{c}")}));
    box.write("none.docx", make_docx({text("No equations.")}, 0, {}));

    auto r = box.run({"__decode_docx", "one.docx", "none.docx", "--", "-two.docx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want = "{";
    for (const auto& [key, value] : expected) {
        if (want.size() > 1) want += ",";
        std::string escaped;
        for (char c : value) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        want += "\"" + key + "\":\"" + escaped + "\"";
    }
    EXPECT_EQ(r.out, want + "}");
    EXPECT_EQ(r.err, "");

    // No objects, and no documents at all, give the empty map and nothing else.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"__decode_docx", "none.docx"}, {"__decode_docx"}, {"__decode_docx", "--"}}) {
        auto empty = box.run(words);
        EXPECT_EQ(empty.exit_code, 0) << words.size();
        EXPECT_EQ(empty.out, "{}") << words.size();
        EXPECT_EQ(empty.err, "") << words.size();
    }

    // A document that cannot be read fails the call, and nothing is printed.
    box.write("broken.docx", "not a zip");
    auto failed = box.run({"__decode_docx", "one.docx", "broken.docx"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_THAT(failed.err, HasSubstr("[ERROR] Invalid DOCX ZIP package"));
}

TEST(Convert, RefusesWhatIsNoDocxAndAnIncompleteRuntime) {
    Sandbox box;
    const fs::path tmp = private_tmp(box);
    box.write("paper.docm", "x");
    box.write("paper", "x");
    fs::create_directories(box.dir() / "folder.docx");
    for (const std::string input : {"paper.docm", "paper", "folder.docx", "missing.docx"}) {
        auto r = box.run({"convert", input});
        EXPECT_EQ(r.exit_code, 1) << input;
        EXPECT_EQ(r.err, "[ERROR] Expected an existing DOCX file: " + (box.dir() / input).string() + "\n") << input;
    }

    // A runtime without one of the filters: the equations are decoded, then
    // the command stops before Pandoc, and no output directory is made.
    const fs::path root = box.dir() / "runtime";
    testing::write_file(root / "pandoc/pandoc-html.yml", "");
    testing::write_file(root / "pandoc/filters/convert/mtef_parser.lua", "");
    testing::write_file(root / "pandoc/filters/convert/equation_tables.lua", "");
    box.set_env("DORVEL_RESOURCE_ROOT", root.string());
    box.write("paper.docx", make_docx({object("i1", "o1")}, 1, {"broken"}));
    auto r = box.run({"convert", "paper.docx", "-o", "out"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("[WARN] Could not decode equation "));
    EXPECT_THAT(r.err, HasSubstr("[ERROR] Convert filter is missing: " +
                                 fs::canonical(root).string() + "/pandoc/filters/convert/crossrefs.lua\n"));
    EXPECT_FALSE(box.exists("out"));
    EXPECT_FALSE(has_work_dir(tmp));
}

}  // namespace
}  // namespace dorvel::e2e
