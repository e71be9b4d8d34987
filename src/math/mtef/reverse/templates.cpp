// TMPL records back to expressions: fences, roots, fractions, big operators,
// integrals, arrows, braces, accents and strike-outs.
#include <optional>

#include "../glyph_tables.hpp"
#include "recovery.hpp"
#include "recovery_tables.hpp"

namespace dorvel::math::recovery {

namespace {

using Kind = DecodeErrorKind;
// A template's expression, its failure, or nothing when the template goes
// on to the generic table.
using Mapped = std::optional<Decoded<Expr>>;

#define REC_TRY(var, expr)                                \
    auto var##_r = (expr);                                \
    if (!var##_r.ok()) return std::move(var##_r).error(); \
    auto var = std::move(var##_r).value()

struct ExpectedGlyph {
    std::int32_t typeface;
    std::uint16_t mtcode;
};

bool empty(const Expr& e) {
    const auto* r = e.as<Row>();
    return r && r->items.empty();
}

OptExpr present(Expr e) {
    if (empty(e)) return std::nullopt;
    return Box<Expr>(std::move(e));
}

Decoded<std::vector<Expr>> fence_slots(const MtefRecord& t, const DecodedMtef& ctx) {
    std::vector<Expr> slots;
    for (const auto& o : t.objects) {
        if (o.tag == 2 && o.typeface == 22) continue;
        if (o.tag == 1 || o.tag == 4) {
            REC_TRY(slot, map_record(o, ctx));
            slots.push_back(std::move(slot));
        } else if (!is_skipped_record(o)) {
            return failure(Kind::Unsupported, t.start_offset,
                           "template contains unhandled record " + std::to_string(o.tag));
        }
    }
    return slots;
}

Decoded<std::vector<Expr>> operator_slots(const MtefRecord& t, const std::vector<ExpectedGlyph>& glyphs,
                                          const DecodedMtef& ctx) {
    std::vector<Expr> slots;
    std::size_t consumed = 0;
    for (const auto& o : t.objects) {
        if (o.tag == 1 || o.tag == 4) {
            REC_TRY(slot, map_record(o, ctx));
            slots.push_back(std::move(slot));
        } else if (o.tag == 2 && o.mtcode) {
            if (consumed < glyphs.size() && glyphs[consumed].typeface == o.typeface &&
                glyphs[consumed].mtcode == *o.mtcode) {
                ++consumed;
                if (o.typeface < 0) {
                    REC_TRY(checked, map_char(o, ctx));
                    (void)checked;
                }
            } else {
                return failure(Kind::Unsupported, o.start_offset, "operator glyph does not match its template");
            }
        } else if (!is_skipped_record(o)) {
            return failure(Kind::Unsupported, o.start_offset, "operator template has an unmapped record");
        }
    }
    if (consumed < glyphs.size())
        return failure(Kind::InvalidRecord, t.start_offset, "operator template is missing its glyph");
    return slots;
}

ExpectedGlyph glyph_of(const BigOperatorGlyph& row) {
    return {static_cast<std::int32_t>(row.typeface) - 128, row.mtcode};
}

Expr command(std::string name, char32_t cp) { return CommandSymbol{std::move(name), cp}; }

Expr math_op(OptExpr lower, OptExpr upper, Expr body, std::uint8_t side) {
    MathOp m;
    m.body = Box<Expr>(std::move(body));
    m.lower = std::move(lower);
    m.upper = std::move(upper);
    m.limits_at_side = side;
    m.unbraced = 0;
    return m;
}

// Row [MathOp, operand]; an empty limit slot is no limit, and without any
// limit the operator is the bare symbol.
Expr operator_with_operand(Expr operand, Expr lower, Expr upper, Expr symbol) {
    if (empty(lower) && empty(upper)) return Row{{std::move(symbol), std::move(operand)}};
    return Row{
        {math_op(present(std::move(lower)), present(std::move(upper)), std::move(symbol), 0), std::move(operand)}};
}

const CommandSymbol* only_command(const Expr& slot) {
    const auto* r = slot.as<Row>();
    if (!r || r->items.size() != 1) return nullptr;
    return r->items.front().as<CommandSymbol>();
}

Expr integral(OptExpr lower, OptExpr upper, OptExpr body, IntegralKind kind) {
    Integral i;
    i.lower = std::move(lower);
    i.upper = std::move(upper);
    i.body = std::move(body);
    i.kind = kind;
    i.limits_at_side = 1;
    return i;
}

// A box with some of its sides (2 left, 4 right, 8 top, 16 bottom; 1 the
// round corners, which LaTeX does not draw): bars for the sides, rules for
// the top and the bottom.
Expr partial_box(Expr body, unsigned v) {
    if (v & 0x10) body = Line{Box<Expr>(std::move(body)), LineKind::Under};
    if (v & 0x08) body = Line{Box<Expr>(std::move(body)), LineKind::Over};
    if ((v & 6) == 6) return Fenced{Box<Expr>(std::move(body)), U'|', U'|'};
    if (v & 2) return OneSidedFence{Box<Expr>(std::move(body)), U'|', 0};
    if (v & 4) return OneSidedFence{Box<Expr>(std::move(body)), U'|', 1};
    return body;
}

// The generic table, read again with the plain slot reader.
Decoded<Expr> generic(const MtefRecord& t, const DecodedMtef& ctx) {
    REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
    const auto v = t.variation;
    switch (t.selector) {
        case 10:
            if (v == 0 && s.size() == 2 && empty(s[1])) return Expr(Sqrt{Box<Expr>(std::move(s[0]))});
            if (v == 1 && s.size() == 2) return Expr(Root{Box<Expr>(std::move(s[1])), Box<Expr>(std::move(s[0]))});
            break;
        case 11:
            if (s.size() == 2 && (v == 0 || v == 1)) {
                Expr f = Frac{Box<Expr>(std::move(s[0])), Box<Expr>(std::move(s[1])),
                              static_cast<std::uint8_t>(v == 0 && (t.template_options & kContinuedFraction) ? 1 : 0)};
                if (v == 0) return f;
                return Expr(StyleLevel{Box<Expr>(std::move(f)), 1});
            }
            break;
        case 23:
            if ((v == 0 || v == 16 || v == 32 || v == 48) && s.size() == 3)
                return math_op(present(stacked_limit(std::move(s[1]))), present(std::move(s[2])), std::move(s[0]), 0);
            break;
        case 37:  // a box: \boxed draws all four sides
            if (s.size() == 1 && (v & 0x1E) == 0x1E) return Expr(Line{Box<Expr>(std::move(s[0])), LineKind::Box});
            if (s.size() == 1 && v != 0 && (v & ~0x1Fu) == 0) return partial_box(std::move(s[0]), v);
            break;
        case 36:
            // 1 horizontal, 2 up, 4 down; up and down together a cross.
            if (s.size() == 1 && v != 0 && (v & ~7u) == 0) {
                Expr e = std::move(s[0]);
                if ((v & 6) == 6) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Cross};
                else if (v & 2) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Rising};
                else if (v & 4) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Falling};
                if (v & 1) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Horizontal};
                return e;
            }
            break;
        default: break;
    }
    return failure(Kind::Unsupported, t.start_offset,
                   "template selector " + std::to_string(t.selector) + ", variation " + std::to_string(v) + ", slots " +
                       std::to_string(s.size()) + " is not mapped");
}

