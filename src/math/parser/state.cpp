// The parser state's primitives, the entry parse_latex, nested parses and
// the limits that bound every parse.
#include <cstdio>
#include <vector>

#include "internal.hpp"
#include "tree_walk.hpp"
#include "utf8.hpp"

namespace dorvel::math {

// ---- Limits ----------------------------------------------------------------

namespace {

// Work units per parse: one per atom, group step or scanned code point.
// Measured over typical manuscript equations: at most 180 units per
// equation and 4.3 per code point. The allowance leaves a wide margin for
// the legitimate re-reading of failed arguments while cutting off the
// exponential re-reading that unbalanced input causes within milliseconds.
constexpr std::size_t base_work = 4'096;
constexpr std::size_t work_per_code_point = 32;

void abort_parse(detail::ParseBudget& b, std::string message) {
    if (b.aborted) return;
    b.aborted = true;
    b.message = std::move(message);
}

std::string nesting_message() {
    return "equation nests too deeply (more than " + std::to_string(max_nesting_depth) + " levels)";
}

}  // namespace

bool charge(ParserState& s, std::size_t n) {
    auto* b = s.budget;
    if (!b) return true;
    if (b->aborted) return false;
    if (b->work_left < n) {
        b->work_left = 0;
        abort_parse(*b, "equation is too complex to parse within the work limit");
        return false;
    }
    b->work_left -= n;
    return true;
}

bool aborted(const ParserState& s) { return s.budget && s.budget->aborted; }

Error abort_error(const ParserState& s) { return Error(s.budget ? s.budget->message : std::string()); }

NestingGuard::NestingGuard(ParserState& s, unsigned levels) : s_(s) {
    for (unsigned i = 0; i < levels && ok_; ++i) ok_ = add();
}

bool NestingGuard::add() {
    auto* b = s_.budget;
    if (!b) return ok_;
    if (b->aborted) return ok_ = false;
    if (b->nesting >= max_nesting_depth) {
        abort_parse(*b, nesting_message());
        return ok_ = false;
    }
    ++b->nesting;
    ++levels_;
    return ok_;
}

NestingGuard::~NestingGuard() {
    if (s_.budget) s_.budget->nesting -= levels_;
}

// ---- Characters and white space --------------------------------------------

bool is_white_space(char32_t c) { return utf8::is_white_space(c); }

bool continues_with(const ParserState& s, std::string_view text, std::size_t from) {
    if (from > s.chars.size() || s.chars.size() - from < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (s.chars[from + i] != static_cast<unsigned char>(text[i])) return false;
    return true;
}

bool at_command_word_at(const ParserState& s, std::size_t pos, std::string_view word) {
    if (pos >= s.chars.size() || s.chars[pos] != '\\') return false;
    if (!continues_with(s, word, pos + 1)) return false;
    std::size_t after = pos + 1 + word.size();
    return after >= s.chars.size() || !is_ascii_letter(s.chars[after]);
}

bool at_command_word(const ParserState& s, std::string_view word) { return at_command_word_at(s, s.cursor, word); }

std::string skip_whitespace(ParserState& s) {
    std::size_t start = s.cursor;
    while (s.cursor < s.chars.size() && is_white_space(s.chars[s.cursor])) ++s.cursor;
    return source_text(s, start, s.cursor);
}

void skip_whitespace_quiet(ParserState& s) {
    while (s.cursor < s.chars.size() && is_white_space(s.chars[s.cursor])) ++s.cursor;
}

std::string trailing_whitespace_before_cursor(const ParserState& s) {
    std::size_t start = s.cursor;
    while (start > 0 && is_white_space(s.chars[start - 1])) --start;
    return normalize_space_text(source_text(s, start, s.cursor));
}

std::string normalize_space_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(c == '\r' || c == '\n' ? 'n' : c);
    return out;
}

std::optional<char32_t> peek_non_space(const ParserState& s) {
    for (std::size_t i = s.cursor; i < s.chars.size(); ++i)
        if (!is_white_space(s.chars[i])) return s.chars[i];
    return std::nullopt;
}

std::string read_letters(ParserState& s) {
    std::size_t start = s.cursor;
    while (s.cursor < s.chars.size() && (is_ascii_letter(s.chars[s.cursor]) || is_ascii_digit(s.chars[s.cursor])))
        ++s.cursor;
    return source_text(s, start, s.cursor);
}

std::string read_command_name(ParserState& s) {
    std::size_t start = s.cursor;
    while (s.cursor < s.chars.size() && is_ascii_letter(s.chars[s.cursor])) ++s.cursor;
    return source_text(s, start, s.cursor);
}

bool is_plain_text(std::string_view text) {
    return !text.empty() && text.find_first_of("$&\\^_{}") == std::string_view::npos;
}

Error dangling_backslash_error() { return Error("dangling backslash"); }
Error let_name_error() { return Error("dangling backslash in let name"); }

std::string source_text(const ParserState& s, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < s.chars.size(); ++i) detail::append_utf8(out, s.chars[i]);
    return out;
}

namespace {

// Characters that an error message shows as an escape: controls, combining
// marks, invisible format characters and private-use code points.
bool shown_escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x483 && c <= 0x489) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0xFFFE;
}

}  // namespace

