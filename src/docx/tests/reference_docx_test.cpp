#include "dorvel/docx/reference_docx.hpp"

#include <gtest/gtest.h>

#include "docx_fixture.hpp"
#include "zip_fixture.hpp"

namespace dorvel::docx {
namespace {

using namespace testing;
using Margins = std::map<std::string, core::LengthInput>;

core::LengthInput text(const char* t) { return core::LengthInput::text(t); }
core::LengthInput number(core::MetadataValue n) { return core::LengthInput::number(std::move(n)); }

core::RuntimeResources runtime() {
    core::RuntimeResources r;
    r.root = std::filesystem::path(DORVEL_SOURCE_DIR) / "resources";
    r.pandoc_dir = r.root / "pandoc";
    r.template_dir = r.root / "template";
    return r;
}

TEST(LengthToTwips, NumbersAreTextsAreLengths) {
    struct Case {
        core::LengthInput input;
        std::int64_t twips;
    };
    const Case cases[] = {{number(72), 1440},   {number(2.54), 51},     {text("1in"), 1440},
                          {text("10mm"), 567},  {text("12磅"), 240},    {number(0), 0},
                          {text("-0.01pt"), 0}, {text("3.17cm"), 1797}, {text("-1cm"), -567}};
    for (const auto& c : cases) {
        auto r = length_to_twips(c.input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.twips);
    }
    EXPECT_EQ(length_to_twips(text("wide")).error().message(),
              "Expected a Word length such as 12pt, 0.5cm, or 1in: wide");
}

TEST(ReferenceDocx, WithoutMarginsNothingIsReadOrWritten) {
    TempDir dir;
    auto none = prepare_reference_docx(runtime(), std::nullopt, std::nullopt, dir.path());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
    const std::filesystem::path named = dir / "does-not-exist.docx";
    auto kept = prepare_reference_docx(runtime(), Margins{}, named, dir.path());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, named);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ReferenceDocx, RuntimeDocumentGetsTheMargins) {
    TempDir dir;
    auto path = prepare_reference_docx(runtime(), Margins{{"top", text("2.54cm")}, {"left", text("3.17cm")}},
                                       std::nullopt, dir.path());
    ASSERT_TRUE(path.ok()) << path.error().display();
    EXPECT_EQ(**path, dir / "reference.docx");
    auto pkg = read_docx_package(**path);
    ASSERT_TRUE(pkg.ok());
    XmlNode document = part_tree(*pkg, "word/document.xml");
    std::string body = body_of(document);
    EXPECT_NE(
        body.find(
            R"(<w:pgMar w:bottom="1440" w:footer="720" w:gutter="0" w:header="720" w:left="1797" w:right="1080" w:top="1440"/>)"),
        std::string::npos)
        << body;
}

TEST(ReferenceDocx, EverySectionAndTheSideKeys) {
    TempDir dir;
    DocxPackage source =
        minimal_package(R"(<w:p><w:pPr><w:sectPr><w:pgSz w:w="11906"/><w:cols/></w:sectPr></w:pPr></w:p>)"
                        R"(<w:sectPr><w:pgMar w:left="5" w:top="5" w:header="9"/></w:sectPr>)",
                        "");
    const auto named = dir / "named.docx";
    ASSERT_TRUE(write_docx_package(source, named).ok());
    struct Case {
        const char* name;
        Margins margins;
        const char* first;   // the new w:pgMar of the first section
        const char* second;  // the w:pgMar of the final section
    };
    const Case cases[] = {
        {"left wins over inside",
         {{"left", text("3cm")}, {"inside", text("2cm")}},
         R"(<w:pgMar w:left="1701"/>)",
         R"(<w:pgMar w:header="9" w:left="1701" w:top="5"/>)"},
        {"inside alone",
         {{"inside", text("2cm")}, {"outside", number(36)}},
         R"(<w:pgMar w:left="1134" w:right="720"/>)",
         R"(<w:pgMar w:header="9" w:left="1134" w:right="720" w:top="5"/>)"},
        {"no known key still adds the element",
         {{"gutter", text("1cm")}},
         "<w:pgMar/>",
         R"(<w:pgMar w:header="9" w:left="5" w:top="5"/>)"},
    };
    for (const auto& c : cases) {
        auto path = prepare_reference_docx(runtime(), c.margins, named, dir.path());
        ASSERT_TRUE(path.ok()) << c.name;
        auto pkg = read_docx_package(**path);
        ASSERT_TRUE(pkg.ok());
        std::string body = body_of(part_tree(*pkg, "word/document.xml"));
        EXPECT_EQ(body, std::string(R"(<w:p><w:pPr><w:sectPr><w:pgSz w:w="11906"/>)") + c.first +
                            "<w:cols/></w:sectPr></w:pPr></w:p><w:sectPr>" + c.second + "</w:sectPr>")
            << c.name;
    }

    auto negative = prepare_reference_docx(runtime(), Margins{{"inside", text("-1cm")}}, named, dir.path());
    ASSERT_FALSE(negative.ok());
    EXPECT_EQ(negative.error().message(), "docxPageMargins.left must be greater than or equal to 0");
    auto missing = prepare_reference_docx(runtime(), Margins{{"top", text("1cm")}}, dir / "none.docx", dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message().starts_with("DOCX not found: "));
}

TEST(TextWidth, FromThePageAndTheSideMargins) {
    struct Case {
        const char* name;
        std::optional<Margins> margins;
        std::optional<core::LengthInput> page;
        TextWidth expected;
    };
    const Case cases[] = {
        {"margins unset", std::nullopt, text("1cm"), {4156, 8312}},
        {"empty margins", Margins{}, std::nullopt, {4873, 9746}},
        {"built-in margins", Margins{{"left", text("3.17cm")}, {"right", text("3.17cm")}}, std::nullopt, {4156, 8312}},
        {"inside is not read here", Margins{{"inside", text("5cm")}}, text("21cm"), {4873, 9746}},
        {"odd width 9747 rounds half to even",
         Margins{{"left", number(0)}, {"right", number(0)}},
         number(487.35),
         {4874, 9747}},
        {"odd width 9745 rounds half to even",
         Margins{{"left", number(0)}, {"right", number(0)}},
         number(487.25),
         {4872, 9745}},
    };
    for (const auto& c : cases) {
        core::SettingValues settings;
        settings.docxPageMargins = c.margins;
        settings.docxPageWidth = c.page;
        auto r = text_width_from_margins(settings);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.expected) << c.name;
    }

    core::SettingValues wide;
    wide.docxPageMargins = Margins{{"left", text("10.5cm")}, {"right", text("10.5cm")}};
    auto refused = text_width_from_margins(wide);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "docxPageMargins left/right values leave no positive DOCX text width");
}

}  // namespace
}  // namespace dorvel::docx