// The character of a template's expanding glyph (typeface 22), or 0.
char32_t stretched_char(const MtefRecord& t) {
    for (const auto& o : t.objects)
        if (o.tag == 2 && o.typeface == 22 && o.mtcode) return *o.mtcode;
    return 0;
}

std::vector<ExpectedGlyph> integral_glyphs(std::size_t n) { return std::vector<ExpectedGlyph>(n, {6, 0x222B}); }

// The accent of an acute, grave, check or ring written as a limit template: the
// upper slot holds only that accent's glyph in the function style.
std::optional<std::uint8_t> limit_accent_kind(const MtefRecord& t) {
    std::size_t lines = 0;
    const MtefRecord* upper = nullptr;
    for (const auto& o : t.objects) {
        if (o.tag != 1) continue;
        if (++lines == 3) upper = &o;
    }
    if (lines != 3 || !upper) return std::nullopt;
    const MtefRecord* glyph = nullptr;
    for (const auto& o : upper->objects) {
        if (is_skipped_record(o)) continue;
        if (glyph || o.tag != 2) return std::nullopt;
        glyph = &o;
    }
    if (!glyph || glyph->typeface != 2 || !glyph->mtcode || !glyph->embellishments.empty()) return std::nullopt;
    switch (*glyph->mtcode) {
        case 0x00B4: return 10;
        case 0x0060: return 11;
        case 0x02C7: return 12;
        case 0x02DA: return 14;
        default: return std::nullopt;
    }
}

