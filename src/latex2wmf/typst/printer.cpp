#include "typst/printer.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "dorvel/math/mathtype_ansi.hpp"
#include "dorvel/math/parser/symbols.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::wmf::typst {

std::string Printer::print(const math::Expr& e) {
    out_.clear();
    glue_next_ = false;
    node(e);
    return std::move(out_);
}

void Printer::node(const math::Expr& e) {
    std::visit([this](const auto& n) { print_node(*this, n); }, static_cast<const math::ExprVariant&>(e));
}

std::string Printer::argument(const math::Expr& e, bool nested) const {
    Printer inner(literal_encoding_);
    inner.nested_ = nested;
    std::string text = inner.print(e);
    return text.empty() ? "\"\"" : text;
}

std::string Printer::arg(const math::Expr& e) { return argument(e, true); }

std::string Printer::arg(const math::OptExpr& e) { return e ? arg(**e) : std::string("\"\""); }

std::string Printer::same_style_arg(const math::Expr& e) { return argument(e, nested_); }

void Printer::token(std::string_view text) {
    if (text.empty()) return;
    if (!out_.empty() && !glue_next_) out_ += ' ';
    out_ += text;
    glue_next_ = false;
}

void Printer::glued_token(std::string_view text) {
    if (text.empty()) return;
    out_ += text;
    glue_next_ = true;
}

void Printer::character(char32_t c) { token(character_token(c)); }

