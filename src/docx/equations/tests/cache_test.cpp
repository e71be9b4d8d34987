#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/core/json.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "fixtures.hpp"

namespace dorvel::docx::equations {
namespace {

using namespace testing;
using dorvel::testing::TempDir;
using ::testing::HasSubstr;

TEST(Payload, RewriteAndWrap) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x^2", "$x^2$"},
        {"  \\[ a+b \\] ", "$$a+b$$"},
        {"\\( a \\)", "$a$"},
        {"$x$", "$x$"},
        {"$", "$"},
        {"", "$$"},
        {"a", "$a$"},
        {"\\(\\)", "$$"},
        {"\\begin{aligned}a&=b\\end{aligned}", "$\\begin{align}a&=b\\end{align}$"},
        {"\\begin { aligned }x\\end{ aligned}", "$\\begin{align}x\\end{align}$"},
        {"\\begin{alignedat}{2}x\\end{alignedat}", "$\\begin{alignedat}{2}x\\end{alignedat}$"},
    };
    for (const auto& [latex, payload] : cases) {
        auto r = rewrite_aligned_environment(latex);
        ASSERT_TRUE(r.ok()) << latex;
        EXPECT_EQ(*r, payload) << latex;
    }
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.math_font = "XITS Math";
        context_.calligraphic_font = "XITS Math";
        context_.cache_root = dir_ / "cache";
        context_.work_dir = dir_ / "work";
        context_.layout_engines = &engines_;
    }
    std::string key(const MarkedEquation& eq, core::ConversionMethod method,
                    const std::optional<std::filesystem::path>& prefs = std::nullopt) {
        auto payload = rewrite_aligned_environment(eq.latex);
        auto k = equation_cache_key(context_, *payload, eq, method, prefs);
        EXPECT_TRUE(k.ok());
        return k.ok() ? core::write_json(*k) : "";
    }
    std::filesystem::path entry(const MarkedEquation& eq) {
        return cache_entry_dir(context_.cache_root, key(eq, core::ConversionMethod::Native));
    }

    TempDir dir_;
    std::atomic<int> layouts_{0};
    wmf::FormulaLayoutEngines engines_ = box_engines(&layouts_);
    EquationConversionContext context_;
};

TEST_F(CacheTest, KeyMembersPerMethod) {
    const std::string engine(engine_identity());
    ASSERT_EQ(engine.size(), 64u);
    MarkedEquation eq{12.0, " x^2 ", "inline", {}, {}};
    context_.helper_digest = "h";
    context_.font_digest = "f";
    EXPECT_EQ(key(eq, core::ConversionMethod::Native),
              R"({"version":2,"payload":"$x^2$","font_size":12.0,"prefs":null,"method":"native","engine":")" + engine +
                  R"(","helper":null,"backend":"typeset","style":"inline","font":{"font":"XITS Math",)"
                  R"("calligraphicFont":"XITS Math"},"font_digest":"f","calligraphic_font_digest":null})");
    EXPECT_EQ(key(eq, core::ConversionMethod::SetData),
              R"({"version":2,"payload":"$x^2$","font_size":12.0,"prefs":null,"method":"set-data","engine":null,)"
              R"("helper":"h","backend":null,"style":null,"font":null,"font_digest":null,"calligraphic_font_digest":null})");
    EXPECT_EQ(key(eq, core::ConversionMethod::NativeSdk),
              R"({"version":2,"payload":"$x^2$","font_size":12.0,"prefs":null,"method":"native-sdk","engine":")" +
                  engine +
                  R"(","helper":"h","backend":null,"style":null,"font":null,"font_digest":null,"calligraphic_font_digest":null})");
    context_.renderer = wmf::FormulaRenderer::TexLayout;
    MarkedEquation unsized{std::nullopt, "x", "display", {}, {}};
    EXPECT_THAT(key(unsized, core::ConversionMethod::Native),
                HasSubstr(R"("font_size":null,"prefs":null,"method":"native")"));
    EXPECT_THAT(key(unsized, core::ConversionMethod::Native),
                HasSubstr(R"("backend":"texlayout","style":"display","font":null,"font_digest":null,)"));

    // A preferences path that names no file keys like no path at all; the
    // content of an existing one is part of the key.
    EXPECT_EQ(key(eq, core::ConversionMethod::SetData, dir_ / "missing.eqp"), key(eq, core::ConversionMethod::SetData));
    dir_.write("a.eqp", "one");
    const std::string first = key(eq, core::ConversionMethod::SetData, dir_ / "a.eqp");
    EXPECT_THAT(first, HasSubstr("\"prefs\":\"" + digest_hex("one") + "\""));
    dir_.write("a.eqp", "two");
    EXPECT_NE(key(eq, core::ConversionMethod::SetData, dir_ / "a.eqp"), first);
}

