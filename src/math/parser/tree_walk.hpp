// Visiting the direct children of a node, written once for all 44 kinds so
// that every walk over trees agrees on what a child is: every body, operand
// and limit (present optionals only) and every cell of every row. The
// pieces of a Mixed and the tags of a Table's RowLabels are not children
// here; the walks that need them treat them themselves.
#pragma once

#include <type_traits>

#include "dorvel/math/parser/expr.hpp"

namespace dorvel::math::detail {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Calls f(child) for each direct child; E is Expr or const Expr.
template <class E, class F>
void for_each_child(E& e, F&& f) {
    auto box = [&](auto& b) { f(*b); };
    auto opt = [&](auto& o) {
        if (o) f(**o);
    };
    auto rows = [&](auto& rs) {
        for (auto& row : rs)
            for (auto& cell : row) f(cell);
    };
    std::visit(
        [&](auto& n) {
            using T = std::remove_const_t<std::remove_reference_t<decltype(n)>>;
            if constexpr (std::is_same_v<T, Row>) {
                for (auto& item : n.items) f(item);
            } else if constexpr (std::is_same_v<T, DefaultColor> || std::is_same_v<T, BodylessOperator> ||
                                 std::is_same_v<T, Color> || std::is_same_v<T, StyleLevel> ||
                                 std::is_same_v<T, MathAlphabet> || std::is_same_v<T, Accent> ||
                                 std::is_same_v<T, ArrowAccent> || std::is_same_v<T, Line> ||
                                 std::is_same_v<T, Cancel> || std::is_same_v<T, Not> ||
                                 std::is_same_v<T, SumOperatorBody> || std::is_same_v<T, Fenced> ||
                                 std::is_same_v<T, OneSidedFence>) {
                box(n.body);
            } else if constexpr (std::is_same_v<T, Frac>) {
                box(n.numerator);
                box(n.denominator);
            } else if constexpr (std::is_same_v<T, Sqrt>) {
                box(n.radicand);
            } else if constexpr (std::is_same_v<T, Root>) {
                box(n.index);
                box(n.radicand);
            } else if constexpr (std::is_same_v<T, SumOperator> || std::is_same_v<T, Integral>) {
                opt(n.lower);
                opt(n.upper);
                opt(n.body);
            } else if constexpr (std::is_same_v<T, NamedOperator>) {
                opt(n.lower);
                opt(n.upper);
            } else if constexpr (std::is_same_v<T, MathOp>) {
                box(n.body);
                opt(n.lower);
                opt(n.upper);
            } else if constexpr (std::is_same_v<T, Binomial>) {
                box(n.upper);
                box(n.lower);
            } else if constexpr (std::is_same_v<T, Brace>) {
                box(n.body);
                opt(n.label);
            } else if constexpr (std::is_same_v<T, Overset>) {
                box(n.over);
                box(n.base);
            } else if constexpr (std::is_same_v<T, Underset>) {
                box(n.under);
                box(n.base);
            } else if constexpr (std::is_same_v<T, ExtensibleArrow>) {
                box(n.label);
                opt(n.lower_label);
            } else if constexpr (std::is_same_v<T, Substack> || std::is_same_v<T, Subarray> ||
                                 std::is_same_v<T, Matrix> || std::is_same_v<T, Table>) {
                rows(n.rows);
            } else if constexpr (std::is_same_v<T, Scripts>) {
                box(n.base);
                opt(n.sub);
                opt(n.sup);
            } else {
                // The leaves, and Mixed, whose pieces the callers walk.
                static_assert(
                    std::is_same_v<T, Mixed> || std::is_same_v<T, Char> || std::is_same_v<T, SizedDelimiter> ||
                        std::is_same_v<T, CommandSymbol> || std::is_same_v<T, OperatorGlyph> ||
                        std::is_same_v<T, SumGlyph> || std::is_same_v<T, EmptySlot> || std::is_same_v<T, RawTex> ||
                        std::is_same_v<T, Space> || std::is_same_v<T, FunctionName> || std::is_same_v<T, Text> ||
                        std::is_same_v<T, RecoveredText> || std::is_same_v<T, IntegralSign> || std::is_same_v<T, Strut>,
                    "a node kind with children is missing from for_each_child");
            }
        },
        static_cast<std::conditional_t<std::is_const_v<E>, const ExprVariant&, ExprVariant&>>(e));
}

// The body of the kinds that only wrap one expression (a default colour, a
// bodyless operator, a colour, a style level, a math alphabet), which the
// prefixing of raw text, the search for an opening brace and the raw
// environment shape look through; null for every other kind. E is Expr or
// const Expr.
template <class E>
E* wrapper_body(E& e) {
    if (auto* n = e.template as<DefaultColor>()) return &*n->body;
    if (auto* n = e.template as<BodylessOperator>()) return &*n->body;
    if (auto* n = e.template as<Color>()) return &*n->body;
    if (auto* n = e.template as<StyleLevel>()) return &*n->body;
    if (auto* n = e.template as<MathAlphabet>()) return &*n->body;
    return nullptr;
}

}  // namespace dorvel::math::detail