std::string character_token(char32_t c) {
    if (c < 0x20 || c == 0x7F) return {};  // control characters draw nothing
    switch (c) {
        // Characters with a meaning in the markup, escaped to stand for
        // themselves. Parentheses, brackets, braces and bars are escaped
        // too: unescaped pairs would grow with their content, which LaTeX
        // only does after \left and \right.
        case '\\':
        case '$':
        case '#':
        case '"':
        case '_':
        case '^':
        case '&':
        case '/':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '|':
        case ',':
        case ';':
        case ':':
        case '.':
        case '@':
        case '~':
        case '`':
        case '<':
        case '>': return std::string("\\") + static_cast<char>(c);
        case ' ': return {};
        // The tree's angle brackets are the CJK ones that equation objects
        // use; in math they are the mathematical angles.
        case 0x3008: return "\\⟨";
        case 0x3009: return "\\⟩";
        // Brackets the engine pairs and grows like parentheses: escaped too.
        case 0x2308: return "\\⌈";
        case 0x2309: return "\\⌉";
        case 0x230A: return "\\⌊";
        case 0x230B: return "\\⌋";
        case 0x27E6: return "\\⟦";
        case 0x27E7: return "\\⟧";
        case 0x27E8: return "\\⟨";
        case 0x27E9: return "\\⟩";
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

namespace {

// "\tag" as the tree keeps it: literal TeX, after the line-break marks
// ("n") that the source's spacing before it left.
bool is_tag_word(const math::Expr& e) {
    const auto* raw = e.as<math::RawTex>();
    if (!raw) return false;
    std::string_view t = raw->text;
    while (!t.empty() && (t.front() == 'n' || t.front() == ' ')) t.remove_prefix(1);
    return t == "\\tag";
}

bool is_star(const math::Expr& e) {
    const auto* c = e.as<math::Char>();
    return c && c->code_point == '*';
}

// The size of "\bigm" (1), "\Bigm", "\biggm" or "\Biggm" (4) as the tree
// keeps it: literal TeX before the delimiter it sizes.
int relation_size_word(const math::Expr& e) {
    const auto* raw = e.as<math::RawTex>();
    if (!raw) return 0;
    std::string_view t = raw->text;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    static constexpr std::string_view kWords[] = {"\\bigm", "\\Bigm", "\\biggm", "\\Biggm"};
    for (int i = 0; i < 4; ++i)
        if (t == kWords[i]) return i + 1;
    return 0;
}

// The code point of a character or symbol.
char32_t code_point_of(const math::Expr& e) {
    if (const auto* c = e.as<math::Char>()) return c->code_point;
    if (const auto* c = e.as<math::CommandSymbol>()) return c->code_point;
    return 0;
}

// The classes of TeX's atoms that space an inner formula otherwise than the
// engine spaces its fences (as opening and closing symbols): TeX sets a
// thin space between an inner formula and an ordinary symbol, an operator,
// a closing symbol or another inner formula before it, and an ordinary
// symbol, an opening one or punctuation after it.
enum class Neighbour { Other, Ordinary, Operator, Opening, Closing, Punctuation, Inner };

Neighbour neighbour_class(const math::Expr& e) {
    if (is_fence(e)) return Neighbour::Inner;
    if (const auto* s = e.as<math::Scripts>()) return is_fence(*s->base) ? Neighbour::Inner : neighbour_class(*s->base);
    if (const auto* d = e.as<math::SizedDelimiter>())
        return d->side == 1 ? Neighbour::Opening : d->side == 2 ? Neighbour::Closing : Neighbour::Ordinary;
    if (e.is<math::FunctionName>() || e.is<math::NamedOperator>() || e.is<math::MathOp>() ||
        e.is<math::OperatorGlyph>() || e.is<math::SumGlyph>() || e.is<math::IntegralSign>())
        return Neighbour::Operator;
    if (e.is<math::Text>() || e.is<math::MathAlphabet>() || e.is<math::Accent>() || e.is<math::Sqrt>() ||
        e.is<math::Root>())
        return Neighbour::Ordinary;
    char32_t c = 0;
    if (const auto* ch = e.as<math::Char>()) c = ch->code_point;
    if (const auto* cs = e.as<math::CommandSymbol>()) c = cs->code_point;
    if (c == '(' || c == '[') return Neighbour::Opening;
    if (c == ')' || c == ']') return Neighbour::Closing;
    if (c == ',' || c == ';') return Neighbour::Punctuation;
    // Latin and Greek letters and digits.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x391 && c <= 0x3C9) ||
        c == 0x3D1 || c == 0x3D5 || c == 0x3D6 || c == 0x3F1 || c == 0x3F5 || c == 0x2202 || c == 0x221E)
        return Neighbour::Ordinary;
    return Neighbour::Other;
}

// The class of the last atom of a node, the one beside what follows it: a
// big operator with its operand (the tree's grouping, not TeX's) ends with
// the operand's last atom.
Neighbour trailing_class(const math::Expr& e) {
    const math::OptExpr* body = nullptr;
    if (const auto* op = e.as<math::Integral>()) body = &op->body;
    if (const auto* op = e.as<math::SumOperator>()) body = &op->body;
    if (!body) return neighbour_class(e);
    if (!*body) return Neighbour::Operator;
    const math::Expr* last = &***body;
    if (const auto* row = last->as<math::Row>()) {
        last = nullptr;
        for (const math::Expr& item : row->items)
            if (!item.is<math::Space>()) last = &item;
        if (!last) return Neighbour::Operator;
    }
    return trailing_class(*last);
}

// A relation symbol: equals and order signs, arrows and the relations of
// the mathematical operators block.
bool is_relation(const math::Expr& e) {
    char32_t c = 0;
    if (const auto* ch = e.as<math::Char>()) c = ch->code_point;
    if (const auto* cs = e.as<math::CommandSymbol>()) c = cs->code_point;
    return c == '=' || c == '<' || c == '>' || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x27F0 && c <= 0x27FF) ||
           (c >= 0x2260 && c <= 0x228B) || c == 0x2208 || c == 0x2209 || c == 0x220B || c == 0x2223 ||
           (c >= 0x223C && c <= 0x224C) || (c >= 0x22A2 && c <= 0x22A8);
}

// The space TeX sets between two atoms that explicit spaces stand between,
// on top of those spaces: the engine sets none there (its explicit
// spacing replaces its own), so p\;\Longrightarrow\;q lost a thick space
// on each side.
const char* space_across(const math::Expr& before, const math::Expr& after) {
    const bool left = is_relation(before), right = is_relation(after);
    const Neighbour b = left ? Neighbour::Other : trailing_class(before);
    const Neighbour a = right ? Neighbour::Other : neighbour_class(after);
    if (left != right) {
        const Neighbour other = left ? a : b;
        if (other == Neighbour::Ordinary || other == Neighbour::Closing || other == Neighbour::Inner ||
            other == Neighbour::Operator)
            return (left && other == Neighbour::Closing) ? nullptr : "thick";
        return nullptr;
    }
    if (b == Neighbour::Operator && a == Neighbour::Ordinary) return "thin";
    return nullptr;
}

// The nearest item before (step -1) or after (step 1) item i that is not
// a space: TeX spaces atoms across explicit spaces.
const math::Expr* neighbour(const std::vector<math::Expr>& items, std::size_t i, int step) {
    for (std::size_t j = i; step < 0 ? j-- > 0 : ++j < items.size();)
        if (!items[j].is<math::Space>()) return &items[j];
    return nullptr;
}

}  // namespace

