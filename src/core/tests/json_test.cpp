#include "dorvel/core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dorvel::core {
namespace {

// Writer output read back and written again gives the same bytes: keys in
// insertion order, every number kind and every escape preserved.
TEST(Json, WrittenTextRoundTripsByteForByte) {
    const char* documents[] = {
        R"({"zeta":1,"alpha":[true,false,null],"mid":{"x":-5,"y":2.0,"z":1e16,"w":0.1}})",
        R"(["\"\\\b\f\n\r\t","\u0001\u001f","中文 😀","/",")"
        "\x7f"
        R"("])",
        R"({"":{},"e":[],"big":18446744073709551615,"neg":-9223372036854775808,"tiny":5e-324,"mz":-0.0})",
        R"("plain")",
        R"(12)",
    };
    for (const char* doc : documents) {
        auto v = read_json(doc);
        ASSERT_TRUE(v.ok()) << doc << ": " << v.error().message();
        EXPECT_EQ(write_json(*v), doc);
    }
}

TEST(Json, WriterEscapesByTheJsonShortForms) {
    MetadataValue v("a\"b\\c\x01\x1f\x7f\n\tü\r\b\f");
    EXPECT_EQ(write_json(v), "\"a\\\"b\\\\c\\u0001\\u001f\x7f\\n\\tü\\r\\b\\f\"");
}

