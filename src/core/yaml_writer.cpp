#include <string>

#include "dorvel/core/number_text.hpp"
#include "dorvel/core/yaml.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::core {

namespace {

// Whether a text may be written as a plain scalar: it must read back as the
// same text under our loader and under the YAML 1.1 and 1.2 readers Pandoc
// may use, so anything that starts like a number, an indicator or a special
// word, or holds syntax, is quoted.
bool plain_safe(std::string_view t) {
    if (t.empty()) return false;
    unsigned char first = static_cast<unsigned char>(t.front());
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80;
    if (!letter && first != '/' && first != '_') return false;
    if (t.back() == ' ' || t.back() == ':') return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == '#' && i > 0 && t[i - 1] == ' ') return false;
        if (c == ':' && i + 1 < t.size() && t[i + 1] == ' ') return false;
        // Characters that some reader could take for flow syntax or escapes.
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == '"' || c == '\'' || c == '\\' ||
            c == '`' || c == '|' || c == '>' || c == '&' || c == '*' || c == '!' || c == '%' || c == '@') {
            return false;
        }
        // Unicode line and paragraph separators, next line and the BOM.
        if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) return false;
        if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
            return false;
        }
        if (c == 0xEF && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xBB &&
            static_cast<unsigned char>(t[i + 2]) == 0xBF) {
            return false;
        }
    }
    for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "true", "false", "null"}) {
        if (platform::equal_ignoring_ascii_case(t, word)) return false;
    }
    auto typed = resolve_yaml_scalar(t);
    return typed.ok() && typed->is_string();
}

void append_quoted(std::string& out, std::string_view t) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (unsigned char c : t) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void append_text(std::string& out, std::string_view t) {
    if (plain_safe(t)) {
        out += t;
    } else {
        append_quoted(out, t);
    }
}

// A float that reads back as a float under YAML 1.1 too, which needs a point
// and a signed exponent: 1e+16 is written 1.0e+16.
std::string yaml_float(double v) {
    std::string s = format_shortest_float(v, true);
    std::size_t e = s.find('e');
    if (e != std::string::npos && s.find('.') == std::string::npos) s.insert(e, ".0");
    return s;
}

void append_scalar(std::string& out, const MetadataValue& v) {
    switch (v.kind()) {
        case MetadataValue::Kind::Null: out += "null"; break;
        case MetadataValue::Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
        case MetadataValue::Kind::Number:
            if (v.is_unsigned()) out += std::to_string(*v.as_u64());
            else if (v.is_signed()) out += std::to_string(*v.as_i64());
            else out += yaml_float(*v.as_f64());
            break;
        case MetadataValue::Kind::String: append_text(out, *v.as_string()); break;
        case MetadataValue::Kind::Array: out += "[]"; break;
        case MetadataValue::Kind::Object: out += "{}"; break;
    }
}

bool is_block(const MetadataValue& v) {
    return (v.is_array() && !v.as_array()->empty()) || (v.is_object() && !v.as_object()->empty());
}

void write_node(std::string& out, const MetadataValue& v, std::size_t indent);

// The entries of a non-empty mapping; the first line's indentation has been
// written by the caller when `first_inline` is set (a mapping inside "- ").
void write_mapping(std::string& out, const MetadataObject& o, std::size_t indent, bool first_inline) {
    bool first = true;
    for (const auto& [key, value] : o) {
        if (!(first && first_inline)) out.append(indent, ' ');
        first = false;
        append_text(out, key);
        out.push_back(':');
        if (is_block(value)) {
            out.push_back('\n');
            write_node(out, value, indent + 2);
        } else {
            out.push_back(' ');
            append_scalar(out, value);
            out.push_back('\n');
        }
    }
}

void write_sequence(std::string& out, const MetadataArray& a, std::size_t indent, bool first_inline) {
    bool first = true;
    for (const auto& item : a) {
        if (!(first && first_inline)) out.append(indent, ' ');
        first = false;
        out += "- ";
        if (const auto* o = item.as_object(); o && !o->empty()) {
            write_mapping(out, *o, indent + 2, true);
        } else if (const auto* s = item.as_array(); s && !s->empty()) {
            write_sequence(out, *s, indent + 2, true);
        } else {
            append_scalar(out, item);
            out.push_back('\n');
        }
    }
}

void write_node(std::string& out, const MetadataValue& v, std::size_t indent) {
    if (const auto* o = v.as_object()) {
        write_mapping(out, *o, indent, false);
    } else {
        write_sequence(out, *v.as_array(), indent, false);
    }
}

}  // namespace

std::string write_yaml_metadata(const MetadataValue& mapping) {
    std::string out;
    if (!is_block(mapping) || !mapping.is_object()) {
        append_scalar(out, mapping.is_object() ? mapping : MetadataValue::object());
        out.push_back('\n');
        return out;
    }
    write_mapping(out, *mapping.as_object(), 0, false);
    return out;
}

}  // namespace dorvel::core