bool starts_with_inner(const math::Expr& e) {
    const math::Expr* first = &e;
    while (const auto* row = first->as<math::Row>()) {
        const math::Expr* next = nullptr;
        for (const math::Expr& item : row->items)
            if (!item.is<math::Space>()) {
                next = &item;
                break;
            }
        if (!next) return false;
        first = next;
    }
    return neighbour_class(*first) == Neighbour::Inner;
}

namespace {

// An equation number after a wide space, upright and in parentheses unless
// starred, as LaTeX sets \tag{1} and \tag*{A}.
void print_tag(Printer& p, bool starred, const math::Expr* label) {
    const std::string body = label ? p.arg(*label) : "\"\"";
    p.token(starred ? "wide upright(" + body + ")" : "wide upright(\\( " + body + " \\))");
}

}  // namespace

void print_node(Printer& p, const math::Row& e) {
    const auto& items = e.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // \tag{1} after an operand: a row of the word and its label.
        if (const auto* row = items[i].as<math::Row>(); row && !row->items.empty() && is_tag_word(row->items.front())) {
            std::size_t at = 1;
            // The parser keeps the number as the text LaTeX sets, its
            // parentheses included.
            const bool text = row->items.size() == 2 && row->items[1].is<math::Text>();
            const bool starred = text || (at < row->items.size() && is_star(row->items[at]));
            if (starred && !text) ++at;
            const math::Expr label = math::Row{
                std::vector<math::Expr>(row->items.begin() + static_cast<std::ptrdiff_t>(at), row->items.end())};
            print_tag(p, starred, &label);
            continue;
        }
        // \tag as an item of its own: its label follows.
        if (is_tag_word(items[i])) {
            const bool starred = i + 1 < items.size() && is_star(items[i + 1]);
            if (starred) ++i;
            print_tag(p, starred, i + 1 < items.size() ? &items[i + 1] : nullptr);
            ++i;
            continue;
        }
        // \bigm| and its kin: a sized delimiter spaced as a relation.
        if (const int size = relation_size_word(items[i]); size && i + 1 < items.size()) {
            if (const char32_t c = code_point_of(items[i + 1])) {
                if (c != '.') p.token(sized_delimiter(c, size, "relation"));
                ++i;
                continue;
            }
        }
        // The first of a run of explicit spaces between two atoms: TeX's
        // own space between them too.
        if (items[i].is<math::Space>() && (i == 0 || !items[i - 1].is<math::Space>())) {
            const math::Expr* before = neighbour(items, i, -1);
            const math::Expr* after = neighbour(items, i, 1);
            if (before && after)
                if (const char* space = space_across(*before, *after)) p.token(space);
        }
        // An inner formula in any sequence: the formula scope's innerthin
        // is TeX's thin space beside it, which the engine drops in script
        // styles as TeX does.
        const bool inner = neighbour_class(items[i]) == Neighbour::Inner;
        if (inner) {
            const math::Expr* before = neighbour(items, i, -1);
            const Neighbour b = before ? trailing_class(*before) : Neighbour::Other;
            if (b == Neighbour::Ordinary || b == Neighbour::Operator || b == Neighbour::Closing ||
                b == Neighbour::Inner)
                p.token("innerthin");
        }
        p.node(items[i]);
        if (inner) {
            const math::Expr* after = neighbour(items, i, 1);
            const Neighbour a = after ? neighbour_class(*after) : Neighbour::Other;
            if (a == Neighbour::Ordinary || a == Neighbour::Opening || a == Neighbour::Punctuation)
                p.token("innerthin");
        }
    }
}