TEST_F(CacheTest, MissConvertsAndStoresThenHitsWithoutConverting) {
    MarkedEquation eq{10.5, "x^2", "inline", {}, {}};
    auto first = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_FALSE(first->from_cache);
    EXPECT_EQ(layouts_, 1);
    const auto dir = entry(eq);
    EXPECT_EQ(dir.parent_path().filename().string(), dir.filename().string().substr(0, 2));
    EXPECT_EQ(dorvel::testing::entries(dir),
              (std::vector<std::string>{"equation.ole.bin", "manifest.json", "metadata.json", "preview.wmf"}));
    auto manifest = core::read_json(dorvel::testing::read_file(dir / "manifest.json"));
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(*manifest->get("wmf")->as_string(), digest_hex(dorvel::testing::read_file(dir / "preview.wmf")));
    EXPECT_THAT(dorvel::testing::read_file(dir / "metadata.json"), HasSubstr("\"baseline_from_bottom_pt\""));

    // Only white space differs: the same entry.
    MarkedEquation spaced{10.5, "  x^2\n", "inline", {}, {}};
    auto second = convert_equation_cached(context_, spaced, 2, core::ConversionMethod::Native, std::nullopt);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->from_cache);
    EXPECT_EQ(layouts_, 1);
    EXPECT_EQ(second->ole, first->ole);
    EXPECT_EQ(second->wmf, first->wmf);
    EXPECT_EQ(second->metadata, first->metadata);
}

TEST_F(CacheTest, DamagedEntryIsConvertedAgainAndRepaired) {
    MarkedEquation eq{12.0, "a+b", "display", {}, {}};
    ASSERT_TRUE(convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt).ok());
    const auto dir = entry(eq);
    const std::string preview = dorvel::testing::read_file(dir / "preview.wmf");
    const std::string manifest = dorvel::testing::read_file(dir / "manifest.json");
    std::string upper = manifest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Each damage turns the lookup into a miss that rewrites the entry.
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"other preview bytes", [&] { dorvel::testing::write_file(dir / "preview.wmf", "garbage"); }},
        {"upper-case digests", [&] { dorvel::testing::write_file(dir / "manifest.json", upper); }},
        {"manifest not an object", [&] { dorvel::testing::write_file(dir / "manifest.json", "[]"); }},
        {"missing metadata", [&] { std::filesystem::remove(dir / "metadata.json"); }},
        {"preview without window mapping", [&] {
             Bytes bare = placeable_wmf(240, 120, 1440, {{0x020C, 5}, {0, 3}});
             const std::string bytes(bare.begin(), bare.end());
             dorvel::testing::write_file(dir / "preview.wmf", bytes);
             auto m = core::read_json(manifest);
             m->as_object()->insert("wmf", core::MetadataValue(digest_hex(bytes)));
             dorvel::testing::write_file(dir / "manifest.json", core::write_json(*m));
         }},
    };
    int expected_layouts = layouts_;
    for (const auto& [name, damage] : damages) {
        damage();
        auto again = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt);
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_FALSE(again->from_cache) << name;
        EXPECT_EQ(layouts_, ++expected_layouts) << name;
        EXPECT_EQ(dorvel::testing::read_file(dir / "preview.wmf"), preview) << name;
        EXPECT_EQ(dorvel::testing::read_file(dir / "manifest.json"), manifest) << name;
        auto hit = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt);
        ASSERT_TRUE(hit.ok()) << name;
        EXPECT_TRUE(hit->from_cache) << name;
    }
}

