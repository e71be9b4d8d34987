/*
 * Checks how a server configuration is read from JSON, written back in compact and pretty form,
 * and reduced to a digest. The writing and digest tests start from one filled-in configuration and
 * alter it, while the reading tests feed literal JSON, as an object or as a positional array.
 * Results are compared as fields, as text or as exact error messages, so a change in key order,
 * spacing or wording shows up here. Reader errors are compared both with and without the position
 * they can carry.
 */
#include "dorvel/service/server_config.hpp"

#include <gtest/gtest.h>

#include "dorvel/core/json.hpp"

namespace dorvel::service {
namespace {

using core::MetadataValue;

// Sets the eight top-level fields, so one that the writer or the reader drops can break the
// equality check after a round trip.
ServerConfig full_config() {
    ServerConfig c;
    c.runtime_version = std::string(kServiceRuntimeVersion);
    c.source_text_protocol = kSourceTextProtocol;
    c.project_dir = "/p/paper";
    c.pandoc_args = {"--defaults", "/r/pandoc/pandoc-html.yml", "--resource-path", "/p/paper"};
    // The metadata mixes a nested array, escaped quotes, a fraction and a negative integer, so the
    // round trip covers escaping and number forms too.
    auto meta = core::read_json(R"({"title":"T","author":[{"name":"A \"B\""}],"n":1.5,"k":-2})");
    c.pandoc_metadata = *meta;
    c.resource_paths = {"/p/paper", "/p/paper/img"};
    c.metadata_sources = MetadataSources{"style.yml", {}, "paper", true};
    c.resource_root = "/r";
    return c;
}

TEST(ServerConfig, MinimalObjectTakesDefaultsAndWritesAllKeys) {
    // These two keys are the required ones; leaving either out is an error, as the reader messages
    // below show.
    auto c = deserialize_server_config(R"({"project_dir":"/p","pandoc_args":["-s"]})");
    ASSERT_TRUE(c.ok()) << c.error().display();
    EXPECT_EQ(c->runtime_version, "");
    EXPECT_EQ(c->source_text_protocol, 0u);
    EXPECT_EQ(c->project_dir, fs::path("/p"));
    EXPECT_EQ(c->pandoc_args, std::vector<std::string>{"-s"});
    EXPECT_EQ(c->pandoc_metadata, MetadataValue::object());
    EXPECT_TRUE(c->resource_paths.empty());
    EXPECT_FALSE(c->metadata_sources);
    EXPECT_FALSE(c->resource_root);
    // Absent optionals are written as null and empty containers as {} or [], so the eight keys
    // appear in a fixed order whatever the input left out.
    EXPECT_EQ(*serialize_server_config_compact(*c),
              R"({"runtime_version":"","source_text_protocol":0,"project_dir":"/p","pandoc_args":["-s"],)"
              R"("pandoc_metadata":{},"resource_paths":[],"metadata_sources":null,"resource_root":null})");
}

TEST(ServerConfig, PrettyAndCompactFormsReadBackToTheSameDigest) {
    const ServerConfig c = full_config();
    auto pretty = serialize_server_config_pretty(c);
    ASSERT_TRUE(pretty.ok());
    // The pretty text ends at its closing brace, with no newline after it.
    EXPECT_EQ(pretty->back(), '}');
    EXPECT_NE(pretty->find("\n  \"metadata_sources\": {\n    \"style_file\": \"style.yml\",\n"), std::string::npos);
    auto from_pretty = deserialize_server_config(*pretty);
    ASSERT_TRUE(from_pretty.ok()) << from_pretty.error().display();
    EXPECT_EQ(*from_pretty, c);
    auto from_compact = deserialize_server_config(*serialize_server_config_compact(c));
    ASSERT_TRUE(from_compact.ok());
    // The digest follows from the configuration and not from the layout it was read from, so both
    // texts must lead back to the same one.
    EXPECT_EQ(*config_digest(*from_pretty), *config_digest(c));
    EXPECT_EQ(*config_digest(*from_compact), *config_digest(c));
    EXPECT_EQ(config_digest(c)->size(), 64u);

    // An empty mapping stays on one line in the pretty form instead of being opened and closed on
    // two.
    ServerConfig empty_meta = c;
    empty_meta.pandoc_metadata = MetadataValue::object();
    EXPECT_NE(serialize_server_config_pretty(empty_meta)->find("\n  \"pandoc_metadata\": {},\n"), std::string::npos);
}

TEST(ServerConfig, MetadataKeyOrderIsKeptAndChangesTheDigest) {
    // The two configurations differ in nothing but the order of two metadata keys. Both writers
    // must keep the order given; sorting the keys would make the two digests equal and fail the
    // last check.
    ServerConfig a = full_config();
    ServerConfig b = a;
    a.pandoc_metadata = *core::read_json(R"({"title":"T","author":"A"})");
    b.pandoc_metadata = *core::read_json(R"({"author":"A","title":"T"})");
    EXPECT_NE(serialize_server_config_compact(a)->find(R"("pandoc_metadata":{"title":"T","author":"A"})"),
              std::string::npos);
    EXPECT_NE(serialize_server_config_pretty(a)->find("\"title\": \"T\",\n    \"author\": \"A\""), std::string::npos);
    EXPECT_NE(*config_digest(a), *config_digest(b));
}