TEST(Json, ReaderNumberKinds) {
    struct Case {
        const char* text;
        MetadataValue value;
    };
    const Case cases[] = {
        {"0", MetadataValue(0)},
        {"-0", MetadataValue(0)},
        {"-5", MetadataValue(-5)},
        {"18446744073709551615", MetadataValue(18446744073709551615ULL)},
        {"18446744073709551616", MetadataValue(18446744073709551616.0)},
        {"-9223372036854775808", MetadataValue(static_cast<std::int64_t>(-9223372036854775807LL - 1))},
        {"-9223372036854775809", MetadataValue(-9223372036854775809.0)},
        {"1.0", MetadataValue(1.0)},
        {"1e2", MetadataValue(100.0)},
        {"-1.5E-2", MetadataValue(-0.015)},
        {"1e-400", MetadataValue(0.0)},
    };
    for (const auto& c : cases) {
        auto v = read_json(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
        EXPECT_EQ(v->number_kind(), c.value.number_kind()) << c.text;
    }
}

TEST(Json, ReaderStringsAndEscapes) {
    EXPECT_EQ(*read_json(R"("\u00e9\/\ud83d\ude00")"), MetadataValue("é/😀"));
    EXPECT_EQ(*read_json(" \t\r\n\"x\" \n"), MetadataValue("x"));
}

TEST(Json, DuplicateKeyKeepsFirstPositionAndLastValue) {
    auto v = read_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(write_json(*v), R"({"a":3,"b":2})");
}

TEST(Json, ReaderMessagesCarryLineAndColumn) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"blank_line", "  \n", "EOF while parsing a value at line 2 column 0"},
        {"trailing", R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {"trailing_comma_list", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing_comma_object", R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"number_key", "{1:2}", "key must be a string at line 1 column 2"},
        {"missing_list_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"missing_object_comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"open_list", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"open_list_after_value", "[1", "EOF while parsing a list at line 1 column 2"},
        {"open_object", "{", "EOF while parsing an object at line 1 column 1"},
        {"cut_literal", "tru", "EOF while parsing a value at line 1 column 3"},
        {"bad_literal", "trux", "expected ident at line 1 column 4"},
        {"bare_word", "abc", "expected value at line 1 column 1"},
        {"open_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"bad_escape", R"("a\qb")", "invalid escape at line 1 column 4"},
        {"bad_hex", R"("\u12x4")", "invalid escape at line 1 column 6"},
        {"lone_high_surrogate", R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        {"lone_low_surrogate", R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"raw_line_feed", "\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"invalid_utf8", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"leading_zero", "01", "invalid number at line 1 column 2"},
        {"bare_minus", "-x", "invalid number at line 1 column 2"},
        {"cut_fraction", "1.", "EOF while parsing a value at line 1 column 2"},
        {"bad_exponent", "1e+x", "invalid number at line 1 column 4"},
        {"huge", "1e999", "number out of range at line 1 column 5"},
        {"third_line", "[\n1,\n  x]", "expected value at line 3 column 3"},
        {"too_deep", std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto v = read_json(c.text);
        ASSERT_FALSE(v.ok()) << c.name;
        EXPECT_EQ(v.error().message(), c.message) << c.name;
    }
}

TEST(Json, DepthLimitIsAnOption) {
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(read_json(deep).ok());
    std::string deeper = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_FALSE(read_json(deeper).ok());
    EXPECT_TRUE(read_json(deeper, JsonReadOptions{.max_depth = 1000}).ok());
}

// Record decoders see every member, duplicates included, with positions.
TEST(Json, TopLevelKeepsDuplicateMembersWithPositions) {
    auto top = read_json_top_level("{\"ok\":true,\n\"ok\":false}");
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(top->shape, JsonTopLevel::Shape::Object);
    ASSERT_EQ(top->members.size(), 2u);
    EXPECT_EQ(top->members[1].key, "ok");
    EXPECT_EQ(top->members[1].value, MetadataValue(false));
    EXPECT_EQ(top->members[0].after_value, (JsonPosition{1, 10}));
    EXPECT_EQ(top->members[1].after_value, (JsonPosition{2, 10}));
    EXPECT_EQ(json_error_at("duplicate field `ok`", top->members[1].after_value),
              "duplicate field `ok` at line 2 column 10");

    // Each member's value text, for nested record decoders.
    const std::string nested = "{\"a\": {\"b\":1, \"b\":2} ,\"c\":[ 1 ]}";
    auto ranges = read_json_top_level(nested);
    ASSERT_TRUE(ranges.ok());
    const auto text_of = [&](const JsonMember& m) { return nested.substr(m.value_begin, m.value_end - m.value_begin); };
    EXPECT_EQ(text_of(ranges->members[0]), "{\"b\":1, \"b\":2}");
    EXPECT_EQ(text_of(ranges->members[1]), "[ 1 ]");

    auto array = read_json_top_level("[]");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->shape, JsonTopLevel::Shape::Array);
    EXPECT_TRUE(array->members.empty());
    EXPECT_EQ(array->after_open, (JsonPosition{1, 1}));

    auto scalar = read_json_top_level(" 5 ");
    ASSERT_TRUE(scalar.ok());
    EXPECT_EQ(scalar->shape, JsonTopLevel::Shape::Other);
    EXPECT_EQ(scalar->other, MetadataValue(5));

    EXPECT_EQ(read_json_top_level("[1,]").error().message(), "trailing comma at line 1 column 4");
    EXPECT_EQ(read_json_top_level("{\"a\":1} 2").error().message(), "trailing characters at line 1 column 9");
}

TEST(Json, InvalidTypeTexts) {
    EXPECT_EQ(json_invalid_type(MetadataValue("x\"y"), "a boolean"),
              "invalid type: string \"x\\\"y\", expected a boolean");
    EXPECT_EQ(json_unexpected_text(MetadataValue(1.5)), "floating point `1.5`");
    EXPECT_EQ(json_unexpected_text(MetadataValue(-3)), "integer `-3`");
    EXPECT_EQ(json_unexpected_text(MetadataValue(true)), "boolean `true`");
    EXPECT_EQ(json_unexpected_text(MetadataValue()), "null");
    EXPECT_EQ(json_unexpected_text(MetadataValue::array()), "sequence");
    EXPECT_EQ(json_unexpected_text(MetadataValue::object()), "map");
}

TEST(Json, PrettyForm) {
    auto v = read_json(R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(write_json_pretty(*v),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": {},\n"
              "  \"c\": [\n"
              "    1,\n"
              "    {\n"
              "      \"d\": null\n"
              "    }\n"
              "  ],\n"
              "  \"e\": \"x\"\n"
              "}");
    EXPECT_EQ(write_json_pretty(MetadataValue::object()), "{}");
}

}  // namespace
}  // namespace dorvel::core
