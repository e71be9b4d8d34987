#include "dorvel/core/setting_keys.hpp"
#include "dorvel/core/unicode_text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dorvel::core {
namespace {

TEST(SettingKeys, CanonicalLookupIsExact) {
    struct Case {
        std::string text;
        const char* canonical;  // nullptr: none
    };
    const Case cases[] = {
        {"docx-style", "docxStyle"},
        {"DocxStyle", nullptr},
        {"docxstyle", nullptr},
        {" docxStyle", nullptr},
        {"docxStyle ", nullptr},
        {"mathtype-svg-backend", "mathtypeSvgBackend"},
        {"svgBackend", nullptr},
        {"svg-backend", nullptr},
        {"embed_svg_images", nullptr},
        {"convert_svg_to_png", nullptr},
        {"embed-svg-images", "docxEmbedSvgImages"},
        {"embedSvgImages", "docxEmbedSvgImages"},
        {"convertSvgToPng", "docxConvertSvgToPng"},
        {"show_page_numbers", "docxShowPageNumbers"},
        {"show_line_numbers", "docxShowLineNumbers"},
        {"mathtype_math_font", "mathtypeMathFont"},
        {"mathtype", "mathtype"},
        {"citation_number_range_delimiter", "citationNumberRangeDelimiter"},
        {"numberRangeDelimiter", nullptr},
        {"conversionMethod", nullptr},
        {"pageWidth", nullptr},
        {"docxPagewidth", nullptr},
        {"", nullptr},
        {std::string(32, 'a'), nullptr},
        {"pandocMetadata", nullptr},
    };
    for (const auto& c : cases) {
        auto got = canonical_setting_key(c.text);
        if (c.canonical) {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.canonical) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
    EXPECT_EQ(setting_id_for_key("docx_page_width"), SettingKey::DocxPageWidth);
    EXPECT_EQ(setting_id_for_key("docxShowLineNumbers"), SettingKey::DocxShowLineNumbers);
    EXPECT_FALSE(setting_id_for_key("pageWidth").has_value());
}

// Every canonical name maps back to its own id, and the kebab and snake forms
// derived from it are accepted.
TEST(SettingKeys, EveryKeyAcceptsItsThreeForms) {
    for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
        auto key = static_cast<SettingKey>(i);
        std::string name(setting_key_name(key));
        std::string kebab, snake;
        for (char c : name) {
            if (c >= 'A' && c <= 'Z') {
                kebab += '-';
                snake += '_';
                c = static_cast<char>(c - 'A' + 'a');
            }
            kebab += c;
            snake += c;
        }
        for (const auto& form : {name, kebab, snake}) EXPECT_EQ(setting_id_for_key(form), key) << form;
    }
}

TEST(SettingKeys, EmissionOrder) {
    std::set<SettingKey> seen(SETTING_KEY_ORDER.begin(), SETTING_KEY_ORDER.end());
    EXPECT_EQ(seen.size(), kSettingKeyCount);
    std::string order;
    for (SettingKey k : SETTING_KEY_ORDER) order += std::string(setting_key_name(k)) + " ";
    EXPECT_EQ(order,
              "mathtype mathtypeConversionMethod mathtypeSvgBackend mathtypeMathFont docxNativeCrossref "
              "docxEmbedSvgImages docxConvertSvgToPng docxSvgToPngWidth docxSvgToPngDpi docxSvgToPngScale "
              "citationNumberRangeDelimiter docxShowLineNumbers docxShowPageNumbers docxPageMargins docxPageWidth "
              "docxStyle ");
}

TEST(SettingKeys, AliasRanks) {
    struct Case {
        const char* alias;
        const char* canonical;
        int rank;
    };
    const Case cases[] = {
        {"docxShowLineNumbers", "docxShowLineNumbers", 0},
        {"docx-show-line-numbers", "docxShowLineNumbers", 1},
        {"docx_show_line_numbers", "docxShowLineNumbers", 2},
        {"show-line-numbers", "docxShowLineNumbers", 3},
        {"embedSvgImages", "docxEmbedSvgImages", 3},
        {"convert-svg-to-png", "docxConvertSvgToPng", 4},
        {"showPageNumbers", "docxShowPageNumbers", 4},
        {"show_line_numbers", "docxShowLineNumbers", 5},
        {"pandocMetadata", "pandocMetadata", 0},
        {"pandoc_metadata", "pandocMetadata", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(setting_alias_rank(c.alias, c.canonical), c.rank) << c.alias;
}

}  // namespace
// A key that is not a setting but one edit (or only letter case) away from
// an accepted spelling names that spelling; anything further names none.
TEST(SettingKeys, NearSpellingNamesTheSettingMeant) {
    struct Case {
        const char* key;
        const char* meant;  // nullptr: none
    };
    const Case cases[] = {
        {"docxShowLineNumbrs", "docxShowLineNumbers"},    // a letter missing
        {"docxShowLineNumberss", "docxShowLineNumbers"},  // one too many
        {"docxShowLineNumbres", "docxShowLineNumbers"},   // two neighbours swapped
        {"docxShowLineNumbars", "docxShowLineNumbers"},   // one replaced
        {"docxPagewidth", "docxPageWidth"},
        {"DOCX_PAGE_WIDTH", "docx_page_width"},  // letter case only, however much
        {"docx-stile", "docx-style"},
        {"mathtypes", "mathtype"},
        {"docxShwLineNumbrs", nullptr},    // two edits
        {"docxShowLineNumbers", nullptr},  // a setting itself
        {"title", nullptr},
        {"docx_body_text", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto meant = setting_spelling_near(c.key);
        if (c.meant) {
            ASSERT_TRUE(meant.has_value()) << c.key;
            EXPECT_EQ(*meant, c.meant) << c.key;
        } else {
            EXPECT_FALSE(meant.has_value()) << c.key << " -> " << meant.value_or("");
        }
    }
}

TEST(EditDistance, CountsInsertionsRemovalsReplacementsAndSwapsUpToTheLimit) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t limit, distance;
    };
    const Case cases[] = {
        {"build", "build", 2, 0}, {"biuld", "build", 2, 1}, {"buld", "build", 2, 1},  {"builds", "build", 2, 1},
        {"bxild", "build", 2, 1}, {"bilud", "build", 2, 2}, {"clean", "build", 2, 3}, {"", "init", 2, 3},
        {"", "", 0, 0},           {"ab", "ba", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b, c.limit), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a, c.limit), c.distance) << c.b << " / " << c.a;
    }
}

}  // namespace dorvel::core
