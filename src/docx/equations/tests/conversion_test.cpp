#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dorvel/core/paths.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/docx/equations/conversion.hpp"
#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "fixtures.hpp"

namespace dorvel::docx::equations {
namespace {

using namespace testing;
using dorvel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBrokenSetData =
    "\xE7\x94\xB1\xE4\xBA\x8E Exception.ToString() \xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C\xE5\x9B\xA0\xE6\xAD\xA4"
    "\xE6\x97\xA0\xE6\xB3\x95\xE6\x89\x93\xE5\x8D\xB0\xE5\xBC\x82\xE5\xB8\xB8\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\xB2";

// A project, a per-user home and a resource root of its own, and a pass
// whose lines are collected.
class PassTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("DORVEL_HOME", (dir_ / "home").string());
        env_.set("PATH", (dir_ / "path").string() + ":/usr/bin:/bin");
        std::filesystem::create_directories(dir_ / "project");
        std::filesystem::create_directories(dir_ / "root");
        options_.lines = [this](const std::string& line) { lines_.push_back(line); };
        options_.layout_engines = &engines_;
        options_.helper_timeout = std::chrono::seconds(30);
        settings_.values.mathtypeConversionMethod = core::ConversionMethod::Native;
    }

    Result<ConversionStats> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                                    const std::optional<std::filesystem::path>& debug = std::nullopt) {
        lines_.clear();
        return convert_docx_equations(input, output, {dir_ / "root", dir_ / "root/pandoc", {}}, settings_,
                                      dir_ / "project", debug, options_);
    }
    std::filesystem::path docx(const std::string& body, const std::string& styles = "", const char* name = "in.docx") {
        return write_docx(dir_ / name, equation_package(body, styles));
    }
    DocxPackage read(const std::filesystem::path& path) {
        auto p = read_docx_package(path);
        EXPECT_TRUE(p.ok());
        return p.ok() ? std::move(p).value() : DocxPackage{};
    }
    std::filesystem::path cache_root() { return *core::project_state_dir(dir_ / "project") / kCacheDirectory; }
    // A helper under the resource root that copies the given object and
    // preview, or fails with `error`; and a registry that knows MathType.
    void install_helper(const Bytes& ole, const std::string& error = "") {
        const Bytes wmf = valid_wmf();
        dir_.write("helper-out/ole.bin", std::string(ole.begin(), ole.end()));
        dir_.write("helper-out/preview.wmf", std::string(wmf.begin(), wmf.end()));
        std::string body = R"(while [ $# -gt 0 ]; do
  case "$1" in --output) out="$2"; shift ;; --preview-output) preview="$2"; shift ;; esac; shift
done
)";
        body += error.empty() ? "cp '" + (dir_ / "helper-out/ole.bin").string() + "' \"$out\"\ncp '" +
                                    (dir_ / "helper-out/preview.wmf").string() + "' \"$preview\"\n"
                              : "printf '%s' '" + error + "' >&2\nexit 1\n";
        dorvel::testing::write_script(dir_ / "root" / std::string(kHelperRelativePath), body);
        dorvel::testing::write_script(dir_ / "path/reg.exe", "exit 0\n");
    }

    TempDir dir_;
    dorvel::testing::EnvGuard env_;
    std::vector<std::string> lines_;
    std::atomic<int> layouts_{0};
    wmf::FormulaLayoutEngines engines_ = box_engines(&layouts_);
    ConversionOptions options_;
    core::StyleSettings settings_;
};

std::string part(const DocxPackage& p, std::string_view name) {
    const std::string* bytes = p.find(name);
    return bytes != nullptr ? *bytes : std::string();
}

TEST_F(PassTest, WithoutMarkersTheInputIsCopiedAsItIs) {
    const auto input = docx("<w:p><w:r><w:t>no math</w:t></w:r>" + omml("x") + "</w:p>");
    auto stats = convert(input, dir_ / "out.docx");
    ASSERT_TRUE(stats.ok()) << stats.error().display();
    EXPECT_EQ(stats->equations, 0u);
    EXPECT_EQ(dir_.read("out.docx"), dir_.read("in.docx"));
    EXPECT_TRUE(lines_.empty());

    // The same path is not written at all.
    struct stat before {}, after {};
    ::stat(input.c_str(), &before);
    ASSERT_TRUE(convert(input, dir_ / "in.docx").ok());
    ::stat(input.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "home"));
}