// Integrals: variation 1, 2, 3 (one to three signs), 4 more for a contour
// (5 \oint, 6 \oiint, 7 \oiiint), plus 16 when the limit slots are in use,
// plus 64 when the limits stand above and below the sign. Nothing when the
// template is not one of them.
Mapped integral_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    // MathType sets 0x20 for an upper limit slot as well, draws a
    // loop of either direction (8 clockwise, 12 anticlockwise) and
    // may mark the sign expanding (0x100); all loops read as \oint.
    const unsigned code = v & 0x0F, signs = code & 3;
    const bool limits = v & 0x30;
    const bool above_below = (v & 0x40) && limits;
    if ((v & ~0x17Fu) != 0 || ((v & 0x40) && !limits) || signs == 0) return std::nullopt;
    const bool contour = code & 0x0C;
    std::vector<ExpectedGlyph> glyphs = integral_glyphs(signs);
    if (contour) glyphs.insert(glyphs.begin(), {11, 0xEE11});
    auto read = operator_slots(t, glyphs, ctx);
    // MathType's own contour sign is one character, U+222E.
    if (!read.ok() && contour && signs == 1) read = operator_slots(t, {{6, 0x222E}}, ctx);
    if (!read.ok()) return std::move(read).error();
    auto s = std::move(read).value();
    if (s.size() != 3) {
        if (contour) return failure(Kind::InvalidRecord, t.start_offset, "contour integral needs body and limit slots");
        return std::nullopt;
    }
    if (!limits && (!empty(s[1]) || !empty(s[2]))) return std::nullopt;
    Expr in = integral(present(std::move(s[1])), present(std::move(s[2])), Box<Expr>(std::move(s[0])),
                       IntegralKind{static_cast<std::uint8_t>(contour ? signs + 2 : signs - 1)});
    if (above_below) in.as<Integral>()->limits_at_side = 0;
    return in;
}

// Big operators with an operand (sums, products, coproducts, unions,
// intersections). Nothing when the template is not one of them.
Mapped big_operator_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto sel = t.selector;
    const auto v = t.variation;
    const ExpectedGlyph sum_glyph{6, 0x2211};
    // Big operators: 0x10 a lower limit slot, 0x20 an upper one, 0x40
    // the limits above and below the sign rather than beside it
    // (64 the operand only, 80 with a lower limit, 112 with both).
    if ((v & ~0x70u) != 0) return std::nullopt;
    ExpectedGlyph glyph = sum_glyph;
    Expr symbol = command("sum", 0x2211);
    if (sel != 16) {
        const BigOperatorTemplate* row = nullptr;
        for (const auto& r : tables::big_operator_templates)
            if (r.selector == sel) row = &r;
        const BigOperatorGlyph* g = row ? find_big_operator_glyph(row->glyph_key) : nullptr;
        if (!g) return failure(Kind::Unsupported, t.start_offset, "big operator has no generated glyph");
        glyph = glyph_of(*g);
        symbol = command(std::string(row->command), row->code_point);
    }
    auto read = operator_slots(t, {glyph}, ctx);
    // MathType's own objects draw every big operator in the symbol
    // style.
    if (!read.ok() && glyph.typeface != 6) read = operator_slots(t, {{6, glyph.mtcode}}, ctx);
    if (!read.ok()) return std::move(read).error();
    auto s = std::move(read).value();
    const bool lower = v & 0x10, upper = v & 0x20;
    if (!lower && !upper) {
        if (s.size() == 3 && empty(s[1]) && empty(s[2])) return Expr(Row{{std::move(symbol), std::move(s[0])}});
        return std::nullopt;
    }
    if (lower && !upper && sel == 16) {
        if (s.size() != 3)
            return failure(Kind::InvalidRecord, t.start_offset, "lower-only sum needs body and lower slots");
        if (!empty(s[2])) return failure(Kind::Unsupported, t.start_offset, "lower-only sum has a visible upper slot");
    }
    if (s.size() != 3)
        return failure(
            Kind::InvalidRecord, t.start_offset,
            sel == 16 ? "big operator needs body, lower, and upper slots" : "big operator needs body and limit slots");
    if ((!lower && !empty(s[1])) || (!upper && !empty(s[2]))) return std::nullopt;
    Expr op =
        operator_with_operand(std::move(s[0]), stacked_limit(std::move(s[1])), std::move(s[2]), std::move(symbol));
    // Limits beside the sign: \nolimits.
    if (auto* row = op.as<Row>(); row && !(v & 0x40))
        if (auto* m = row->items.front().as<MathOp>()) m->limits_at_side = 1;
    return op;
}

}  // namespace

