#include <string>

#include "dorvel/core/json.hpp"
#include "dorvel/core/number_text.hpp"

namespace dorvel::core {

namespace {

void append_number(std::string& out, const MetadataValue& v) {
    if (auto u = v.as_u64()) {
        out += std::to_string(*u);
    } else if (v.is_signed()) {
        out += std::to_string(*v.as_i64());
    } else {
        out += format_shortest_float(*v.as_f64());
    }
}

void append_scalar(std::string& out, const MetadataValue& v) {
    switch (v.kind()) {
        case MetadataValue::Kind::Null: out += "null"; break;
        case MetadataValue::Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
        case MetadataValue::Kind::Number: append_number(out, v); break;
        case MetadataValue::Kind::String: append_json_string(out, *v.as_string()); break;
        default: break;
    }
}

// Walks a tree without recursion. `pretty` adds the line breaks and
// indentation of the pretty form.
void write_value(std::string& out, const MetadataValue& root, bool pretty) {
    struct Frame {
        const MetadataValue* container;
        std::size_t next = 0;
    };
    auto newline = [&](std::size_t depth) {
        if (!pretty) return;
        out.push_back('\n');
        out.append(depth * 2, ' ');
    };
    auto open = [&](const MetadataValue& v, std::vector<Frame>& stack) {
        if (const auto* a = v.as_array()) {
            if (a->empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
        } else if (const auto* o = v.as_object()) {
            if (o->empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
        } else {
            append_scalar(out, v);
            return;
        }
        stack.push_back({&v});
    };
    std::vector<Frame> stack;
    open(root, stack);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const MetadataValue* child = nullptr;
        if (const auto* a = f.container->as_array()) {
            if (f.next == a->size()) {
                stack.pop_back();
                newline(stack.size());
                out.push_back(']');
                continue;
            }
            if (f.next > 0) out.push_back(',');
            newline(stack.size());
            child = &(*a)[f.next++];
        } else {
            const auto& o = *f.container->as_object();
            if (f.next == o.size()) {
                stack.pop_back();
                newline(stack.size());
                out.push_back('}');
                continue;
            }
            if (f.next > 0) out.push_back(',');
            newline(stack.size());
            const auto& [key, value] = o.entry_at(f.next++);
            append_json_string(out, key);
            out += pretty ? ": " : ":";
            child = &value;
        }
        open(*child, stack);
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            default:
                if (c >= 0x20) continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_json(std::string& out, const MetadataValue& value) { write_value(out, value, false); }

std::string write_json(const MetadataValue& value) {
    std::string out;
    append_json(out, value);
    return out;
}

std::string write_json_pretty(const MetadataValue& value) {
    std::string out;
    write_value(out, value, true);
    return out;
}

}  // namespace dorvel::core
