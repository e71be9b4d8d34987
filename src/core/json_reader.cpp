#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "dorvel/core/json.hpp"
#include "dorvel/core/number_text.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::core {

std::string json_error_at(std::string_view message, JsonPosition position) {
    std::string out(message);
    out += " at line ";
    out += std::to_string(position.line);
    out += " column ";
    out += std::to_string(position.column);
    return out;
}

namespace {

// The reader walks the text with an explicit stack of open containers, so
// deep input costs heap, not call stack, and the depth limit is one test.
class Parser {
public:
    Parser(std::string_view text, JsonReadOptions options) : s_(text), options_(options) {}

    // Position after the first `index` bytes. Positions are asked for in
    // rising order while a document is read, so the scan resumes where the
    // previous one stopped.
    JsonPosition position_of(std::size_t index) const {
        index = std::min(index, s_.size());
        if (index < scanned_) {
            scanned_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        for (; scanned_ < index; ++scanned_) {
            if (s_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return JsonPosition{line_, index - line_start_};
    }
    JsonPosition here() const { return position_of(i_); }

    // An error about the byte at the cursor (its column counts it) ...
    Error peek_error(std::string_view message) const { return Error(json_error_at(message, position_of(i_ + 1))); }
    // ... or about what was read so far (end of text, a finished token).
    Error error_here(std::string_view message) const { return Error(json_error_at(message, position_of(i_))); }

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    Result<MetadataValue> parse_value(std::size_t depth);
    Result<JsonTopLevel> parse_top_level();
    Status finish() {
        skip_ws();
        if (!at_end()) return peek_error("trailing characters");
        return {};
    }

private:
    struct Frame {
        MetadataValue container;
        std::string key;  // the key whose value is being read (objects)
    };

    Result<MetadataValue> parse_scalar();
    Result<std::string> parse_string();
    Result<MetadataValue> parse_number();
    Status parse_literal(std::string_view rest);
    Status read_hex4(std::uint32_t& out);
    // After "{" (and white space): reads a key and its colon, or reports why not.
    Status parse_key_colon(std::string& key, bool after_comma);

    std::string_view s_;
    JsonReadOptions options_;
    std::size_t i_ = 0;
    mutable std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

Status Parser::parse_key_colon(std::string& key, bool after_comma) {
    skip_ws();
    if (at_end()) return error_here(after_comma ? "EOF while parsing a value" : "EOF while parsing an object");
    if (peek() == '}' && after_comma) return peek_error("trailing comma");
    if (peek() != '"') return peek_error("key must be a string");
    ++i_;
    DORVEL_TRY(k, parse_string());
    key = std::move(k);
    skip_ws();
    if (at_end()) return error_here("EOF while parsing an object");
    if (peek() != ':') return peek_error("expected `:`");
    ++i_;
    return {};
}

Result<MetadataValue> Parser::parse_value(std::size_t depth) {
    std::vector<Frame> stack;
    std::optional<MetadataValue> done;
    for (;;) {
        // Read one value start: either a scalar (done) or an opening bracket.
        skip_ws();
        if (at_end()) return error_here("EOF while parsing a value");
        char c = peek();
        if (c == '[' || c == '{') {
            if (depth + stack.size() >= options_.max_depth) return peek_error("recursion limit exceeded");
            ++i_;
            skip_ws();
            if (c == '[') {
                if (at_end()) return error_here("EOF while parsing a list");
                if (peek() == ']') {
                    ++i_;
                    done = MetadataValue::array();
                } else {
                    stack.push_back({MetadataValue::array(), {}});
                    continue;
                }
            } else {
                if (!at_end() && peek() == '}') {
                    ++i_;
                    done = MetadataValue::object();
                } else {
                    std::string key;
                    DORVEL_TRY_STATUS(parse_key_colon(key, false));
                    stack.push_back({MetadataValue::object(), std::move(key)});
                    continue;
                }
            }
        } else {
            DORVEL_TRY(v, parse_scalar());
            done = std::move(v);
        }

        // Attach finished values, closing containers as their ends arrive.
        for (;;) {
            if (stack.empty()) return std::move(*done);
            Frame& top = stack.back();
            if (MetadataArray* a = top.container.as_array()) {
                a->push_back(std::move(*done));
                skip_ws();
                if (at_end()) return error_here("EOF while parsing a list");
                if (peek() == ',') {
                    ++i_;
                    skip_ws();
                    if (!at_end() && peek() == ']') return peek_error("trailing comma");
                    break;  // read the next element
                }
                if (peek() != ']') return peek_error("expected `,` or `]`");
                ++i_;
            } else {
                MetadataObject* o = top.container.as_object();
                o->insert(std::move(top.key), std::move(*done));
                top.key.clear();
                skip_ws();
                if (at_end()) return error_here("EOF while parsing an object");
                if (peek() == ',') {
                    ++i_;
                    DORVEL_TRY_STATUS(parse_key_colon(top.key, true));
                    break;  // read the member's value
                }
                if (peek() != '}') return peek_error("expected `,` or `}`");
                ++i_;
            }
            done = std::move(stack.back().container);
            stack.pop_back();
        }
    }
}

Result<JsonTopLevel> Parser::parse_top_level() {
    JsonTopLevel top;
    skip_ws();
    if (at_end() || (peek() != '[' && peek() != '{')) {
        DORVEL_TRY(v, parse_value(0));
        top.other = std::move(v);
        top.end = here();
        DORVEL_TRY_STATUS(finish());
        return top;
    }
    const bool object = peek() == '{';
    if (options_.max_depth == 0) return peek_error("recursion limit exceeded");
    top.shape = object ? JsonTopLevel::Shape::Object : JsonTopLevel::Shape::Array;
    ++i_;
    top.after_open = here();
    skip_ws();
    const char close = object ? '}' : ']';
    if (at_end()) return error_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
    if (peek() != close) {
        for (bool first = true;; first = false) {
            JsonMember member;
            if (object) DORVEL_TRY_STATUS(parse_key_colon(member.key, !first));
            skip_ws();
            member.value_begin = i_;
            DORVEL_TRY(v, parse_value(1));
            member.value = std::move(v);
            member.value_end = i_;
            member.after_value = here();
            top.members.push_back(std::move(member));
            skip_ws();
            if (at_end()) return error_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
            if (peek() == ',') {
                ++i_;
                if (!object) {
                    skip_ws();
                    if (!at_end() && peek() == ']') return peek_error("trailing comma");
                }
                continue;
            }
            if (peek() != close) return peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`");
            break;
        }
    }
    ++i_;
    top.end = here();
    DORVEL_TRY_STATUS(finish());
    return top;
}

Status Parser::parse_literal(std::string_view rest) {
    for (char want : rest) {
        if (at_end()) return error_here("EOF while parsing a value");
        if (peek() != want) return peek_error("expected ident");
        ++i_;
    }
    return {};
}

Result<MetadataValue> Parser::parse_scalar() {
    char c = peek();
    switch (c) {
        case 'n':
            ++i_;
            DORVEL_TRY_STATUS(parse_literal("ull"));
            return MetadataValue();
        case 't':
            ++i_;
            DORVEL_TRY_STATUS(parse_literal("rue"));
            return MetadataValue(true);
        case 'f':
            ++i_;
            DORVEL_TRY_STATUS(parse_literal("alse"));
            return MetadataValue(false);
        case '"': {
            ++i_;
            DORVEL_TRY(s, parse_string());
            return MetadataValue(std::move(s));
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
            return peek_error("expected value");
    }
}

Status Parser::read_hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return error_here("EOF while parsing a string");
        char c = peek();
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return peek_error("invalid escape");
        out = out * 16 + d;
        ++i_;
    }
    return {};
}

Result<std::string> Parser::parse_string() {
    std::string out;
    for (;;) {
        // Copy the run of ordinary bytes in one step.
        std::size_t start = i_;
        while (i_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++i_;
        }
        out.append(s_.data() + start, i_ - start);
        if (at_end()) return error_here("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(peek());
        if (c == '"') {
            ++i_;
            return out;
        }
        if (c < 0x20) return peek_error("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            std::size_t n = platform::decode_utf8(s_, i_).length;
            if (n == 0) return peek_error("invalid unicode code point");
            out.append(s_.data() + i_, n);
            i_ += n;
            continue;
        }
        // Escape.
        ++i_;
        if (at_end()) return error_here("EOF while parsing a string");
        char e = peek();
        ++i_;
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp;
                DORVEL_TRY_STATUS(read_hex4(cp));
                if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (at_end()) return error_here("EOF while parsing a string");
                    if (peek() != '\\') return peek_error("unexpected end of hex escape");
                    ++i_;
                    if (at_end()) return error_here("EOF while parsing a string");
                    if (peek() != 'u') return peek_error("unexpected end of hex escape");
                    ++i_;
                    std::uint32_t low;
                    DORVEL_TRY_STATUS(read_hex4(low));
                    if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                platform::append_utf8(out, cp);
                break;
            }
            default: --i_; return peek_error("invalid escape");
        }
    }
}

Result<MetadataValue> Parser::parse_number() {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++i_;
    }
    auto digit_here = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (at_end()) return error_here("EOF while parsing a value");
    if (!digit_here()) return peek_error("invalid number");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (peek() == '0') {
        ++i_;
        if (digit_here()) return peek_error("invalid number");
    } else {
        while (digit_here()) {
            unsigned d = static_cast<unsigned>(peek() - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            else magnitude = magnitude * 10 + d;
            ++i_;
        }
    }
    bool is_float = overflow;
    if (!at_end() && peek() == '.') {
        is_float = true;
        ++i_;
        if (at_end()) return error_here("EOF while parsing a value");
        if (!digit_here()) return peek_error("invalid number");
        while (digit_here()) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        is_float = true;
        ++i_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
        if (at_end()) return error_here("EOF while parsing a value");
        if (!digit_here()) return peek_error("invalid number");
        while (digit_here()) ++i_;
    }
    if (!is_float) {
        if (!negative) return MetadataValue(magnitude);
        if (magnitude == 0) return MetadataValue(std::uint64_t{0});
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            return MetadataValue(static_cast<std::int64_t>(0 - magnitude));
        }
    }
    auto value = parse_decimal_float(s_.substr(start, i_ - start));
    if (!value || !std::isfinite(*value)) return error_here("number out of range");
    return MetadataValue(*value);
}

}  // namespace

Result<MetadataValue> read_json(std::string_view text, JsonReadOptions options) {
    Parser p(text, options);
    DORVEL_TRY(v, p.parse_value(0));
    DORVEL_TRY_STATUS(p.finish());
    return v;
}

Result<JsonTopLevel> read_json_top_level(std::string_view text, JsonReadOptions options) {
    Parser p(text, options);
    return p.parse_top_level();
}

std::string json_unexpected_text(const MetadataValue& value) {
    switch (value.kind()) {
        case MetadataValue::Kind::Null: return "null";
        case MetadataValue::Kind::Bool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
        case MetadataValue::Kind::Number:
            if (value.is_float()) return "floating point `" + value.to_json() + "`";
            return "integer `" + value.to_json() + "`";
        case MetadataValue::Kind::String: {
            std::string out = "string ";
            append_json_string(out, *value.as_string());
            return out;
        }
        case MetadataValue::Kind::Array: return "sequence";
        case MetadataValue::Kind::Object: return "map";
    }
    return "value";
}

std::string json_invalid_type(const MetadataValue& value, std::string_view expected) {
    std::string out = "invalid type: " + json_unexpected_text(value) + ", expected ";
    out += expected;
    return out;
}

}  // namespace dorvel::core