TEST_F(PassTest, ConvertsRetainsCachesAndRepairs) {
    const std::string body = "<w:p><w:r><w:t>a </w:t></w:r>" + inline_equation("x^2") + "</w:p>" +  // 1
                             display_paragraphs("\\frac{a}{b}") +                                     // 2
                             "<w:p>" + inline_equation("\\fail") + "</w:p>" +                         // 3
                             "<w:p>" + inline_equation(" x^2 ") + "</w:p>";                           // 4
    const auto input = docx(body);
    auto first = convert(input, dir_ / "out.docx");
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(first->equations, 4u);
    EXPECT_EQ(first->converted, 3u);
    EXPECT_EQ(first->retained, 1u);
    EXPECT_EQ(first->cache_hits, 1u);  // equation 4 finds what equation 1 stored
    EXPECT_THAT(lines_, ElementsAre("[WARN] MathType native failed for equation 3: Undefined control sequence: \\fail",
                                    "[WARN] MathType equation 3 failed; retaining the Word equation: Undefined "
                                    "control sequence: \\fail",
                                    "[mathtype] converted=3, retained=1, cache hits=1"));

    DocxPackage out = read(dir_ / "out.docx");
    for (int n : {1, 2, 4}) {
        EXPECT_TRUE(out.contains("word/media/mathtype_formula_" + std::to_string(n) + ".wmf")) << n;
        EXPECT_TRUE(out.contains("word/embeddings/mathtype_formula_" + std::to_string(n) + ".bin")) << n;
    }
    EXPECT_FALSE(out.contains("word/media/mathtype_formula_3.wmf"));
    const std::string document = part(out, "word/document.xml");
    EXPECT_THAT(document, Not(HasSubstr("MTLATEX")));
    EXPECT_THAT(document, HasSubstr("<m:t>\\fail</m:t>"));  // the retained Word equation
    EXPECT_THAT(document, HasSubstr(R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")"));
    // The display marker's paragraph is gone, the object sits in the OMML's
    // paragraph, and the inline one keeps its text beside it.
    EXPECT_THAT(document, HasSubstr("<w:p><w:r><w:t>a </w:t></w:r><w:r><w:rPr><w:position"));
    EXPECT_THAT(document, HasSubstr(R"(<w:p><w:r><w:object w14:anchorId="5FA61A83")"));
    // rId1 is the styles: the objects take rId2 to rId7.
    const std::string rels = part(out, "word/_rels/document.xml.rels");
    EXPECT_THAT(rels, HasSubstr(R"(<Relationship Id="rId2" Target="media/mathtype_formula_1.wmf")"));
    EXPECT_THAT(rels, HasSubstr(R"(<Relationship Id="rId7" Target="embeddings/mathtype_formula_4.bin")"));
    EXPECT_THAT(part(out, "[Content_Types].xml"),
                HasSubstr(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default )"
                          R"(ContentType="image/x-wmf" Extension="wmf"/><Default ContentType="application/)"
                          R"(vnd.openxmlformats-officedocument.oleObject" Extension="bin"/>)"));
    EXPECT_EQ(part(out, "word/styles.xml"), part(read(input), "word/styles.xml"));

    // A second build takes every equation from the cache.
    const int layouts = layouts_;
    ASSERT_TRUE(convert(input, dir_ / "again.docx").ok());
    EXPECT_EQ(lines_.back(), "[mathtype] converted=3, retained=1, cache hits=3");
    EXPECT_EQ(layouts_, layouts + 1);  // only the failing one is tried again
    EXPECT_EQ(dir_.read("again.docx"), dir_.read("out.docx"));

    // Overwriting one entry's preview converts that equation again and
    // restores the entry.
    std::vector<std::filesystem::path> previews;
    for (const auto& e : std::filesystem::recursive_directory_iterator(cache_root()))
        if (e.path().filename() == "preview.wmf") previews.push_back(e.path());
    ASSERT_EQ(previews.size(), 2u);
    const std::string original = dorvel::testing::read_file(previews[0]);
    dorvel::testing::write_file(previews[0], "not a metafile");
    ASSERT_TRUE(convert(input, dir_ / "third.docx").ok());
    EXPECT_EQ(dorvel::testing::read_file(previews[0]), original);
    // Whichever entry it was, the other equations still come from the cache.
    EXPECT_EQ(lines_.back(), "[mathtype] converted=3, retained=1, cache hits=2");
    EXPECT_EQ(dir_.read("third.docx"), dir_.read("out.docx"));
}

TEST_F(PassTest, ParallelConversionGivesTheBytesOfASequentialRun) {
    std::string body;
    for (int i = 0; i < 60; ++i) {
        const std::string latex = "x_{" + std::to_string(i % 23) + "}" + (i % 7 == 0 ? "\\fail" : "");
        body += i % 3 == 0 ? display_paragraphs(latex) : "<w:p>" + inline_equation(latex) + "</w:p>";
    }
    const auto input = docx(body);
    options_.threads = 1;
    ASSERT_TRUE(convert(input, dir_ / "one.docx").ok());
    const auto sequential_lines = lines_;
    for (unsigned threads : {8u, 3u, 0u}) {
        std::filesystem::remove_all(dir_ / "home");
        options_.threads = threads;
        ASSERT_TRUE(convert(input, dir_ / "many.docx").ok());
        EXPECT_EQ(lines_, sequential_lines) << threads;
        EXPECT_EQ(dir_.read("many.docx"), dir_.read("one.docx")) << threads;
    }
    EXPECT_THAT(sequential_lines.back(), HasSubstr("converted=51, retained=9, cache hits=11"));
}