std::string quoted_char(char32_t c) {
    std::string out = "'";
    switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (shown_escaped(c)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                detail::append_utf8(out, c);
            }
    }
    out += "'";
    return out;
}

std::string debug_char(std::optional<char32_t> c) {
    if (!c) return "None";
    return "Some(" + quoted_char(*c) + ")";
}

// ---- Entry and nested parses -----------------------------------------------

ParserState nested_parser(std::string_view text, const TexSourceEncoder& encoder) {
    ParserState state;
    state.chars = detail::decode_utf8(text);
    state.encoder = &encoder;
    return state;
}

ParserState child_state(const ParserState& parent, std::string_view text) {
    ParserState child;
    child.chars = detail::decode_utf8(text);
    child.macros = parent.macros;
    child.let_aliases = parent.let_aliases;
    child.open_environments = parent.open_environments;
    child.pending_end_names = parent.pending_end_names;
    child.depth = parent.depth + 1;
    child.encoder = parent.encoder;
    child.budget = parent.budget;
    return child;
}

ParserState fresh_state(const ParserState& parent, std::string_view text) {
    ParserState state;
    state.chars = detail::decode_utf8(text);
    state.encoder = parent.encoder;
    state.budget = parent.budget;
    return state;
}

ParseResult parse_nested_text(const ParserState& parent, std::string_view text) {
    ParserState child = child_state(parent, text);
    if (!charge(child, child.chars.size() + 1)) return abort_error(child);
    NestingGuard level(child);
    if (!level.ok()) return abort_error(child);
    auto group = parse_group_until(child, std::nullopt);
    if (aborted(child)) return abort_error(child);
    if (!group.ok()) return group;
    skip_whitespace_quiet(child);
    if (!at_end(child)) return Error("unexpected character in macro replacement " + debug_char(peek(child)));
    return group;
}

namespace {

// The depth of a tree, walked with an explicit stack so that a tree too deep
// for a recursive walk is measured safely; stops counting at limit + 1.
std::size_t tree_depth(const Expr& root, std::size_t limit) {
    std::vector<std::pair<const Expr*, std::size_t>> stack{{&root, 1}};
    std::size_t deepest = 0;
    while (!stack.empty()) {
        // Plain variables, not a structured binding: clang 14 cannot capture
        // those in the lambda below.
        const Expr* e = stack.back().first;
        const std::size_t d = stack.back().second;
        stack.pop_back();
        if (d > deepest) deepest = d;
        if (deepest > limit) break;
        if (auto* mixed = e->as<Mixed>()) {
            for (const auto& piece : mixed->pieces)
                if (auto* m = piece.math_if()) stack.emplace_back(m, d + 1);
        } else if (auto* table = e->as<Table>()) {
            for (const auto& label : table->row_labels)
                if (label.tag) stack.emplace_back(&**label.tag, d + 1);
        }
        detail::for_each_child(*e, [&](const Expr& c) { stack.emplace_back(&c, d + 1); });
    }
    return deepest;
}

ParseResult finish_parse(ParserState& state) {
    auto group = parse_group_until(state, std::nullopt);
    if (aborted(state)) return abort_error(state);
    if (!group.ok()) return group;
    if (tree_depth(*group, detail::max_tree_depth) > detail::max_tree_depth)
        return Error("equation nests too deeply (more than " + std::to_string(max_nesting_depth) + " levels)");
    Expr tree = normalize_expr(std::move(group).value());
    skip_whitespace_quiet(state);
    if (!at_end(state)) return Error("unexpected character " + debug_char(peek(state)));
    return tree;
}

// The "\tag" that ends a formula numbers the whole formula: it becomes a
// one-row align whose row carries the tag, as a tagged align row does.
Expr take_formula_tag(Expr tree) {
    auto* row = tree.as<Row>();
    if (!row || row->items.empty()) return tree;
    const auto* last = row->items.back().as<Row>();
    if (!last || last->items.size() != 2 || !last->items[1].is<Text>()) return tree;
    const auto* raw = last->items[0].as<RawTex>();
    if (!raw || raw->text != "\\tag") return tree;
    RowLabel label;
    label.tag = Box<Expr>(last->items[1]);
    row->items.pop_back();
    Table t;
    t.kind = 1;
    t.rows.push_back({unwrap_single_row(std::move(tree))});
    t.row_spaces.emplace_back();
    t.separator_spaces.emplace_back();
    t.row_labels.push_back(std::move(label));
    return t;
}

}  // namespace

ParseResult parse_latex(ParserState state) {
    detail::ParseBudget budget;
    if (!state.budget) {
        budget.work_left = base_work + work_per_code_point * state.chars.size();
        state.budget = &budget;
    }
    auto tree = finish_parse(state);
    if (!tree.ok()) return tree;
    return take_formula_tag(std::move(tree).value());
}

ParseResult parse_latex_nested(ParserState state) {
    if (!charge(state, state.chars.size() + 1)) return abort_error(state);
    NestingGuard level(state);
    if (!level.ok()) return abort_error(state);
    return finish_parse(state);
}

ParseResult parse_equation(std::string_view latex, const TexSourceEncoder& encoder) {
    return parse_latex(nested_parser(mend_equation_source(latex).text, encoder));
}

}  // namespace dorvel::math
