// Delimiters: the readers of one delimiter after "\left", "\right",
// "\middle" and the size words, and the literal form of a scripted fence
// around a big operator with limits.
#include "delimiters.hpp"

#include "symbol_tables.hpp"
#include "utf8.hpp"

namespace dorvel::math {

namespace {

// Steps shared by the readers: white space, a plain character or a control
// symbol. Gives the code point, or the name of a control word (cursor after
// it), or an error.
struct RawDelimiter {
    // Empty for a control word, whose name is then in the other field. When it is set, name is
    // empty.
    std::optional<char32_t> code_point;
    std::string name;
};

// Leaves the cursor after whatever it read, also when it fails on a lone backslash. Callers that
// want to go back must note the position themselves.
Result<RawDelimiter> read_delimiter_start(ParserState& s, std::string_view label) {
    skip_whitespace_quiet(s);
    if (at_end(s)) return Error("expected " + std::string(label));
    char32_t c = *peek(s);
    if (c != '\\') {
        ++s.cursor;
        return RawDelimiter{c, {}};
    }
    if (!peek(s, 1)) {
        ++s.cursor;
        return Error("expected " + std::string(label));
    }
    char32_t next = *peek(s, 1);
    if (!is_ascii_letter(next)) {
        s.cursor += 2;
        // "\|" becomes the double vertical line U+2016; any other control symbol stands for its
        // own character, so "\{" gives "{".
        return RawDelimiter{next == '|' ? char32_t{0x2016} : next, {}};
    }
    ++s.cursor;
    return RawDelimiter{std::nullopt, read_command_name(s)};
}

Error unsupported(std::string_view label, std::string_view name) {
    return Error("unsupported " + std::string(label) + ": \\" + std::string(name));
}

}  // namespace

// For callers that need only the character: a control word is looked up and its spelling is lost.
// read_right_delimiter keeps the spelling where it matters.
Result<char32_t> read_delimiter(ParserState& s, std::string_view label) {
    auto start = read_delimiter_start(s, label);
    if (!start.ok()) return std::move(start).error();
    if (start->code_point) return *start->code_point;
    if (auto c = lookup_delimiter(start->name)) return *c;
    return unsupported(label, start->name);
}

Result<DelimiterToken> read_right_delimiter(ParserState& s, std::string_view label) {
    auto start = read_delimiter_start(s, label);
    if (!start.ok()) return std::move(start).error();
    if (start->code_point) return DelimiterToken{DelimiterToken::Kind::Char, *start->code_point, {}};
    const std::string& name = start->name;
    // These four are tested before the tables, so they stay raw, with code point 0. The
    // command-specific table comes next, ahead of the plain one, so that a name found in both
    // keeps its command.
    if (name == "lgroup" || name == "rgroup" || name == "lt" || name == "gt")
        return DelimiterToken{DelimiterToken::Kind::Raw, 0, name};
    if (auto c = lookup_command_specific_symbol(name)) return DelimiterToken{DelimiterToken::Kind::Command, *c, name};
    if (auto c = lookup_delimiter(name)) return DelimiterToken{DelimiterToken::Kind::Char, *c, {}};
    return unsupported(label, name);
}

// The start is noted before the reader skips white space, so "\left (" has the source " (" and can
// be written back as it was typed.
Result<LeftDelimiter> read_left_delimiter(ParserState& s, std::string_view label) {
    std::size_t start = s.cursor;
    auto token = read_right_delimiter(s, label);
    if (!token.ok()) return std::move(token).error();
    return LeftDelimiter{std::move(token).value(), source_text(s, start, s.cursor)};
}

// Digs through single-item rows to a fence, and inside it to a big operator. All checks come
// before the first move, so on nullopt base and script are untouched and the caller can still use
// them.
std::optional<Expr> left_right_raw(Expr& base, std::string_view marker, Expr& script) {
    Expr* cur = &base;
    while (auto* row = cur->as<Row>()) {
        if (row->items.size() != 1) return std::nullopt;
        cur = &row->items.front();
    }
    auto* fence = cur->as<Fenced>();
    if (!fence) return std::nullopt;
    Expr* body = &*fence->body;
    while (auto* row = body->as<Row>()) {
        if (row->items.size() != 1) return std::nullopt;
        body = &row->items.front();
    }
    auto* sum = body->as<SumOperator>();
    // Only an operator with no body, limits not at the side and at least one limit present
    // qualifies.
    if (!sum || sum->body || sum->limits_at_side != 0 || (!sum->lower && !sum->upper)) return std::nullopt;
    Row row;
    row.items.push_back(RawTex{"\\left" + detail::utf8_of(fence->left)});
    row.items.push_back(operator_glyph(sum->kind));
    if (sum->lower) {
        row.items.push_back(RawTex{"_"});
        // sum points into base, so this empties the caller's tree; base must not be used after a
        // result is returned.
        push_flatten(row.items, std::move(**sum->lower));
    }
    if (sum->upper) {
        row.items.push_back(RawTex{"^"});
        push_flatten(row.items, std::move(**sum->upper));
    }
    // The marker is glued to the right delimiter and the script follows: with ")" and "^" the text
    // is " \right)^".
    row.items.push_back(RawTex{" \\right" + detail::utf8_of(fence->right) + std::string(marker)});
    push_flatten(row.items, std::move(script));
    return unwrap_single_row(std::move(row));
}

}  // namespace dorvel::math

