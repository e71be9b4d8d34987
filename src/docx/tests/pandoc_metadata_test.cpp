#include "dorvel/docx/pandoc_metadata.hpp"

#include <gtest/gtest.h>

#include "dorvel/core/json.hpp"

namespace dorvel::docx {
namespace {

core::BuildMetadata with_metadata(const char* json) {
    core::BuildMetadata m;
    m.settings = core::default_settings();
    m.pandoc_metadata = *core::read_json(json);
    return m;
}

TEST(DocxMetadata, ChineseDocumentsDropLineNumbersUnlessAskedFor) {
    struct Case {
        const char* name;
        const char* metadata;
        std::optional<core::LineNumberMode> explicit_mode;  // none: not given explicitly
        core::LineNumberMode expected;
    };
    const Case cases[] = {
        {"chinese without explicit value", R"({"lang": "zh-CN"})", std::nullopt, false},
        {"chinese explicit restart mode kept", R"({"lang": "zh_CN"})", std::string("每页重编"),
         std::string("每页重编")},
        {"chinese explicit true kept", R"({"lang": " ZH "})", true, true},
        {"chinese explicit 连续 turned off", R"({"lang": "zh-Hans"})", std::string("连续"), false},
        {"english unchanged", R"({"lang": "en"})", std::nullopt, std::string("continuous")},
        {"no lang unchanged", R"({})", std::nullopt, std::string("continuous")},
        {"lang that is no text", R"({"lang": 5})", std::nullopt, std::string("continuous")},
    };
    for (const auto& c : cases) {
        core::BuildMetadata m = with_metadata(c.metadata);
        if (c.explicit_mode) {
            m.settings.values.docxShowLineNumbers = *c.explicit_mode;
            m.settings.explicit_keys.insert(core::SettingKey::DocxShowLineNumbers);
        }
        const core::BuildMetadata before = m;
        core::BuildMetadata out = docx_metadata(m);
        EXPECT_EQ(out.settings.values.docxShowLineNumbers, c.expected) << c.name;
        EXPECT_EQ(out.pandoc_metadata, before.pandoc_metadata) << c.name;
    }
}

TEST(CrossrefMetadata, EquationTemplates) {
    EXPECT_EQ(grid_equation_template().size(), 219u);

    core::BuildMetadata m = with_metadata(R"({"title": "T", "eqnBlockInlineMath": false, "last": 1})");
    auto grid = crossref_equation_metadata(m, false);
    ASSERT_TRUE(grid.ok());
    // The template, set last, moves into the removed key's place.
    EXPECT_EQ(core::write_json(*grid), R"({"title":"T","eqnBlockTemplate":)" +
                                           core::write_json(core::MetadataValue(grid_equation_template())) +
                                           R"(,"last":1,"tableEqns":true})");
    EXPECT_EQ(m.pandoc_metadata.get("tableEqns"), nullptr);  // the input is not changed

    auto tabs = crossref_equation_metadata(m, true);
    ASSERT_TRUE(tabs.ok());
    const std::string& block = *tabs->get("eqnBlockTemplate")->as_string();
    EXPECT_EQ(block, tab_stop_equation_template(4156, 8312));
    EXPECT_NE(block.find(R"(<w:tab w:val="center" w:leader="none" w:pos="4156" />)"), std::string::npos);
    EXPECT_NE(block.find(R"(<w:tab w:val="right" w:leader="none" w:pos="8312" />)"), std::string::npos);
    EXPECT_TRUE(block.ends_with("`{=openxml}$$nmi$$"));
    EXPECT_EQ(*tabs->get("eqnBlockInlineMath"), core::MetadataValue(true));

    m.settings.values.docxPageMargins = std::map<std::string, core::LengthInput>{
        {"left", core::LengthInput::text("10.5cm")}, {"right", core::LengthInput::text("10.5cm")}};
    auto none = crossref_equation_metadata(m, true);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "docxPageMargins left/right values leave no positive DOCX text width");
}

TEST(HtmlMetadata, PageGeometryAndStyleInclude) {
    core::BuildMetadata m = with_metadata(R"({"html-page-width": "8.5in", "header-includes": "<meta>", "x": 1})");
    m.settings.values.docxPageMargins = std::map<std::string, core::LengthInput>{
        {"top", core::LengthInput::text("2.54cm")}, {"inside", core::LengthInput::text("3.17cm")}};
    ASSERT_TRUE(html_page_metadata(m).ok());
    EXPECT_EQ(*m.pandoc_metadata.get("html-page-width"), core::MetadataValue("210mm"));
    EXPECT_EQ(*m.pandoc_metadata.get("html-page-margin-top"), core::MetadataValue("72pt"));
    EXPECT_EQ(*m.pandoc_metadata.get("html-page-margin-left"), core::MetadataValue("89.8583pt"));
    EXPECT_EQ(*m.pandoc_metadata.get("html-page-margin-bottom"), core::MetadataValue("1.905cm"));

    add_style_header_include(m.pandoc_metadata, "p{}");
    const auto& object = *m.pandoc_metadata.as_object();
    EXPECT_EQ(object.entry_at(object.size() - 1).first, "header-includes");
    EXPECT_EQ(core::write_json(*m.pandoc_metadata.get("header-includes")), R"(["<style>\np{}\n</style>","<meta>"])");

    core::MetadataValue list = *core::read_json(R"({"header-includes": ["a", "b"]})");
    add_style_header_include(list, "q");
    EXPECT_EQ(core::write_json(list), R"({"header-includes":["<style>\nq\n</style>","a","b"]})");
}

TEST(HtmlMetadata, TitleEquationKeysStyleSheetAndGeometry) {
    const std::filesystem::path styles =
        std::filesystem::path(DORVEL_SOURCE_DIR) / "resources/pandoc/manuscript-template/reference-doc/word/styles.xml";
    struct Case {
        const char* metadata;
        const char* pagetitle;  // null: none is added
    };
    const Case cases[] = {
        {R"({"title": "My paper"})", nullptr},
        {R"({"title": "", "tableEqns": true})", "paper"},
        {R"({"pagetitle": "Kept"})", nullptr},
        {R"({"title": false, "pagetitle": []})", "paper"},
    };
    for (const Case& c : cases) {
        core::BuildMetadata m = with_metadata(c.metadata);
        ASSERT_TRUE(html_metadata(m, styles, "paper").ok()) << c.metadata;
        const core::MetadataValue* title = m.pandoc_metadata.get("pagetitle");
        if (c.pagetitle) {
            ASSERT_NE(title, nullptr) << c.metadata;
            EXPECT_EQ(*title, core::MetadataValue(c.pagetitle));
        } else if (title) {
            EXPECT_EQ(*title, core::MetadataValue("Kept"));
        }
        EXPECT_EQ(*m.pandoc_metadata.get("equationNumberTeX"), core::MetadataValue("\\\\tag"));
        EXPECT_EQ(*m.pandoc_metadata.get("eqnIndexTemplate"), core::MetadataValue("$$i$$"));
        EXPECT_EQ(*m.pandoc_metadata.get("eqnBlockInlineMath"), core::MetadataValue(false));
        EXPECT_EQ(*m.pandoc_metadata.get("tableEqns"), core::MetadataValue(false));
        const core::MetadataValue& includes = *m.pandoc_metadata.get("header-includes");
        ASSERT_EQ(includes.as_array()->size(), 1u);
        EXPECT_TRUE(includes.as_array()->front().as_string()->starts_with("<style>\n.vqd-page {\n"));
        EXPECT_EQ(*m.pandoc_metadata.get("html-page-margin-right"), core::MetadataValue("1.905cm"));
    }

    core::BuildMetadata missing = with_metadata("{}");
    auto failed = html_metadata(missing, "/nonexistent/styles.xml", "paper");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Cannot read /nonexistent/styles.xml");
    // The steps before the failing one stay.
    EXPECT_EQ(*missing.pandoc_metadata.get("pagetitle"), core::MetadataValue("paper"));
    EXPECT_EQ(missing.pandoc_metadata.get("header-includes"), nullptr);
}

}  // namespace
}  // namespace dorvel::docx
