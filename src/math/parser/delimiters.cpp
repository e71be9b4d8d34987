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
    std::optional<char32_t> code_point;
    std::string name;
};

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
        return RawDelimiter{next == '|' ? char32_t{0x2016} : next, {}};
    }
    ++s.cursor;
    return RawDelimiter{std::nullopt, read_command_name(s)};
}

Error unsupported(std::string_view label, std::string_view name) {
    return Error("unsupported " + std::string(label) + ": \\" + std::string(name));
}

}  // namespace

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
    if (name == "lgroup" || name == "rgroup" || name == "lt" || name == "gt")
        return DelimiterToken{DelimiterToken::Kind::Raw, 0, name};
    if (auto c = lookup_command_specific_symbol(name)) return DelimiterToken{DelimiterToken::Kind::Command, *c, name};
    if (auto c = lookup_delimiter(name)) return DelimiterToken{DelimiterToken::Kind::Char, *c, {}};
    return unsupported(label, name);
}

Result<LeftDelimiter> read_left_delimiter(ParserState& s, std::string_view label) {
    std::size_t start = s.cursor;
    auto token = read_right_delimiter(s, label);
    if (!token.ok()) return std::move(token).error();
    return LeftDelimiter{std::move(token).value(), source_text(s, start, s.cursor)};
}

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
    if (!sum || sum->body || sum->limits_at_side != 0 || (!sum->lower && !sum->upper)) return std::nullopt;
    Row row;
    row.items.push_back(RawTex{"\\left" + detail::utf8_of(fence->left)});
    row.items.push_back(operator_glyph(sum->kind));
    if (sum->lower) {
        row.items.push_back(RawTex{"_"});
        push_flatten(row.items, std::move(**sum->lower));
    }
    if (sum->upper) {
        row.items.push_back(RawTex{"^"});
        push_flatten(row.items, std::move(**sum->upper));
    }
    row.items.push_back(RawTex{" \\right" + detail::utf8_of(fence->right) + std::string(marker)});
    push_flatten(row.items, std::move(script));
    return unwrap_single_row(std::move(row));
}

}  // namespace dorvel::math
