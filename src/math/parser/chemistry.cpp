// "\ce{...}": the formula is parsed as ordinary math with the command kept as
// TeX around it; an isotope prefix such as "^{14}_{6}C" keeps its opening
// and script marks as TeX, and an unbraced subscript of letters and digits
// becomes a real subscript of its first character.
#include <algorithm>

#include "internal.hpp"

namespace dorvel::math {

namespace {

struct CeFragment {
    std::string source;
    Expr expr;
    std::size_t end = 0;  // byte position just after the fragment
    bool braced = false;
};

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A script fragment after "^" or "_" at byte position p.
Result<std::optional<CeFragment>> parse_ce_part(ParserState& s, std::string_view t, std::size_t p) {
    if (p >= t.size()) return std::optional<CeFragment>();
    if (t[p] == '{') {
        std::size_t depth = 0;
        for (std::size_t i = p; i < t.size(); ++i) {
            if (t[i] == '{') {
                ++depth;
            } else if (t[i] == '}' && --depth == 0) {
                std::string inner(t.substr(p + 1, i - p - 1));
                auto parsed = parse_nested_text(s, inner);
                if (!parsed.ok()) return std::move(parsed).error();
                return std::optional<CeFragment>(CeFragment{inner, std::move(parsed).value(), i + 1, true});
            }
        }
        return std::optional<CeFragment>();
    }
    std::size_t i = p;
    if (t[i] == '+' || t[i] == '-') ++i;
    std::size_t run = i;
    while (run < t.size() && t[run] >= '0' && t[run] <= '9') ++run;
    if (run == i)
        while (run < t.size() && is_alnum(t[run])) ++run;
    if (run == p) return std::optional<CeFragment>();
    std::string source(t.substr(p, run - p));
    auto parsed = parse_nested_text(s, source);
    if (!parsed.ok()) return std::move(parsed).error();
    return std::optional<CeFragment>(CeFragment{source, std::move(parsed).value(), run, false});
}

ParseResult parse_ce(ParserState& s, CommandCall&) {
    std::size_t noted = s.cursor;
    auto text = read_braced_raw(s, "ce content");
    if (!text.ok()) {
        return keep_as_tex(s, noted, RawTex{"\\ce"});
    }
    const std::string& t = *text;
    if (t.starts_with('^')) {
        auto sup = parse_ce_part(s, t, 1);
        if (!sup.ok()) return std::move(sup).error();
        if (*sup) {
            Row row;
            row.items.push_back(RawTex{"\\ce{^"});
            std::size_t rest = (*sup)->end;
            bool usable = true;
            if (rest < t.size() && t[rest] == '_') {
                auto sub = parse_ce_part(s, t, rest + 1);
                if (!sub.ok()) return std::move(sub).error();
                if (!*sub) {
                    usable = false;
                } else {
                    push_flatten(row.items, std::move((*sup)->expr));
                    CeFragment& b = **sub;
                    bool letters_and_digits =
                        !b.source.empty() && std::all_of(b.source.begin(), b.source.end(), is_alnum);
                    if (!b.braced && letters_and_digits) {
                        auto first = parse_nested_text(s, b.source.substr(0, 1));
                        if (!first.ok()) return first;
                        row.items.push_back(Scripts{Row{}, Box<Expr>(std::move(first).value()), std::nullopt});
                        if (b.source.size() > 1) {
                            auto others = parse_nested_text(s, b.source.substr(1));
                            if (!others.ok()) return others;
                            push_flatten(row.items, std::move(others).value());
                        }
                    } else {
                        row.items.push_back(RawTex{"_"});
                        push_flatten(row.items, std::move(b.expr));
                    }
                    rest = b.end;
                }
            } else {
                push_flatten(row.items, std::move((*sup)->expr));
            }
            if (usable) {
                if (rest < t.size()) {
                    auto tail = parse_nested_text(s, t.substr(rest));
                    if (!tail.ok()) return tail;
                    push_flatten(row.items, std::move(tail).value());
                }
                row.items.push_back(RawTex{"}"});
                return unwrap_single_row(std::move(row));
            }
        }
    }
    auto formula = parse_nested_text(s, t);
    if (!formula.ok()) return formula;
    return raw_command_row("ce", std::move(formula).value());
}

constexpr CommandEntry commands[] = {{"ce", parse_ce}};

}  // namespace

std::span<const CommandEntry> chemistry_commands() { return commands; }

}  // namespace dorvel::math
