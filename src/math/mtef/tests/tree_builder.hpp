// Short builders of expression trees and a hex notation for expected MTEF
// bytes, for the writer and recovery tests.
#pragma once

#include <cstdio>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "dorvel/math/parser/expr.hpp"

namespace dorvel::math::testing {

inline Expr ch(char32_t c) { return Char{c}; }
inline Expr row(std::vector<Expr> items) { return Row{std::move(items)}; }
inline Expr chars(std::u32string_view s) {
    std::vector<Expr> items;
    for (char32_t c : s) items.push_back(Char{c});
    return row(std::move(items));
}
inline Expr raw(std::string t) { return RawTex{std::move(t)}; }
inline Expr text(std::string t) { return Text{std::move(t)}; }
inline Expr space(std::uint8_t kind) { return Space{kind}; }
inline Expr fn(std::string name) { return FunctionName{std::move(name)}; }
inline Expr sym(std::string name, char32_t cp) { return CommandSymbol{std::move(name), cp}; }
inline Expr frac(Expr n, Expr d) { return Frac{Box<Expr>(std::move(n)), Box<Expr>(std::move(d))}; }
inline Expr sqrt_of(Expr r) { return Sqrt{Box<Expr>(std::move(r))}; }
inline Expr root(Expr index, Expr r) { return Root{Box<Expr>(std::move(index)), Box<Expr>(std::move(r))}; }
inline Expr style(std::uint8_t level, Expr body) { return StyleLevel{Box<Expr>(std::move(body)), level}; }
inline Expr alphabet(MathAlphabetKind a, Expr body) { return MathAlphabet{Box<Expr>(std::move(body)), a}; }
inline Expr accent(std::uint8_t kind, Expr body) { return Accent{Box<Expr>(std::move(body)), kind}; }
inline Expr line(LineKind kind, Expr body) { return Line{Box<Expr>(std::move(body)), kind}; }
inline Expr color(std::string name, Expr body) { return Color{std::move(name), Box<Expr>(std::move(body))}; }
inline Expr fenced(char32_t l, char32_t r, Expr body) { return Fenced{Box<Expr>(std::move(body)), l, r}; }
inline Expr one_sided(char32_t d, std::uint8_t side, Expr body) {
    return OneSidedFence{Box<Expr>(std::move(body)), d, side};
}
inline OptExpr opt(Expr e) { return Box<Expr>(std::move(e)); }
inline Expr scripts(Expr base, OptExpr sub, OptExpr sup) {
    return Scripts{Box<Expr>(std::move(base)), std::move(sub), std::move(sup)};
}
inline Expr sub(Expr base, Expr s) { return scripts(std::move(base), opt(std::move(s)), std::nullopt); }
inline Expr sup(Expr base, Expr s) { return scripts(std::move(base), std::nullopt, opt(std::move(s))); }
inline Expr sum_op(BigOperatorKind kind, OptExpr lower, OptExpr upper, OptExpr body, std::uint8_t side = 0) {
    SumOperator s;
    s.kind = kind;
    s.lower = std::move(lower);
    s.upper = std::move(upper);
    s.body = std::move(body);
    s.limits_at_side = side;
    return s;
}
inline Expr integral(IntegralKind kind, OptExpr lower, OptExpr upper, OptExpr body, std::uint8_t side = 1) {
    Integral i;
    i.kind = kind;
    i.lower = std::move(lower);
    i.upper = std::move(upper);
    i.body = std::move(body);
    i.limits_at_side = side;
    return i;
}
inline Expr named_op(std::string name, OptExpr lower, OptExpr upper, std::uint8_t side = 0) {
    NamedOperator n;
    n.name = std::move(name);
    n.lower = std::move(lower);
    n.upper = std::move(upper);
    n.limits_at_side = side;
    return n;
}
inline Expr binomial(std::uint8_t kind, Expr u, Expr l) {
    return Binomial{Box<Expr>(std::move(u)), Box<Expr>(std::move(l)), kind};
}
inline Expr matrix(MatrixKind kind, ExprRows rows) { return Matrix{std::move(rows), kind}; }
inline Expr table(std::uint8_t kind, ExprRows rows) {
    Table t;
    t.kind = kind;
    t.row_labels.resize(rows.size());
    t.rows = std::move(rows);
    return t;
}
inline Expr ext_arrow(std::uint8_t kind, Expr label, OptExpr below) {
    return ExtensibleArrow{Box<Expr>(std::move(label)), std::move(below), kind};
}

// Hex bytes separated by spaces; <name> stands for a named byte group.
inline std::vector<std::uint8_t> hex(std::string_view spec) {
    static const std::map<std::string, std::string, std::less<>> kGroups = {
        {"<black>", "10 00 00 00 00 00 00 00"},
        {"<x>", "02 00 83 78 00"},
        {"<y>", "02 00 83 79 00"},
        {"<a>", "02 00 83 61 00"},
        {"<b>", "02 00 83 62 00"},
        {"<f>", "02 00 83 66 00"},
        {"<i>", "02 00 83 69 00"},
        {"<n>", "02 00 83 6E 00"},
        {"<1>", "02 00 88 31 00"},
        {"<2>", "02 00 88 32 00"},
        {"<=>", "02 04 86 3D 00 3D"},
        {"<sum>", "02 04 86 11 22 E5"},
        {"<int>", "02 04 86 2B 22 F2"},
    };
    std::vector<std::uint8_t> out;
    std::istringstream in{std::string(spec)};
    std::string token;
    while (in >> token) {
        if (token.starts_with("s:")) {
            // s:Euclid_Math_One: the ASCII text with '_' for spaces.
            for (char c : token.substr(2)) out.push_back(static_cast<std::uint8_t>(c == '_' ? ' ' : c));
        } else if (token.front() == '<') {
            auto it = kGroups.find(token);
            if (it == kGroups.end()) throw std::runtime_error("unknown group " + token);
            auto bytes = hex(it->second);
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            out.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
        }
    }
    return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

}  // namespace dorvel::math::testing