TEST_F(CacheTest, ConverterErrorsStoreNothing) {
    struct Case {
        const char* name;
        MarkedEquation eq;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"renderer error text", {12.0, "\\fail", "inline", {}, {}}, "Undefined control sequence: \\fail"},
        {"fault inside the renderer", {12.0, "\\throw", "inline", {}, {}}, "Equation converter panicked"},
        {"unknown style word", {12.0, "x", "block-ish", {}, {}}, "unsupported math style \"block-ish\"; expected inline or display"},
        {"encoder refuses an oversized formula", {12.0, std::string(70000, 'x'), "inline", {}, {}},
         "formula is too long for a MathType object: its LaTeX takes 70000 bytes as stored, and an object holds at most 65515"},
    };
    for (const auto& c : cases) {
        auto r = convert_equation_cached(context_, c.eq, 1, core::ConversionMethod::Native, std::nullopt);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(context_.cache_root));
}

TEST_F(CacheTest, PreferencesFileReachesTheEncoder) {
    MarkedEquation eq{12.0, "x", "inline", {}, {}};
    const auto prefs = dir_.write("bad.eqp", "\xFF\xFE not text");
    auto r = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, prefs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "failed to read " + prefs.string() + ": stream did not contain valid UTF-8");
    EXPECT_TRUE(convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt).ok());
}

TEST(ArtifactValidation, FirstFailedCheckNamesItself) {
    auto with = [](Bytes ole, Bytes wmf, core::MetadataValue metadata = core::MetadataValue::object()) {
        return MathTypeArtifacts{std::move(ole), std::move(wmf), std::move(metadata), false};
    };
    Bytes no_dsmt = valid_ole();
    no_dsmt.resize(8);
    Bytes dsmt_in_signature = {'D', 'S', 'M', 'T', 0xA1, 0xB1, 0x1A, 0xE1};
    Bytes window_only_origin = placeable_wmf(240, 120, 1440, {{0x020B, 5}, {0, 3}});
    Bytes forty = valid_wmf();
    forty.resize(40);
    Bytes thirty_nine = valid_wmf();
    thirty_nine.resize(39);
    Bytes tiny_record = placeable_wmf(240, 120, 1440, {{0x020B, 2}});
    Bytes truncated = valid_wmf();
    truncated[50] = 100;  // the window-extent record claims 100 words
    struct Case {
        const char* name;
        MathTypeArtifacts a;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"valid", with(valid_ole(), valid_wmf()), ""},
        {"no DSMT after the signature", with(no_dsmt, valid_wmf()), "Generated OLE lacks the MathType compound payload"},
        {"other signature", with(dsmt_in_signature, valid_wmf()), "Generated OLE lacks the MathType compound payload"},
        {"short preview", with(valid_ole(), Bytes(21, 0)), "Invalid placeable WMF preview"},
        {"zero resolution", with(valid_ole(), valid_wmf(240, 120, 0)), "WMF preview has zero resolution"},
        {"negative box", with(valid_ole(), valid_wmf(-5, 120)), "WMF preview has empty dimensions"},
        {"metadata list", with(valid_ole(), valid_wmf(), core::MetadataValue::array()),
         "Equation metadata must be an object"},
        {"39 bytes", with(valid_ole(), thirty_nine), "WMF record stream is missing"},
        {"40 bytes", with(valid_ole(), forty), "WMF preview lacks replay window mapping"},
        {"record of two words", with(valid_ole(), tiny_record), "WMF record has invalid size"},
        {"truncated record", with(valid_ole(), truncated), "WMF record is truncated"},
        {"no window extent", with(valid_ole(), window_only_origin), "WMF preview lacks replay window mapping"},
    };
    for (const auto& c : cases) {
        auto s = validate_mathtype_artifacts(c.a);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().display();
        } else {
            ASSERT_FALSE(s.ok()) << c.name;
            EXPECT_EQ(s.error().display(), c.error) << c.name;
        }
    }
}

TEST(Digests, FileDigestOfRegularFilesOnly) {
    TempDir dir;
    dir.write("f", "abc");
    EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(file_digest_hex(dir / "f").value(), digest_hex("abc"));
    EXPECT_EQ(file_digest_hex(dir / "none").value(), std::nullopt);
    EXPECT_EQ(file_digest_hex(dir.path()).value(), std::nullopt);
}

}  // namespace
}  // namespace dorvel::docx::equations