TEST(ConversionThreads, OnePerEightDistinctEquationsUpToTheCores) {
    const unsigned cores = std::max(1u, dorvel::platform::available_cores());
    const std::vector<std::pair<std::size_t, unsigned>> cases = {
        {0, 1}, {1, 1}, {8, 1}, {9, std::min(2u, cores)}, {24, std::min(3u, cores)}, {100000, cores},
    };
    for (const auto& [distinct, threads] : cases)
        EXPECT_EQ(conversion_threads(distinct), threads) << distinct;
}

TEST_F(PassTest, PreferencesPerFontSize) {
    const std::string eqp = "; prefs\r\n[Styles]\r\nText=Times New Roman\r\n  [sizes]  \r\n  Full=12 pt\r\nScript=58 %";
    const std::vector<std::tuple<std::string, double, std::string, std::string>> cases = {
        {eqp, 10.5, "full-10_5pt.eqp", "; prefs\n[Styles]\nText=Times New Roman\n  [sizes]  \nFull=10.5 pt\nScript=58 %\n"},
        {eqp, 12.0, "full-12pt.eqp", "; prefs\n[Styles]\nText=Times New Roman\n  [sizes]  \nFull=12 pt\nScript=58 %\n"},
        {eqp, 9.3, "full-9_5pt.eqp", "; prefs\n[Styles]\nText=Times New Roman\n  [sizes]  \nFull=9.5 pt\nScript=58 %\n"},
        {"[Sizes]\nFull=1 pt\n[Other]\nFull=2 pt\n", 11.25, "full-11pt.eqp", "[Sizes]\nFull=11 pt\n[Other]\nFull=2 pt\n"},
    };
    for (const auto& [text, size, name, expected] : cases) {
        auto path = write_size_preferences(text, dir_ / "work", size);
        ASSERT_TRUE(path.ok()) << name;
        EXPECT_EQ(*path, dir_ / "work/prefs" / name);
        EXPECT_EQ(dorvel::testing::read_file(*path), expected) << name;
    }
    for (const char* missing : {"[Styles]\nFull=12 pt\n", "[Sizes]\nfull=12 pt\n", ""}) {
        auto path = write_size_preferences(missing, dir_ / "work", 12);
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error().display(), "MathType preferences template has no [Sizes]/Full setting");
    }

    // In the pass: equations with a size use the template, equations
    // without one convert without a preferences file.
    const std::string styles =
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="21"/></w:rPr></w:rPrDefault></w:docDefaults>)";
    dir_.write("root/" + std::string(kPreferencesTemplatePath), "[Styles]\nText=Times New Roman\n");
    ASSERT_TRUE(convert(docx("<w:p>" + inline_equation("x") + "</w:p>", styles), dir_ / "out.docx").ok());
    EXPECT_THAT(lines_, ElementsAre("[WARN] MathType equation 1 failed; retaining the Word equation: MathType "
                                    "preferences template has no [Sizes]/Full setting",
                                    "[mathtype] converted=0, retained=1, cache hits=0"));
    ASSERT_TRUE(convert(docx("<w:p>" + inline_equation("x") + "</w:p>"), dir_ / "out.docx").ok());
    EXPECT_EQ(lines_.back(), "[mathtype] converted=1, retained=0, cache hits=0");
}

TEST_F(PassTest, SetDataFailuresDisableSetData) {
    settings_.values.mathtypeConversionMethod = core::ConversionMethod::SetData;
    install_helper(valid_ole(), "helper: " + kBrokenSetData);
    std::string body;
    for (const char* latex : {"a", "b", "c", "d"}) body += "<w:p>" + inline_equation(latex) + "</w:p>";
    ASSERT_TRUE(convert(docx(body), dir_ / "out.docx").ok());
    const std::string failed = "MathType helper failed (exit code: 1): ; helper: " + kBrokenSetData;
    EXPECT_THAT(lines_, ElementsAre("[WARN] MathType set-data failed for equation 1: " + failed,
                                    "[WARN] MathType equation 1 failed; retaining the Word equation: " + failed,
                                    "[WARN] MathType set-data failed for equation 2: " + failed,
                                    "[WARN] MathType equation 2 failed; retaining the Word equation: " + failed,
                                    "[WARN] MathType set-data failed three consecutive times; using native for "
                                    "subsequent equations",
                                    "[WARN] MathType set-data failed for equation 3: " + failed,
                                    "[WARN] MathType equation 3 failed; retaining the Word equation: " + failed,
                                    "[WARN] MathType equation 4 failed; retaining the Word equation: No MathType "
                                    "backend is available",
                                    "[mathtype] converted=0, retained=4, cache hits=0"));
}