namespace {

// A bar between operands is an ordinary symbol in LaTeX (|x| and \|x\|
// get no space inside), and \lvert, \lVert open and \rvert, \rVert close;
// the engine would space a lone bar as a relation.
std::optional<std::string> bar_token(char32_t c, std::string_view name) {
    if (c != '|' && c != 0x2016) return std::nullopt;
    const char* cls = "normal";
    if (name == "lvert" || name == "lVert") cls = "opening";
    if (name == "rvert" || name == "rVert") cls = "closing";
    return std::string("class(\"") + cls + "\", " + character_token(c) + ")";
}

}  // namespace

void print_node(Printer& p, const math::Char& e) {
    if (auto bar = bar_token(e.code_point, {})) return p.token(*bar);
    p.character(e.code_point);
}

void print_node(Printer& p, const math::CommandSymbol& e) {
    if (auto bar = bar_token(e.code_point, e.name)) return p.token(*bar);
    // \varGamma and its kin: the capital Greek letters in italic.
    if (e.name.starts_with("var") && e.code_point >= 0x391 && e.code_point <= 0x3A9)
        return p.token("italic(" + character_token(e.code_point) + ")");
    p.character(e.code_point);
}
void print_node(Printer&, const math::EmptySlot&) {}

namespace {

// Literal TeX holds the stored source's code-page bytes of characters
// outside ASCII one per code point; they are shown as the characters the
// code page gives them.
std::string decoded_literal(std::string_view text, math::SourceEncoding encoding) {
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
    auto decoded =
        math::decode_strict(encoding, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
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
    const std::string text = trimmed(decoded_literal(e.text, p.literal_encoding()));
    // The tree keeps \lvert and \rvert as TeX; they are bars that open and
    // close.
    if (text == "\\lvert" || text == "\\rvert") return p.token(*bar_token('|', std::string_view(text).substr(1)));
    // Letters outside ASCII that the tree keeps as TeX (é in \mathrm{déjà},
    // Chinese in math) are atoms like the letters around them: as text they
    // would be set apart from their neighbours.
    if (!text.empty() &&
        std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (std::size_t i = 0; i < text.size();) {
            const auto seq = platform::decode_utf8(text, i);
            if (!seq.length) break;
            p.character(seq.code_point);
            i += seq.length;
        }
        return;
    }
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

namespace {

// An operator name's spacing commands ("arg\\,max") as the space
// characters of their widths: thin, medium and thick; a negative thin
// space closes the gap.
std::string operator_name_text(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            const char c = name[i + 1];
            const char* space = c == ',' ? "\u2009" : c == ':' || c == '>' ? "\u205F" : c == ';' ? "\u2004" : nullptr;
            if (space || c == '!') {
                if (space) out += space;
                ++i;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

}  // namespace

bool takes_limits(const math::FunctionName& e) {
    // The names that LaTeX sets with limits above and below in display
    // style; the others (\sin, \log) take their scripts beside.
    static constexpr std::string_view kWithLimits[] = {"det",    "gcd", "inf", "lim", "liminf",
                                                       "limsup", "max", "min", "Pr",  "sup"};
    return std::find(std::begin(kWithLimits), std::end(kWithLimits), e.name) != std::end(kWithLimits);
}

void print_node(Printer& p, const math::FunctionName& e) {
    p.token("op(" + string_literal(operator_name_text(e.name)) + (takes_limits(e) ? ", limits: #true)" : ")"));
}
void print_node(Printer& p, const math::Text& e) { p.glued_token(string_literal(e.text)); }
void print_node(Printer& p, const math::RecoveredText& e) { p.glued_token(string_literal(e.text)); }

void print_node(Printer& p, const math::DefaultColor& e) {
    p.token("text(fill: #black, " + p.same_style_arg(*e.body) + ")");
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
    p.token("text(fill: #rgb(" + channel(2) + ", " + channel(4) + ", " + channel(6) + "), " +
            p.same_style_arg(*e.body) + ")");
}

void print_node(Printer& p, const math::StyleLevel& e) {
    static constexpr const char* kStyles[] = {"display", "inline", "script", "sscript"};
    p.token(std::string(kStyles[e.level < 4 ? e.level : 1]) + "(" + p.arg(*e.body) + ")");
}

}  // namespace dorvel::wmf::typst
