#include "dorvel/core/metadata_value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dorvel/core/json.hpp"

namespace dorvel::core {
namespace {

MetadataObject object_of(std::initializer_list<std::pair<const char*, MetadataValue>> entries) {
    MetadataObject o;
    for (const auto& [k, v] : entries) o.insert(k, v);
    return o;
}

std::string key(const char* prefix, int i) {
    std::string out = prefix;
    out += std::to_string(i);
    return out;
}

std::string keys_of(const MetadataObject& o) {
    std::string out;
    for (const auto& [k, v] : o) {
        out += k;
        out += ",";
    }
    return out;
}

TEST(MetadataObject, InsertKeepsFirstPositionAndHandsBackOldValue) {
    MetadataObject o = object_of({{"a", 1}, {"b", 2}});
    auto old = o.insert("a", 3);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(*old, MetadataValue(1));
    EXPECT_FALSE(o.insert("c", 4).has_value());
    EXPECT_EQ(keys_of(o), "a,b,c,");
    EXPECT_EQ(*o.find("a"), MetadataValue(3));
    EXPECT_EQ(o.find("A"), nullptr);  // keys are case-sensitive
}

// Removal moves the last entry into the freed position, for small mappings
// (scanned) and large ones (indexed) alike.
TEST(MetadataObject, RemoveMovesLastEntryIntoFreedPosition) {
    for (int size : {4, 40}) {
        MetadataObject o;
        for (int i = 0; i < size; ++i) o.insert(key("k", i), i);
        auto removed = o.remove("k1");
        ASSERT_TRUE(removed.has_value()) << size;
        EXPECT_EQ(*removed, MetadataValue(1));
        std::string last = key("k", size - 1);
        EXPECT_EQ(o.entry_at(1).first, last) << size;
        EXPECT_EQ(*o.find(last), MetadataValue(size - 1)) << size;
        EXPECT_EQ(o.position(last), 1u) << size;
        EXPECT_FALSE(o.contains("k1"));
        EXPECT_EQ(o.size(), static_cast<std::size_t>(size - 1));
        // Removing the last key leaves the order of the others alone.
        o.remove(o.entry_at(o.size() - 1).first);
        EXPECT_EQ(o.entry_at(0).first, "k0");
        EXPECT_FALSE(o.remove("missing").has_value());
    }
}

TEST(MetadataObject, LargeMappingLookupsSurviveCopiesAndReplacement) {
    MetadataObject o;
    for (int i = 0; i < 100; ++i) o.insert(key("key", i), i);
    MetadataObject copy = o;
    copy.insert("key50", "changed");
    copy.entry("new") = true;
    EXPECT_EQ(*o.find("key50"), MetadataValue(50));
    EXPECT_EQ(*copy.find("key50"), MetadataValue("changed"));
    EXPECT_EQ(copy.position("new"), 100u);
    EXPECT_FALSE(o.contains("new"));
    MetadataObject moved = std::move(copy);
    EXPECT_EQ(*moved.find("key99"), MetadataValue(99));
}

TEST(MetadataValue, IntegersHaveOneRepresentationAndFloatsStayApart) {
    EXPECT_TRUE(MetadataValue(0).is_unsigned());
    EXPECT_TRUE(MetadataValue(5LL).is_unsigned());
    EXPECT_TRUE(MetadataValue(-5).is_signed());
    EXPECT_EQ(MetadataValue(7), MetadataValue(7ULL));
    EXPECT_NE(MetadataValue(2), MetadataValue(2.0));
    EXPECT_NE(MetadataValue(1), MetadataValue(true));
    EXPECT_NE(MetadataValue("1"), MetadataValue(1));
    EXPECT_EQ(MetadataValue(-1).as_i64(), -1);
    EXPECT_FALSE(MetadataValue(-1).as_u64().has_value());
    EXPECT_FALSE(MetadataValue(18446744073709551615ULL).as_i64().has_value());
    EXPECT_EQ(MetadataValue(3).as_f64(), 3.0);
    EXPECT_FALSE(MetadataValue(2.5).as_i64().has_value());
}

TEST(MetadataValue, EqualityComparesContentNotKeyOrder) {
    MetadataValue a(object_of({{"x", 1}, {"y", MetadataArray{1, "a"}}}));
    MetadataValue b(object_of({{"y", MetadataArray{1, "a"}}, {"x", 1}}));
    MetadataValue c(object_of({{"x", 1}, {"y", MetadataArray{"a", 1}}}));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a.to_json(), b.to_json());
}

TEST(MetadataValue, CopiesAreDeep) {
    MetadataValue a = MetadataValue::object();
    a.as_object()->insert("list", read_json("[1,2]").value());
    MetadataValue b = a;
    b.get("list")->as_array()->push_back(3);
    EXPECT_EQ(a.get("list")->as_array()->size(), 2u);
    EXPECT_EQ(b.to_json(), R"({"list":[1,2,3]})");
    EXPECT_EQ(MetadataValue(5).get("x"), nullptr);
}

TEST(MetadataValue, TreeSizeCountsValuesAndText) {
    auto v = read_json(R"({"ab":[1,{}],"c":"xyz"})");
    ASSERT_TRUE(v.ok());
    TreeSize size = tree_size(*v);
    EXPECT_EQ(size.nodes, 5u);
    EXPECT_EQ(size.text_bytes, 6u);
}

}  // namespace
}  // namespace dorvel::core