TEST_F(PassTest, OtherSetDataFailuresNeverDisableIt) {
    settings_.values.mathtypeConversionMethod = core::ConversionMethod::SetData;
    std::string body;
    for (const char* latex : {"a", "b", "c", "d", "e"}) body += "<w:p>" + inline_equation(latex) + "</w:p>";
    const auto input = docx(body);
    // Two qualifying failures, one other, then two qualifying ones again.
    dorvel::testing::write_script(dir_ / "path/reg.exe", "exit 0\n");
    const std::string counter = (dir_ / "count").string();
    dorvel::testing::write_script(dir_ / "root" / std::string(kHelperRelativePath),
                                  "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" +
                                      counter + "'\nif [ $n = 3 ]; then echo other >&2; else printf '%s' '" +
                                      kBrokenSetData + "' >&2; fi\nexit 1\n");
    ASSERT_TRUE(convert(input, dir_ / "out.docx").ok());
    for (const auto& line : lines_) EXPECT_THAT(line, Not(HasSubstr("three consecutive times")));
    EXPECT_EQ(dir_.read("count"), "5\n");
}

TEST_F(PassTest, BothPrefersSetDataAndKeepsNativeWhenItFails) {
    settings_.values.mathtypeConversionMethod = core::ConversionMethod::Both;
    install_helper(valid_ole());
    const auto input = docx("<w:p>" + inline_equation("x") + "</w:p>");
    ASSERT_TRUE(convert(input, dir_ / "out.docx", dir_ / "debug").ok());
    EXPECT_THAT(lines_, ElementsAre("[WARN] MathType native and set-data outputs differ for equation 1; using set-data",
                                    "[mathtype] converted=1, retained=0, cache hits=0"));
    const Bytes ole = valid_ole();
    EXPECT_EQ(part(read(dir_ / "out.docx"), "word/embeddings/mathtype_formula_1.bin"), std::string(ole.begin(), ole.end()));
    EXPECT_EQ(dorvel::testing::entries(dir_ / "debug"),
              (std::vector<std::string>{"eq_001.json", "eq_001.native.json", "eq_001.native.mtef.bin",
                                        "eq_001.native.ole.bin", "eq_001.native.tex", "eq_001.native.wmf",
                                        "eq_001.ole.bin", "eq_001.tex", "eq_001.wmf"}));
    EXPECT_EQ(dir_.read("debug/eq_001.tex"), "$x$");

    install_helper(valid_ole(), "no MathType here");
    ASSERT_TRUE(convert(docx("<w:p>" + inline_equation("y") + "</w:p>"), dir_ / "out2.docx").ok());
    EXPECT_THAT(lines_, ElementsAre("[WARN] MathType set-data failed for equation 1: MathType helper failed (exit "
                                    "code: 1): ; no MathType here",
                                    "[mathtype] converted=1, retained=0, cache hits=0"));
}

TEST_F(PassTest, AutoTriesSetDataFirstOnlyWhereMathTypeIsRegistered) {
    settings_.values.mathtypeConversionMethod = core::ConversionMethod::Auto;
    const auto input = docx("<w:p>" + inline_equation("x") + "</w:p>");
    ASSERT_TRUE(convert(input, dir_ / "out.docx").ok());
    EXPECT_THAT(lines_, ElementsAre("[mathtype] converted=1, retained=0, cache hits=0"));

    install_helper(valid_ole(), "not today");
    ASSERT_TRUE(convert(input, dir_ / "out.docx").ok());
    EXPECT_THAT(lines_, ElementsAre("[WARN] MathType set-data failed for equation 1: MathType helper failed (exit "
                                    "code: 1): ; not today",
                                    "[mathtype] converted=1, retained=0, cache hits=1"));
}

TEST_F(PassTest, StructuralFaultsEndThePassAndWriteNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<w:p>" + marker_run("inline", "x") + "</w:p>", "Trailing MathType marker was not followed by OMML"},
        {"<w:p>" + marker_run("Display", "x") + omml("x") + "</w:p>", "Unknown MathType marker kind: Display"},
    };
    for (const auto& [body, message] : cases) {
        auto r = convert(docx(body), dir_ / "out.docx");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), message);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out.docx"));
    }
    DocxPackage taken = equation_package("<w:p>" + inline_equation("x") + "</w:p>");
    taken.insert("word/embeddings/mathtype_formula_1.bin", "mine");
    auto r = convert(write_docx(dir_ / "taken.docx", taken), dir_ / "out.docx");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "Generated MathType part already exists for equation 1");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.docx"));
}

}  // namespace
}  // namespace dorvel::docx::equations