// ---- "\left", "\right" and "\middle" -----------------------------------------

namespace dorvel::math {

namespace {

struct FenceBody {
    Expr body;
    bool at_right = false;  // stopped at "\right" (not consumed)
};

bool is_dot(const DelimiterToken& t);

// "\middle" and its delimiter after some of a fence's body: the part before
// it closed by that delimiter as a one-sided fence, which MTEF has (the
// delimiter grows with that part, as \middle's grows with the fence).
// False, with nothing read, where the delimiter is not one a fence can
// draw; the command then stays TeX.
bool take_middle(ParserState& s, std::vector<Expr>& items) {
    // With nothing before it there is no part to close. The command is then read as an ordinary
    // operand and reaches parse_middle.
    if (items.empty() || !at_command_word(s, "middle")) return false;
    const std::size_t noted = s.cursor;
    // 7 is the length of "\middle".
    s.cursor += 7;
    auto token = read_right_delimiter(s, "middle delimiter");
    if (!token.ok() || is_dot(*token) || token->kind == DelimiterToken::Kind::Raw ||
        !is_delimiter_char(token->code_point)) {
        s.cursor = noted;
        return false;
    }
    // Everything gathered so far becomes one fence, the only item left. A second "\middle"
    // therefore wraps the first: in "a \middle| b \middle| c" the inner fence holds a, and the
    // outer one holds that fence and b.
    Expr before = Row{std::move(items)};
    items.clear();
    items.push_back(OneSidedFence{std::move(before), token->code_point, 1});
    return true;
}

// Gathers operands until "\right", the end of the input or a placeholder. "\right" is left unread
// for parse_left_right, which needs its position.
Result<FenceBody> parse_fence_body(ParserState& s) {
    std::vector<Expr> items;
    for (;;) {
        // Charged on each turn, so turns that add no item count against the budget too.
        if (!charge(s)) return abort_error(s);
        std::string space = skip_whitespace(s);
        if (at_end(s)) return FenceBody{Row{std::move(items)}, false};
        if (at_command_word(s, "right")) return FenceBody{Row{std::move(items)}, true};
        if (take_middle(s, items)) continue;
        // An infix command takes all items so far as its numerator, and the recursive call reads
        // the rest as its denominator. The inner call meets the "\right", so its at_right is
        // passed up; the guard limits the depth of such nesting.
        if (auto op = peek_infix_command(s)) {
            NestingGuard level(s);
            if (!level.ok()) return abort_error(s);
            auto right = parse_fence_body(s);
            if (!right.ok()) return std::move(right).error();
            Expr fraction = build_infix_fraction(std::move(*op), Row{std::move(items)}, std::move(right->body));
            return FenceBody{std::move(fraction), right->at_right};
        }
        auto operand = parse_operand_with_limits(s);
        if (!operand.ok()) return std::move(operand).error();
        Expr e = prefix_raw_text(std::move(operand).value(), space);
        if (auto* row = e.as<Row>(); row && row->items.empty()) continue;
        // The placeholder replaces the items read so far. at_right is false, so parse_left_right
        // writes the left delimiter before it and looks for no right one.
        if (is_translation_failed(e)) return FenceBody{std::move(e), false};
        items.push_back(std::move(e));
    }
}

// A Raw token has no character of its own, only the filler 0, which must not reach the fence
// checks.
std::optional<char32_t> carried(const DelimiterToken& t) {
    if (t.kind == DelimiterToken::Kind::Raw) return std::nullopt;
    return t.code_point;
}

bool is_dot(const DelimiterToken& t) { return t.kind == DelimiterToken::Kind::Char && t.code_point == '.'; }

// Serves both sides. word is used for Raw tokens alone: "gt" on the right gives "\right\gt", while
// Char and Command tokens are added without "\left" or "\right".
void left_delimiter_node(std::vector<Expr>& items, std::string_view word, const DelimiterToken& t) {
    switch (t.kind) {
        case DelimiterToken::Kind::Char: items.push_back(Char{t.code_point}); break;
        case DelimiterToken::Kind::Command: items.push_back(CommandSymbol{t.name, t.code_point}); break;
        case DelimiterToken::Kind::Raw: items.push_back(RawTex{"\\" + std::string(word) + "\\" + t.name}); break;
    }
}

// For a fence that could not be completed: the left delimiter as typed, then the body. with_right
// adds a bare "\right" when that command was read but its delimiter was not.
Expr build_left_delimiter(const std::string& source, Expr body, bool with_right) {
    Row row;
    row.items.push_back(RawTex{"\\left" + source});
    push_flatten(row.items, std::move(body));
    if (with_right) row.items.push_back(RawTex{"\\right"});
    return row;
}

bool is_visible_delimiter_node(const Expr& e) {
    if (auto* c = e.as<Char>()) return is_delimiter_char(c->code_point);
    if (auto* c = e.as<CommandSymbol>()) return is_delimiter_char(c->code_point);
    return false;
}

// "\left. \middle| ... \right.": the body begins with "\middle" and a
// visible delimiter; kept as that TeX followed by the rest.
std::optional<Expr> build_fence(Expr& body) {
    auto* row = body.as<Row>();
    if (!row || row->items.empty()) return std::nullopt;
    auto is_middle = [](const Expr& e) {
        auto* raw = e.as<RawTex>();
        return raw && raw->text == "\\middle";
    };
    std::size_t rest_from = 0;
    const Expr* delimiter = nullptr;
    // Two shapes are accepted: "\middle" and the delimiter as the first two of at least three
    // items, or both together in a two-item row that comes first. rest_from is the index of the
    // first item after them.
    if (row->items.size() >= 3 && is_middle(row->items[0])) {
        delimiter = &row->items[1];
        rest_from = 2;
    } else if (auto* first = row->items[0].as<Row>();
               row->items.size() >= 2 && first && first->items.size() == 2 && is_middle(first->items[0])) {
        delimiter = &first->items[1];
        rest_from = 1;
    }
    if (!delimiter || !is_visible_delimiter_node(*delimiter)) return std::nullopt;
    Row out;
    out.items.push_back(RawTex{"\\middle"});
    // Copied, not moved, as the pointer is const. The loop below starts after it, so it is not
    // added twice.
    out.items.push_back(*delimiter);
    for (std::size_t i = rest_from; i < row->items.size(); ++i) out.items.push_back(std::move(row->items[i]));
    return unwrap_single_row(std::move(out));
}

Expr fence_node(const DelimiterToken& l, const DelimiterToken& r, Expr body);

// Reads the left delimiter, the body and the right delimiter in source order, then lets fence_node
// choose the node. Without a left delimiter "\left" stays TeX; without "\right" the body follows
// the literal "\left".
ParseResult parse_left_right(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    auto left = read_left_delimiter(s, "left delimiter");
    if (!left.ok()) {
        return keep_as_tex(s, noted, RawTex{"\\left"});
    }
    auto fence = parse_fence_body(s);
    if (!fence.ok()) return std::move(fence).error();
    if (!fence->at_right) return build_left_delimiter(left->source, std::move(fence->body), false);
    std::size_t at_right = s.cursor;
    // Skips the six characters of "\right". If no delimiter can be read after it, the fallback
    // resumes from this same position.
    s.cursor += 6;
    auto right = read_right_delimiter(s, "right delimiter");
    if (!right.ok()) {
        return keep_as_tex(s, at_right + 6, build_left_delimiter(left->source, std::move(fence->body), true));
    }
    return fence_node(left->token, *right, std::move(fence->body));
}

// The node for a body between two delimiters that were both read.
DORVEL_COLD_PATH Expr fence_node(const DelimiterToken& l, const DelimiterToken& r, Expr body) {
    // Tried from the most exact form to the loosest: a matching pair, a one-sided fence, two dots,
    // two commands, and last a plain row.
    auto lc = carried(l), rc = carried(r);
    if (lc && rc && fences_match(*lc, *rc)) return Expr(Fenced{std::move(body), *lc, *rc});
    // The last value is the side that is drawn: 1 for the right, 0 for the left. take_middle uses
    // 1 as well, since its delimiter closes the part before it.
    if (is_dot(l) && rc && is_delimiter_char(*rc)) return Expr(OneSidedFence{std::move(body), *rc, 1});
    if (is_dot(r) && lc && is_delimiter_char(*lc)) return Expr(OneSidedFence{std::move(body), *lc, 0});
    // Neither side is drawn, so the body stands alone, unless it opens with "\middle" and a
    // visible delimiter.
    if (is_dot(l) && is_dot(r)) {
        if (auto fenced = build_fence(body)) return std::move(*fenced);
        return body;
    }
    // The body stays one nested item here, whereas the plain row below flattens it.
    if (l.kind == DelimiterToken::Kind::Command && r.kind == DelimiterToken::Kind::Command) {
        Row row;
        row.items.push_back(CommandSymbol{l.name, l.code_point});
        row.items.push_back(std::move(body));
        row.items.push_back(CommandSymbol{r.name, r.code_point});
        return Expr(std::move(row));
    }
    Row row;
    left_delimiter_node(row.items, "left", l);
    push_flatten(row.items, std::move(body));
    left_delimiter_node(row.items, "right", r);
    return Expr(std::move(row));
}

// Handles the cases take_middle declined and any "\middle" outside a fence. The command always
// stays literal; what differs is how much of the input after it is consumed.
ParseResult parse_middle(ParserState& s, CommandCall&) {
    skip_whitespace_quiet(s);
    // Nothing here can be a delimiter. The cursor stays before the token, so whoever is waiting
    // for that "&", "}" or "\right" still finds it.
    if (at_end(s) || peek_is(s, '&') || peek_is(s, '}') || at_command_word(s, "right") || at_command_word(s, "end") ||
        at_double_backslash(s))
        return Expr(RawTex{"\\middle"});
    std::size_t noted = s.cursor;
    auto token = read_right_delimiter(s, "middle delimiter");
    if (!token.ok()) {
        return keep_as_tex(s, noted, RawTex{"\\middle"});
    }
    // The dot is consumed and leaves no trace in the tree.
    if (is_dot(*token)) return Expr(RawTex{"\\middle"});
    if (token->kind == DelimiterToken::Kind::Raw) return Expr(RawTex{"\\middle\\" + token->name});
    // The delimiter is read again as ordinary input.
    s.cursor = noted;
    // The delimiter thus follows "\middle" as a node of its own, which is what build_fence looks
    // for at the start of a body.
    return Expr(RawTex{"\\middle"});
}

constexpr CommandEntry commands[] = {
    {"left", parse_left_right},
    {"middle", parse_middle},
};

}  // namespace

std::span<const CommandEntry> delimiter_commands() { return commands; }

}  // namespace dorvel::math
