#include "dorvel/core/yaml.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dorvel/core/json.hpp"

namespace dorvel::core {
namespace {

// Loads and shows the result as compact JSON (key order and number kinds
// visible), or the error's display text prefixed with "error: ".
std::string load(const std::string& text) {
    auto r = load_yaml_metadata(text);
    if (!r) return "error: " + r.error().display();
    return write_json(*r);
}

struct Case {
    const char* name;
    const char* yaml;
    const char* expected;  // compact JSON, or "error: " and the message
};

TEST(YamlLoader, DocumentShapes) {
    const Case cases[] = {
        {"empty_text", "", "{}"},
        {"only_comment", "# nothing\n", "{}"},
        {"null_root", "~", "{}"},
        {"false_root", "false", "{}"},
        {"zero_root", "0", "{}"},
        {"float_zero_root", "0.0", "{}"},
        {"empty_string_root", "''", "{}"},
        {"empty_list_root", "[]", "{}"},
        {"true_root", "true", "error: YAML metadata must be a mapping"},
        {"one_root", "1", "error: YAML metadata must be a mapping"},
        {"text_root", "abc", "error: YAML metadata must be a mapping"},
        {"list_root", "[1]", "error: YAML metadata must be a mapping"},
        {"two_documents", "a: 1\n---\nb: 2\n", "error: YAML metadata must contain exactly one document"},
        {"empty_second_document", "a: 1\n---\n", "error: YAML metadata must contain exactly one document"},
        {"explicit_single_document", "---\na: 1\n...\n", R"({"a":1})"},
        {"duplicate_key", "a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
        {"missing_value", "a:\nb: x\n", R"({"a":null,"b":"x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.yaml), c.expected) << c.name;
}

TEST(YamlLoader, PlainScalarTyping) {
    const Case cases[] = {
        {"booleans", "[yes, On, TRUE, no, OFF, False, y, n, tRUE]",
         R"([true,true,true,false,false,false,"y","n","tRUE"])"},
        {"nulls", "[~, Null, NULL, null, nul]", R"([null,null,null,null,"nul"])"},
        {"hex_octal_binary", "[0x1F, 017, 08, 0b101, 0]", R"([31,15,"08",5,0])"},
        {"underscores", "[1_000, 0x_, 0b_1]", R"([1000,"0x_",1])"},
        {"sexagesimal", "[1:30, 190:20:30, -1:30]", R"([90,685230,-90])"},
        {"signs", "[-0, +5, -9223372036854775808]", R"([0,5,-9223372036854775808])"},
        {"integer_limits", "[18446744073709551615, 18446744073709551616, -9223372036854775809]",
         R"([18446744073709551615,"18446744073709551616","-9223372036854775809"])"},
        {"floats", "[1.5, .5, 1., 1.0e+5, -2.5, 1_0.5]", R"([1.5,0.5,1.0,100000.0,-2.5,10.5])"},
        {"float_lookalikes", "[1e+5, 1.0e5, -.5, 1e5]", R"(["1e+5","1.0e5","-.5","1e5"])"},
        {"sexagesimal_float", "[1:30.5, -1:30.5]", R"([90.5,-90.5])"},
        {"quoted_stay_text", "[\"1\", 'true', \"~\"]", R"(["1","true","~"])"},
        {"block_scalars", "a: |\n  x\n  y\nb: >\n  x\n  y\n", R"({"a":"x\ny\n","b":"x y\n"})"},
    };
    for (const auto& c : cases) {
        std::string doc = std::string("v: ") + c.yaml;
        if (std::string_view(c.name) == "block_scalars") doc = c.yaml;
        std::string got = load(doc);
        std::string want = std::string_view(c.name) == "block_scalars" ? std::string(c.expected)
                                                                       : std::string(R"({"v":)") + c.expected + "}";
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(YamlLoader, FloatFailures) {
    const Case cases[] = {
        {"dot_inf", "v: .inf", "error: Invalid YAML float: .inf: invalid float literal"},
        {"minus_dot_inf", "v: -.Inf", "error: Invalid YAML float: -.Inf: invalid float literal"},
        {"dot_nan", "v: .NaN", "error: Invalid YAML float: .NaN: invalid float literal"},
        {"overflow", "v: 1.0e+999", "error: Non-finite YAML number cannot be represented in Pandoc metadata: 1.0e+999"},
        {"tagged_inf", "v: !!float inf", "error: Non-finite YAML number cannot be represented in Pandoc metadata: inf"},
        {"tagged_text", "v: !!float abc", "error: Invalid YAML float: abc: invalid float literal"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.yaml), c.expected) << c.name;
}

TEST(YamlLoader, Tags) {
    const Case cases[] = {
        {"float_exponent", "v: !!float 1e5", R"({"v":100000.0})"},
        {"int_fraction", "v: !!int 1.5", "error: Invalid YAML integer: 1.5"},
        {"int_quoted", "v: !!int '0x10'", R"({"v":16})"},
        {"bool_bad", "v: !!bool maybe", "error: Invalid YAML boolean: maybe"},
        {"bool_quoted", "v: !!bool \"yes\"", R"({"v":true})"},
        {"null_anything", "v: !!null anything", R"({"v":null})"},
        {"str_number", "v: !!str 42", R"({"v":"42"})"},
        {"timestamp_text", "v: !!timestamp 2001-12-14", R"({"v":"2001-12-14"})"},
        {"binary", "v: !!binary abc", "error: Unsupported YAML tag: !!binary"},
        {"local", "v: !foo x", "error: Unsupported YAML tag: !foo"},
        {"container_tags_ignored", "v: !!set {a: 1}", R"({"v":{"a":1}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.yaml), c.expected) << c.name;
}

TEST(YamlLoader, KeysAreScalarTexts) {
    const Case cases[] = {
        {"number_keys", "1: a\n1.0: b\n0x10: c\n-3: d\n", R"({"1":"a","1.0":"b","16":"c","-3":"d"})"},
        {"bool_null_keys", "on: a\n~: b\nyes: c\n", R"({"true":"c","null":"b"})"},
        {"float_key_forms", "1.0e+16: a\n1.5e-7: b\n0.5: c\n", R"({"1e+16":"a","1.5e-7":"b","0.5":"c"})"},
        {"complex_key", "? [a]\n: b\n", "error: YAML mapping keys must be scalars"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.yaml), c.expected) << c.name;
}

TEST(YamlLoader, AnchorsAliasesAndMergeKeys) {
    const Case cases[] = {
        {"merge_mapping", "b: &b {x: 1, y: 2}\nc: {<<: *b, y: 3}\n", R"({"b":{"x":1,"y":2},"c":{"x":1,"y":3}})"},
        {"merge_sequence_first_wins", "p: &p {k: p, a: 1}\nq: &q {k: q, b: 2}\nr:\n  <<: [*p, *q]\n",
         R"({"p":{"k":"p","a":1},"q":{"k":"q","b":2},"r":{"k":"p","b":2,"a":1}})"},
        {"own_keys_win_and_follow", "m: &m {a: 1}\nr: {z: 0, <<: *m, a: 2}\n", R"({"m":{"a":1},"r":{"a":2,"z":0}})"},
        {"later_merge_key_wins", "a: &a {k: 1}\nb: &b {k: 2}\nr: {<<: *a, <<: *b}\n",
         R"({"a":{"k":1},"b":{"k":2},"r":{"k":2}})"},
        {"quoted_merge_is_a_key", "r: {'<<': 1, \"<<\": 2}\n", R"({"r":{"<<":2}})"},
        {"tagged_merge_key", "m: &m {a: 1}\nr: {!!merge x: *m}\n", R"({"m":{"a":1},"r":{"a":1}})"},
        {"merge_scalar", "r: {<<: 5}\n", "error: YAML merge keys must refer to mappings or sequences of mappings"},
        {"merge_sequence_of_scalar", "r: {<<: [5]}\n", "error: YAML merge sequences must contain mappings"},
        {"alias_copies", "a: &x [1, 2]\nb: *x\n", R"({"a":[1,2],"b":[1,2]})"},
        {"redefined_anchor", "a: &x 1\nb: &x 2\nc: *x\n", R"({"a":1,"b":2,"c":2})"},
        {"alias_sees_merged_node", "m: &m {a: 1}\nn: &n {<<: *m, b: 2}\no: *n\n",
         R"({"m":{"a":1},"n":{"a":1,"b":2},"o":{"a":1,"b":2}})"},
        {"recursive_alias", "a: &x {b: *x}\n", "error: Recursive or unresolved YAML alias is not valid metadata"},
        {"undefined_alias", "a: *nope\n", "error: found undefined alias at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(c.yaml), c.expected) << c.name;
}

TEST(YamlLoader, ParserErrorsCarryLineAndColumn) {
    std::string got = load("a: [1, 2\nb: 3\n");
    EXPECT_EQ(got.rfind("error: ", 0), 0u);
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    EXPECT_NE(got.find(" column "), std::string::npos) << got;
    EXPECT_EQ(load("a: b: c\n"), "error: mapping values are not allowed in this context at line 1 column 5");
    EXPECT_EQ(load("a: \"\xff\"\n").rfind("error: invalid", 0), 0u);
}

TEST(YamlLoader, NestingLimitIs256) {
    std::string ok = "v: " + std::string(255, '[') + std::string(255, ']');
    EXPECT_EQ(load(ok).rfind("{\"v\":[[[", 0), 0u);
    std::string deep = "v: " + std::string(256, '[') + std::string(256, ']');
    EXPECT_EQ(load(deep), "error: YAML metadata nesting exceeds 256 levels");
    // A very deep document fails at the limit, not after reading everything.
    std::string huge = "v: " + std::string(1000000, '[');
    EXPECT_EQ(load(huge), "error: YAML metadata nesting exceeds 256 levels");
}

// Each level doubles... tenfolds the previous one; unbounded it would
// materialise 10^9 strings. It must fail quickly with the expansion error.
TEST(YamlLoader, BillionLaughsFailsFast) {
    std::string doc = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    char prev = 'a';
    for (char name = 'b'; name <= 'i'; ++name, ++prev) {
        doc += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 10; ++i) doc += std::string(i ? ", *" : "*") + prev;
        doc += "]\n";
    }
    auto start = std::chrono::steady_clock::now();
    std::string got = load(doc);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, "error: YAML alias expansion exceeds 1000000 values");
    EXPECT_LT(elapsed, std::chrono::seconds(5));  // generous: a guard against hangs, not a benchmark

    std::string wide = "a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [";
    for (int i = 0; i < 100; ++i) wide += "*a, ";
    wide += "*a]\n";
    EXPECT_EQ(load(wide), "error: YAML alias expansion exceeds 67108864 bytes of text");
}

TEST(MergeMetadata, DeepMergeKeepsPositions) {
    auto base = load_yaml_metadata("a: {x: 1, y: 2}\nb: 1\n");
    auto overlay = load_yaml_metadata("a: {y: 3}\nc: null\nb: [1]\n");
    ASSERT_TRUE(base.ok() && overlay.ok());
    EXPECT_EQ(write_json(merge_metadata(*base, *overlay)), R"({"a":{"x":1,"y":3},"b":[1],"c":null})");
    EXPECT_EQ(write_json(*base), R"({"a":{"x":1,"y":2},"b":1})");  // inputs unchanged
}

TEST(YamlWriter, BlockDocumentReadsBackToTheSameValue) {
    const char* json =
        R"({"title":"A: study","author":[{"name":"Li Hua","affiliation":["X",1]},"Plain name"],)"
        R"("flags":{"on":true,"off":false,"none":null},"nums":[0,-3,2.0,1e16,1.5e-7,18446744073709551615],)"
        R"("tricky":["yes","Null","1.0","0x10","-x","#c","a #b","multi\nline","tab\tin"," lead","trail ",)"
        R"("","~","<<","中文","y","[x]","*a","&b","!t","%p","@q","`r"],"empty":{},"none":[],)"
        R"("nested":[[1,2],[]],"<<":"k"})";
    auto value = read_json(json);
    ASSERT_TRUE(value.ok());
    std::string yaml = write_yaml_metadata(*value);
    auto back = load_yaml_metadata(yaml);
    ASSERT_TRUE(back.ok()) << yaml << back.error().display();
    EXPECT_EQ(write_json(*back), json) << yaml;
}

TEST(YamlWriter, LayoutOfBlocks) {
    auto value = read_json(R"({"a":1,"b":{"c":"x","d":[1,{"e":2,"f":3}]},"g":[]})");
    EXPECT_EQ(write_yaml_metadata(*value),
              "a: 1\n"
              "b:\n"
              "  c: x\n"
              "  d:\n"
              "    - 1\n"
              "    - e: 2\n"
              "      f: 3\n"
              "g: []\n");
    EXPECT_EQ(write_yaml_metadata(MetadataValue::object()), "{}\n");
}

}  // namespace
}  // namespace dorvel::core
