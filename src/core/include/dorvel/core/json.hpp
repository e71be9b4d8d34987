// The JSON reader and writers over MetadataValue.
//
// Reader: one JSON value with nothing but white space (space, tab, line feed,
// carriage return) around it. Object keys keep their order; a key given twice
// keeps the position of its first occurrence and the value of its last.
// Integers from 0 up become unsigned, negative ones signed; an integer beyond
// 64 bits, or any number with a fraction or exponent, becomes a float. Error
// messages end with " at line L column C" (line from 1; column counts bytes,
// 0 for the end of the text before anything on its line was read).
//
// Writer: compact (no white space between tokens), keys in insertion order,
// texts escaped with \" \\ \b \f \n \r \t and \u00xx (lower-case hex) for the
// other control characters; everything else, non-ASCII included, as UTF-8.
// Floats in their shortest round-trip form ("2.0", "1e16").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/error.hpp"

namespace dorvel::core {

struct JsonPosition {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

// `message` followed by " at line L column C".
std::string json_error_at(std::string_view message, JsonPosition position);

struct JsonReadOptions {
    // Open arrays and objects allowed at once; one more fails with
    // "recursion limit exceeded".
    std::size_t max_depth = 128;
};

Result<MetadataValue> read_json(std::string_view text, JsonReadOptions options = {});

// The top level of a document as record decoders need it: the members of an
// object in document order with duplicates kept, or the elements of an
// array, each with the position just after its value, so a decoder can report
// "duplicate field `ok`", "missing field `ok`" or a type error where it was
// found (with json_error_at).
struct JsonMember {
    std::string key;  // empty for array elements
    MetadataValue value;
    JsonPosition after_value;
    // The value's text is text.substr(value_begin, value_end - value_begin),
    // so a decoder can read a nested record with read_json_top_level too.
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

struct JsonTopLevel {
    enum class Shape { Object, Array, Other };
    Shape shape = Shape::Other;
    std::vector<JsonMember> members;  // Object and Array shapes
    MetadataValue other;              // Other shape: the value itself
    JsonPosition after_open;          // just after "{" or "["
    JsonPosition end;                 // just after the whole value
};

Result<JsonTopLevel> read_json_top_level(std::string_view text, JsonReadOptions options = {});

// How a record decoder names an unexpected value in "invalid type: {}, expected
// {}": `null`, "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"a\"", "sequence", "map".
std::string json_unexpected_text(const MetadataValue& value);
// "invalid type: {unexpected}, expected {expected}".
std::string json_invalid_type(const MetadataValue& value, std::string_view expected);

std::string write_json(const MetadataValue& value);
void append_json(std::string& out, const MetadataValue& value);
// The quoted, escaped JSON form of a text.
void append_json_string(std::string& out, std::string_view text);

// Pretty form: two spaces per level, one member or element per line, ": "
// between key and value, "[]" and "{}" for empty containers, no final newline.
std::string write_json_pretty(const MetadataValue& value);

}  // namespace dorvel::core
