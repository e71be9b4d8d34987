// The label words that keep a chapter number on the line with them.
#include <gtest/gtest.h>

#include "dorvel/core/chapter_labels.hpp"

namespace dorvel::core {
namespace {

TEST(ChapterLabelWords, TheStringsOfTheLabelKeysEachOnce) {
    MetadataValue metadata = MetadataValue::object();
    auto& map = *metadata.as_object();
    map.insert("figureTitle", std::string("图"));
    map.insert("figPrefix", std::string("图"));
    map.insert("tblPrefix", MetadataArray{std::string("table"), std::string("tables")});
    map.insert("eqnPrefix", std::string(""));
    map.insert("secPrefix", std::string("节"));
    EXPECT_EQ(chapter_label_words(metadata), (std::vector<std::string>{"图", "table", "tables"}));
    EXPECT_TRUE(chapter_label_words(MetadataValue::object()).empty());
}

}  // namespace
}  // namespace dorvel::core
