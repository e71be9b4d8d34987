#include "typst/printer.hpp"

#include <variant>

#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/parser/symbols.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::wmf::typst {

std::string Printer::print(const math::Expr& e) {
    out_.clear();
    node(e);
    return std::move(out_);
}

void Printer::node(const math::Expr& e) {
    std::visit([this](const auto& n) { print_node(*this, n); }, static_cast<const math::ExprVariant&>(e));
}

std::string Printer::arg(const math::Expr& e) {
    Printer inner;
    std::string text = inner.print(e);
    return text.empty() ? "\"\"" : text;
}

std::string Printer::arg(const math::OptExpr& e) { return e ? arg(**e) : std::string("\"\""); }

void Printer::token(std::string_view text) {
    if (text.empty()) return;
    if (!out_.empty()) out_ += ' ';
    out_ += text;
}

void Printer::character(char32_t c) { token(character_token(c)); }

std::string character_token(char32_t c) {
    if (c < 0x20 || c == 0x7F) return {};  // control characters draw nothing
    switch (c) {
        // Characters with a meaning in the markup, escaped to stand for
        // themselves. Parentheses, brackets, braces and bars are escaped
        // too: unescaped pairs would grow with their content, which LaTeX
        // only does after \left and \right.
        case '\\': case '$': case '#': case '"': case '_': case '^': case '&': case '/':
        case '(': case ')': case '[': case ']': case '{': case '}': case '|': case ',':
        case ';': case ':': case '.': case '@': case '~': case '`': case '<': case '>':
            return std::string("\\") + static_cast<char>(c);
        case ' ': return {};
        case 0x00A0: return "space.nobreak";
        default: break;
    }
    std::string out;
    platform::append_utf8(out, c);
    return out;
}

std::string string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

void print_node(Printer& p, const math::Row& e) {
    for (const math::Expr& item : e.items) p.node(item);
}

void print_node(Printer& p, const math::Char& e) { p.character(e.code_point); }
void print_node(Printer& p, const math::CommandSymbol& e) { p.character(e.code_point); }
void print_node(Printer&, const math::EmptySlot&) {}

namespace {

// Literal TeX holds the stored source's code-page bytes of characters
// outside ASCII one per code point; they are shown as the characters the
// code page gives them.
std::string decoded_literal(std::string_view text) {
    std::string bytes;
    bool high = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes.push_back(text[i++]);
            continue;
        }
        // A two-byte UTF-8 sequence of U+0080..U+00FF stands for one byte.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            i += 2;
            high = true;
            continue;
        }
        return std::string(text);
    }
    if (!high) return std::string(text);
    auto override = math::source_encoding_override();
    const math::SourceEncoding encoding =
        override && *override ? **override : math::active_code_page();
    auto decoded = math::decode_strict(
        encoding, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return decoded ? *decoded : std::string(text);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void print_node(Printer& p, const math::RawTex& e) {
    const std::string text = trimmed(decoded_literal(e.text));
    if (!text.empty()) p.token(string_literal(text));
}

void print_node(Printer& p, const math::Mixed& e) {
    for (const math::MixedPiece& piece : e.pieces) {
        if (const std::string* text = piece.text_if()) {
            print_node(p, math::RawTex{*text});
        } else if (const math::Expr* m = piece.math_if()) {
            p.node(*m);
        }
    }
}

void print_node(Printer& p, const math::Space& e) {
    switch (e.kind) {
        case 1: p.token("#h(-1em/6)"); break;
        case 2: p.token("med"); break;
        case 4: p.token("thick"); break;
        case 5: p.token("quad"); break;
        case 6: p.token("wide"); break;
        case 8: p.token("thin"); break;
        default: break;
    }
}

void print_node(Printer& p, const math::FunctionName& e) { p.token("op(" + string_literal(e.name) + ")"); }
void print_node(Printer& p, const math::Text& e) { p.token(string_literal(e.text)); }
void print_node(Printer& p, const math::RecoveredText& e) { p.token(string_literal(e.text)); }

void print_node(Printer& p, const math::DefaultColor& e) {
    p.token("text(fill: #black, " + p.arg(*e.body) + ")");
}

void print_node(Printer& p, const math::Color& e) {
    // The colour definitions the MTEF writer uses: red, green and blue in
    // thousandths, little-endian 16-bit, after the record's tag and options.
    auto def = math::color_name_known(e.name);
    if (!def) {
        p.node(*e.body);
        return;
    }
    auto channel = [&](int at) {
        const int permille = (*def)[at] | (*def)[at + 1] << 8;
        return std::to_string((permille * 255 + 500) / 1000);
    };
    p.token("text(fill: #rgb(" + channel(2) + ", " + channel(4) + ", " + channel(6) + "), " + p.arg(*e.body) + ")");
}

void print_node(Printer& p, const math::StyleLevel& e) {
    static constexpr const char* kStyles[] = {"display", "inline", "script", "sscript"};
    p.token(std::string(kStyles[e.level < 4 ? e.level : 1]) + "(" + p.arg(*e.body) + ")");
}

}  // namespace dorvel::wmf::typst