Decoded<Expr> map_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const bool continued_fraction = t.selector == 11 && t.variation == 0 && t.template_options == kContinuedFraction;
    if (t.template_options != 0 && !continued_fraction)
        return failure(Kind::Unsupported, t.start_offset, "template-specific options are not mapped");
    const auto sel = t.selector;
    const auto v = t.variation;

    if (sel <= 9) {
        REC_TRY(s, fence_slots(t, ctx));
        if (s.size() != 1) return failure(Kind::InvalidRecord, t.start_offset, "fence template needs one content slot");
        if (sel == 9) {
            // An interval: each side's fence by its nibble, "(" ")" "[" "]".
            static constexpr char32_t kSides[] = {U'(', U')', U'[', U']'};
            return Expr(Fenced{Box<Expr>(std::move(s[0])), kSides[v & 3], kSides[(v >> 4) & 3]});
        }
        if (sel == 8)
            return failure(Kind::Unsupported, t.start_offset, "interval/open fence selector needs a dedicated mapping");
        const auto& d = tables::fence_delimiters[sel];
        switch (v & 3) {
            case 0: return failure(Kind::Unsupported, t.start_offset, "fence has no visible side");
            case 1: return Expr(OneSidedFence{Box<Expr>(std::move(s[0])), d.left, 0});
            case 2: return Expr(OneSidedFence{Box<Expr>(std::move(s[0])), d.right, 1});
            default: return Expr(Fenced{Box<Expr>(std::move(s[0])), d.left, d.right});
        }
    }
    switch (sel) {
        case 12:
        case 13:
            if (v == 0) {
                REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
                if (s.size() == 1)
                    return Expr(Line{Box<Expr>(std::move(s[0])), sel == 12 ? LineKind::Under : LineKind::Over});
            }
            break;
        case 14:
            // An arrow with its upper slot (4) and maybe its lower one (8):
            // which arrow, the stretched character it holds tells.
            // Text below only (8) is an arrow with an empty upper label.
            if (const ExtensibleArrowShape* shape = extensible_arrow_of(stretched_char(t)); shape && (v & 0x0C)) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 2) {
                    const bool below = v & 8;
                    if (below || empty(s[1])) {
                        ExtensibleArrow a;
                        a.label = Box<Expr>(std::move(s[0]));
                        if (below) a.lower_label = Box<Expr>(std::move(s[1]));
                        a.kind = shape->kind;
                        return Expr(std::move(a));
                    }
                }
            }
            break;
        case 15:
            if (auto mapped = integral_template(t, ctx)) return std::move(*mapped);
            break;
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
            if (auto mapped = big_operator_template(t, ctx)) return std::move(*mapped);
            break;
        case 21:
        case 22: {
            // Operators without operand: 21 with its limits beside it, 22 with
            // them above and below (variation 64 more); 16 a lower limit, 32
            // an upper one. The last slot holds the operator's glyph.
            const unsigned base = sel == 21 ? 0 : 64;
            if (v < base + 16 || v > base + 48 || (v & 15) != 0) break;
            REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
            const CommandSymbol* c = s.size() == 4 ? only_command(s[3]) : nullptr;
            const bool has_lower = v & 16, has_upper = v & 32;
            const bool shape = c && empty(s[0]) && (has_lower || empty(s[1])) && (has_upper || empty(s[2]));
            const std::uint8_t side = sel == 21 ? 1 : 0;
            if (shape && (c->name == "smallint" || c->name == "int")) {
                Expr i = integral(present(std::move(s[1])), present(std::move(s[2])), std::nullopt, IntegralKind::Int);
                i.as<Integral>()->limits_at_side = side;
                return i;
            }
            // The glyph of the operator slot is the big operator, though on
            // its own it reads as the small one ("amalg", "sqcup").
            if (shape && !big_operator_name(c->code_point).empty()) {
                Expr symbol = command(std::string(big_operator_name(c->code_point)), c->code_point);
                return math_op(has_lower ? Box<Expr>(stacked_limit(std::move(s[1]))) : OptExpr{},
                               has_upper ? Box<Expr>(std::move(s[2])) : OptExpr{}, std::move(symbol), side);
            }
            if (v == 48) return failure(Kind::Unsupported, t.start_offset, "INTOP no-limits sum slots are not mapped");
            if (v == 112)
                return failure(Kind::Unsupported, t.start_offset, "SUMOP needs a mapped explicit-font symbol slot");
            break;
        }
        case 23:
            if (v == 32) {
                if (auto kind = limit_accent_kind(t)) {
                    std::vector<const MtefRecord*> lines;
                    for (const auto& o : t.objects)
                        if (o.tag == 1) lines.push_back(&o);
                    REC_TRY(body, map_object_list(*lines[0], ctx));
                    REC_TRY(lower, map_object_list(*lines[1], ctx));
                    if (empty(lower)) return Expr(Accent{Box<Expr>(std::move(body)), *kind});
                }
            }
            break;
        case 24:
            if (v == 0 || v == 1) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 2) {
                    Brace b;
                    b.body = Box<Expr>(std::move(s[0]));
                    b.label = Box<Expr>(std::move(s[1]));
                    b.under = v == 0 ? 1 : 0;
                    return Expr(std::move(b));
                }
            }
            break;
        case 30:
            if (v == 1 || v == 3) {
                // A bra (1) or a bra-ket (3): the left slot, and the right
                // one after a bar.
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 2 && (v == 3 || empty(s[1]))) {
                    if (v == 1) return Expr(Fenced{Box<Expr>(std::move(s[0])), 0x27E8, U'|'});
                    return Expr(
                        Fenced{Box<Expr>(Expr(Row{{std::move(s[0]), Char{U'|'}, std::move(s[1])}})), 0x27E8, 0x27E9});
                }
            }
            if (v == 2) {
                std::vector<std::pair<std::int32_t, std::optional<std::uint16_t>>> glyphs;
                for (const auto& o : t.objects)
                    if (o.tag == 2) glyphs.emplace_back(o.typeface, o.mtcode);
                const bool ket = glyphs.size() == 2 &&
                                 glyphs[0] == std::pair{22, std::optional<std::uint16_t>(0xEC07)} &&
                                 glyphs[1] == std::pair{22, std::optional<std::uint16_t>(0x232A)};
                if (ket) {
                    REC_TRY(s, fence_slots(t, ctx));
                    if (s.size() == 2 && empty(s[0])) return Expr(Fenced{Box<Expr>(std::move(s[1])), U'|', 0x27E9});
                }
            }
            break;
        case 31:
            if (v >= 9 && v <= 14 && (v & 3) != 3 && (v & 3) != 0) {
                // A harpoon (8) over or under (4) its slot.
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 1) {
                    const bool right = (v & 3) == 2, below = v & 4;
                    Expr mark = CommandSymbol{below ? (right ? "rightharpoondown" : "leftharpoondown")
                                                    : (right ? "rightharpoonup" : "leftharpoonup"),
                                              below ? (right ? 0x21C1u : 0x21BDu) : (right ? 0x21C0u : 0x21BCu)};
                    if (below) return Expr(Underset{Box<Expr>(std::move(mark)), Box<Expr>(std::move(s[0]))});
                    return Expr(Overset{Box<Expr>(std::move(mark)), Box<Expr>(std::move(s[0]))});
                }
            }
            if (v >= 1 && v <= 7) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 1) {
                    if ((v & 3) == 0) return failure(Kind::Unsupported, t.start_offset, "vector arrow has no head");
                    const std::uint8_t dir = (v & 3) == 1 ? 0 : (v & 3) == 2 ? 1 : 2;
                    return Expr(ArrowAccent{Box<Expr>(std::move(s[0])), dir, static_cast<std::uint8_t>(v >> 2)});
                }
            }
            break;
        case 26:
            // Long division: the dividend under the bracket, the quotient
            // over it (variation 1); the divisor stands before the template.
            if (v == 0 || v == 1) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == (v == 1 ? 2u : 1u)) {
                    Expr bracket =
                        Line{Box<Expr>(Expr(OneSidedFence{Box<Expr>(std::move(s[0])), U')', 0})), LineKind::Over};
                    if (v == 0) return bracket;
                    return Expr(Overset{Box<Expr>(std::move(s[1])), Box<Expr>(std::move(bracket))});
                }
            }
            break;
        case 34:  // an arc over its slot
            if (v == 0) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 1)
                    return Expr(Overset{Box<Expr>(Expr(CommandSymbol{"frown", 0x2322})), Box<Expr>(std::move(s[0]))});
            }
            break;
        case 32:  // wide tilde over its slot
        case 33:  // hat over its slot
            if (v == 0) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 1)
                    return Expr(Accent{Box<Expr>(std::move(s[0])), static_cast<std::uint8_t>(sel == 32 ? 13 : 2)});
            }
            break;
        default: break;
    }
    return generic(t, ctx);
}

}  // namespace dorvel::math::recovery
