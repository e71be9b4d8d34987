// The keys the import gives the items of reference managers' citation
// fields, and the fields it takes for theirs.
#include "plugin_citations.hpp"

#include "dorvel/core/json.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::docx::equations {
namespace {

using ::testing::HasSubstr;

std::string citation(const std::string& items) {
    return " ADDIN ZOTERO_ITEM CSL_CITATION {\"citationItems\":[" + items + "]} ";
}

std::string cited(const std::string& uri, const std::string& data) {
    return R"({"id":7,"uris":[")" + uri + R"("],"itemData":{"id":7,)" + data + "}}";
}

// The keys given in one document, in citation order.
std::vector<std::string> keys_of(const std::vector<std::string>& items) {
    CitationKeys keys;
    std::vector<std::string> out;
    for (const auto& one : items) {
        auto keyed = keys.keyed(citation(one));
        EXPECT_TRUE(keyed.ok()) << (keyed.ok() ? "" : keyed.error().display());
        if (!keyed.ok()) continue;
        auto json = core::read_json(keyed->substr(keyed->find('{'), keyed->rfind('}') - keyed->find('{') + 1));
        const auto& item = json->get("citationItems")->as_array()->front();
        EXPECT_EQ(*item.get("id"), *item.get("itemData")->get("id"));
        out.push_back(*item.get("id")->as_string());
    }
    return out;
}

TEST(CitationKeys, FirstAuthorAndYearToldApartByALetter) {
    const std::string smith = R"("author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]})";
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"family name and year", {cited("u1", smith)}, {"smith2020"}},
        {"two items of one author and year", {cited("u1", smith), cited("u2", smith)}, {"smith2020", "smith2020a"}},
        {"one item cited again, by its URI",
         {cited("u1", smith), cited("u2", smith), cited("u1", smith)},
         {"smith2020", "smith2020a", "smith2020"}},
        {"Mendeley's per-citation ids, told apart by the data",
         {R"({"id":"ITEM-1","itemData":{"id":"ITEM-1","author":[{"family":"Lee"}],"issued":{"date-parts":[[2021]]}}})",
          R"({"id":"ITEM-1","itemData":{"id":"ITEM-1","author":[{"family":"Kim"}],"issued":{"date-parts":[[2021]]}}})",
          R"({"id":"ITEM-1","itemData":{"id":"ITEM-2","author":[{"family":"Lee"}],"issued":{"date-parts":[[2021]]}}})"},
         {"lee2021", "kim2021", "lee2021"}},
        {"letters beyond ASCII and name particles",
         {cited("u1", R"("author":[{"family":"van der Müller-O'Brien"}],"issued":{"date-parts":[["1999"]]})")},
         {"vandermullerobrien1999"}},
        {"Chinese names in pinyin",
         {cited("u1", R"("author":[{"family":"王"}],"issued":{"date-parts":[[2019]]})")},
         {"wang2019"}},
        {"an editor, a raw date",
         {cited("u1", R"("editor":[{"family":"Ode"}],"issued":{"raw":"May 2001"})")},
         {"ode2001"}},
        {"a literal name, no date", {cited("u1", R"("author":[{"literal":"WHO"}])")}, {"whond"}},
        {"no name", {cited("u1", R"("issued":{"date-parts":[[2005]]})")}, {"anon2005"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(c.items), c.keys) << c.name;
}

// Past "z" the letters go on as "aa", "ab", ... and past "zz" as "aaa": a
// key never takes a character a citation key cannot hold, and no two items
// share one.
TEST(CitationKeys, ManyItemsOfOneAuthorAndYearKeepLetterKeys) {
    const std::string smith = R"("author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]})";
    std::vector<std::string> items;
    for (int i = 0; i < 800; ++i) items.push_back(cited(std::to_string(i), smith));
    const auto keys = keys_of(items);
    ASSERT_EQ(keys.size(), 800U);
    EXPECT_EQ(keys[26], "smith2020z");
    EXPECT_EQ(keys[27], "smith2020aa");
    EXPECT_EQ(keys[702], "smith2020zz");
    EXPECT_EQ(keys[703], "smith2020aaa");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (const auto& key : keys) {
        EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c));
        })) << key;
    }
}

TEST(CitationKeys, DataThatDoesNotReadIsNamed) {
    struct Case {
        const char* name;
        std::string instruction;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no data", " ADDIN ZOTERO_ITEM CSL_CITATION ", "it holds no citation data"},
        {"not JSON", " ADDIN CSL_CITATION {\"citationItems\":[} ", "its citation data does not read as JSON"},
        {"nested past the bound", " ADDIN CSL_CITATION {\"a\":" + std::string(40, '[') + std::string(40, ']') + "}",
         "its citation data does not read as JSON"},
        {"too large", " ADDIN CSL_CITATION {\"a\":\"" + std::string(kMaxCitationFieldBytes, 'x') + "\"}",
         "more than the 1024 KiB a citation may hold"},
        {"no items", " ADDIN CSL_CITATION {\"citationItems\":[]}", "names no cited items"},
        {"an item without data", " ADDIN CSL_CITATION {\"citationItems\":[{\"id\":1}]}", "has no item data"},
    };
    for (const auto& c : cases) {
        CitationKeys keys;
        auto keyed = keys.keyed(c.instruction);
        ASSERT_FALSE(keyed.ok()) << c.name;
        EXPECT_THAT(keyed.error().display(), HasSubstr(c.reason)) << c.name;
    }
}

TEST(PluginField, TheFieldsOfZoteroAndMendeley) {
    const std::vector<std::pair<std::string, PluginField>> cases = {
        {" ADDIN ZOTERO_ITEM CSL_CITATION {\"a\":1}", PluginField::citation},
        {"ADDIN CSL_CITATION {\"a\":1}", PluginField::citation},
        {" addin zotero_item {\"a\":1}", PluginField::citation},
        {" ADDIN ZOTERO_BIBL {\"uncited\":[]} CSL_BIBLIOGRAPHY ", PluginField::bibliography},
        {"ADDIN Mendeley Bibliography CSL_BIBLIOGRAPHY", PluginField::bibliography},
        {" ADDIN EN.CITE <EndNote/>", PluginField::none},
        {" REF _Ref1 \\h ", PluginField::none},
        {" ADDIN ", PluginField::none},
    };
    for (const auto& [instruction, kind] : cases) EXPECT_EQ(plugin_field(instruction), kind) << instruction;
}

}  // namespace
}  // namespace dorvel::docx::equations