TEST(ServerConfig, ArrayForm) {
    // Values go to fields by position: runtime version, protocol, project directory, arguments,
    // metadata, resource paths, metadata sources, resource root. The fourth is the last required
    // one, so four elements are enough and the rest take their defaults.
    auto four = deserialize_server_config(R"(["0.9.9-native-v1", 1, "/p", ["-s"]])");
    ASSERT_TRUE(four.ok()) << four.error().display();
    EXPECT_EQ(four->runtime_version, "0.9.9-native-v1");
    EXPECT_EQ(four->source_text_protocol, 1u);
    EXPECT_EQ(four->pandoc_args, std::vector<std::string>{"-s"});
    EXPECT_FALSE(four->metadata_sources);

    // The seventh element, ["s.yml"], is itself the array form of the nested record, cut short
    // after its first field.
    auto eight = deserialize_server_config(R"(["v", 1, "/p", [], {"a":1}, ["/x"], ["s.yml"], "/r"])");
    ASSERT_TRUE(eight.ok()) << eight.error().display();
    EXPECT_EQ(eight->metadata_sources->style_file, fs::path("s.yml"));
    EXPECT_EQ(*eight->resource_root, fs::path("/r"));
}

TEST(ServerConfig, MetadataSourcesDefaultsAndForms) {
    auto empty = deserialize_metadata_sources("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, MetadataSources{});
    EXPECT_EQ(empty->style_file, fs::path("style.yml"));

    // An empty object gives a record filled with defaults, whereas a missing key leaves the
    // optional empty. The unknown key "extra" is passed over without an error.
    auto c = deserialize_server_config(R"({"project_dir":"/p","pandoc_args":[],"metadata_sources":{},"extra":[1]})");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*c->metadata_sources, MetadataSources{});

    // The fourth position is left out, so the flag falls back to false.
    auto array = deserialize_metadata_sources(R"(["s.yml", ["a.yml"], "name"])");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->project_name, "name");
    EXPECT_FALSE(array->resource_path_explicit);
}

// One rejected input: the name labels a failure in the test output, and the message must match in
// full.
struct BadInput {
    const char* name;
    const char* json;
    const char* message;
};

TEST(ServerConfig, ReaderMessages) {
    // With both required keys missing, project_dir is the one reported. The first two array
    // positions have defaults, so an empty array and a two-element one both fail at the third,
    // project_dir, and report length 2. The protocol limit is tested one past its end: 4294967295
    // is the largest u32, so 4294967296 is refused.
    const BadInput cases[] = {
        {"no pandoc_args", R"({"project_dir":"/p"})", "missing field `pandoc_args`"},
        {"neither required key", R"({"runtime_version":"v"})", "missing field `project_dir`"},
        {"repeated key", R"({"project_dir":"/p","pandoc_args":[],"pandoc_args":[]})", "duplicate field `pandoc_args`"},
        {"repeated nested key",
         R"({"project_dir":"/p","pandoc_args":[],"metadata_sources":{"project_name":"a","project_name":"b"}})",
         "duplicate field `project_name`"},
        {"three elements", R"(["0.9.9-native-v1", 1, "C:\\p"])",
         "invalid length 3, expected struct ServerConfig with 8 elements"},
        {"empty array", "[]", "invalid length 2, expected struct ServerConfig with 8 elements"},
        {"two elements", R"(["v", 1])", "invalid length 2, expected struct ServerConfig with 8 elements"},
        {"nine elements", R"(["v",1,"/p",[],{},[],null,null,0])", "invalid length 9, expected 8 elements in sequence"},
        {"negative protocol", R"({"project_dir":"/p","pandoc_args":[],"source_text_protocol":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"protocol beyond 32 bits", R"({"project_dir":"/p","pandoc_args":[],"source_text_protocol":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"not a record", R"("text")", "invalid type: string \"text\", expected struct ServerConfig"},
        {"sources not a record", R"({"project_dir":"/p","pandoc_args":[],"metadata_sources":5})",
         "invalid type: integer `5`, expected struct MetadataSources"},
        {"argument not text", R"({"project_dir":"/p","pandoc_args":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"metadata not a mapping", R"({"project_dir":"/p","pandoc_args":[],"pandoc_metadata":[]})",
         "invalid type: sequence, expected a map"},
    };
    for (const BadInput& c : cases) {
        // Without positions the messages lack their "at line" ending, so the table need not count
        // columns.
        auto read = deserialize_server_config(c.json, JsonErrorPositions::Omitted);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().message(), c.message) << c.name;
    }
}

TEST(ServerConfig, FileMessagesCarryTheirPosition) {
    auto missing = deserialize_server_config("{\n  \"project_dir\": \"/p\"\n}");
    ASSERT_FALSE(missing.ok());
    // A missing field is known only when the object closes, so the position is that of the closing
    // brace.
    EXPECT_EQ(missing.error().message(), "missing field `pandoc_args` at line 3 column 1");
    // A position inside the nested record counts from the start of the file.
    auto nested = deserialize_server_config(
        "{\"project_dir\":\"/p\",\"pandoc_args\":[],\n \"metadata_sources\": {\"style_file\": 3}}");
    // The 3 is in column 37 of the second line: the outer key ends in column 19, the inner brace
    // is column 22, and the inner key ends in column 34. Counted from the nested record, the line
    // and column would differ.
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().message(), "invalid type: integer `3`, expected path string at line 2 column 37");
    // Leaving out positions applies to malformed JSON as well as to wrong fields.
    auto syntax = deserialize_server_config("{\"project_dir\":", JsonErrorPositions::Omitted);
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().message().find(" at line "), std::string::npos);
}

TEST(ServerConfig, PathsThatAreNotUnicodeCannotBeWritten) {
    ServerConfig c = full_config();
    // The byte 0xFF cannot occur in UTF-8, so this path has no exact JSON form. Writing fails
    // instead of replacing the byte, and the digest fails with it.
    c.resource_paths.push_back(fs::path(std::string("/p/\xff")));
    auto written = serialize_server_config_compact(c);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(config_digest(c).ok());
}

}  // namespace
}  // namespace dorvel::service
