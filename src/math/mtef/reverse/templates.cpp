// TMPL records back to expressions: fences, roots, fractions, big operators,
// integrals, arrows, braces, accents and strike-outs.
#include <optional>

#include "../glyph_tables.hpp"
#include "recovery.hpp"
#include "recovery_tables.hpp"

namespace dorvel::math::recovery {

namespace {

using Kind = DecodeErrorKind;

#define REC_TRY(var, expr)                                \
    auto var##_r = (expr);                                \
    if (!var##_r.ok()) return std::move(var##_r).error(); \
    auto var = std::move(var##_r).value()

struct ExpectedGlyph {
    std::int32_t typeface;
    std::uint16_t mtcode;
};

bool is_definition_or_size(std::uint8_t tag) { return tag >= 8 && tag <= 19; }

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
        } else if (!is_definition_or_size(o.tag)) {
            return failure(Kind::Unsupported, t.start_offset, "template contains unhandled record " + std::to_string(o.tag));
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
        } else if (!is_definition_or_size(o.tag)) {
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

// Row [MathOp (both limits kept, even when empty), operand].
Expr operator_with_operand(Expr operand, Expr lower, Expr upper, Expr symbol) {
    return Row{{math_op(Box<Expr>(std::move(lower)), Box<Expr>(std::move(upper)), std::move(symbol), 0),
                std::move(operand)}};
}

const CommandSymbol* only_command(const Expr& slot) {
    const auto* r = slot.as<Row>();
    if (!r || r->items.size() != 1) return nullptr;
    return r->items.front().as<CommandSymbol>();
}

Expr integral(OptExpr lower, Expr body, std::uint8_t kind) {
    Integral i;
    i.lower = std::move(lower);
    i.body = Box<Expr>(std::move(body));
    i.kind = kind;
    i.limits_at_side = 1;
    return i;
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
                Expr f = Frac{Box<Expr>(std::move(s[0])), Box<Expr>(std::move(s[1]))};
                if (v == 0) return f;
                return Expr(StyleLevel{Box<Expr>(std::move(f)), 1});
            }
            break;
        case 23:
            if ((v == 0 || v == 16 || v == 32 || v == 48) && s.size() == 3)
                return math_op(present(std::move(s[1])), present(std::move(s[2])), std::move(s[0]), 0);
            break;
        case 36:
            if (s.size() == 1 && (v == 1 || v == 2 || v == 4 || v == 6))
                return Expr(Cancel{Box<Expr>(std::move(s[0])), static_cast<std::uint8_t>(v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : 3)});
            break;
        default: break;
    }
    return failure(Kind::Unsupported, t.start_offset,
                   "template selector " + std::to_string(t.selector) + ", variation " + std::to_string(v) +
                       ", slots " + std::to_string(s.size()) + " is not mapped");
}

std::vector<ExpectedGlyph> integral_glyphs(std::size_t n) { return std::vector<ExpectedGlyph>(n, {6, 0x222B}); }

}  // namespace

Decoded<Expr> map_template(const MtefRecord& t, const DecodedMtef& ctx) {
    if (t.template_options != 0)
        return failure(Kind::Unsupported, t.start_offset, "template-specific options are not mapped");
    const auto sel = t.selector;
    const auto v = t.variation;
    const ExpectedGlyph sum_glyph{6, 0x2211};

    if (sel <= 9) {
        REC_TRY(s, fence_slots(t, ctx));
        if (s.size() != 1) return failure(Kind::InvalidRecord, t.start_offset, "fence template needs one content slot");
        if (sel >= 8)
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
                if (s.size() == 1) return Expr(Line{Box<Expr>(std::move(s[0])), static_cast<std::uint8_t>(sel == 12 ? 1 : 0)});
            }
            break;
        case 14:
            if (v == 20 || v == 36 || v == 28 || v == 44) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 2) {
                    const bool below = v == 28 || v == 44;
                    if (below || empty(s[1])) {
                        ExtensibleArrow a;
                        a.label = Box<Expr>(std::move(s[0]));
                        if (below) a.lower_label = Box<Expr>(std::move(s[1]));
                        a.kind = (v == 20 || v == 28) ? 0 : 1;
                        return Expr(std::move(a));
                    }
                }
            }
            break;
        case 15:
            if (v == 1) {
                REC_TRY(s, operator_slots(t, integral_glyphs(1), ctx));
                if (s.size() == 3 && empty(s[1]) && empty(s[2])) return integral(std::nullopt, std::move(s[0]), 0);
            } else if (v == 17 || v == 18 || v == 19) {
                REC_TRY(s, operator_slots(t, integral_glyphs(v - 16), ctx));
                if (s.size() == 3 && empty(s[2]))
                    return integral(Box<Expr>(std::move(s[1])), std::move(s[0]), static_cast<std::uint8_t>(v - 17));
            } else if (v == 21) {
                REC_TRY(s, operator_slots(t, {{11, 0xEE11}, {6, 0x222B}}, ctx));
                if (s.size() != 3)
                    return failure(Kind::InvalidRecord, t.start_offset, "contour integral needs body and limit slots");
                if (!empty(s[2])) return failure(Kind::Unsupported, t.start_offset, "contour integral upper slot is not empty");
                return integral(Box<Expr>(std::move(s[1])), std::move(s[0]), 3);
            }
            break;
        case 16:
            if (v == 64) {
                REC_TRY(s, operator_slots(t, {sum_glyph}, ctx));
                if (s.size() == 3 && empty(s[1]) && empty(s[2]))
                    return Expr(Row{{command("sum", 0x2211), std::move(s[0])}});
            } else if (v == 80) {
                REC_TRY(s, operator_slots(t, {sum_glyph}, ctx));
                if (s.size() != 3)
                    return failure(Kind::InvalidRecord, t.start_offset, "lower-only sum needs body and lower slots");
                if (!empty(s[2])) return failure(Kind::Unsupported, t.start_offset, "lower-only sum has a visible upper slot");
                Expr lower = std::move(s[1]);
                if (auto* b = lower.as<Binomial>(); b && b->kind == 0) {
                    Substack st;
                    st.rows = {{std::move(*b->upper)}, {std::move(*b->lower)}};
                    lower = std::move(st);
                }
                return Expr(Row{{math_op(Box<Expr>(std::move(lower)), std::nullopt, command("sum", 0x2211), 0),
                                 std::move(s[0])}});
            } else if (v == 112) {
                REC_TRY(s, operator_slots(t, {sum_glyph}, ctx));
                if (s.size() != 3)
                    return failure(Kind::InvalidRecord, t.start_offset, "big operator needs body, lower, and upper slots");
                return operator_with_operand(std::move(s[0]), std::move(s[1]), std::move(s[2]), command("sum", 0x2211));
            }
            break;
        case 17: case 18: case 19: case 20:
            if (v == 112) {
                const BigOperatorTemplate* row = nullptr;
                for (const auto& r : tables::big_operator_templates)
                    if (r.selector == sel) row = &r;
                const BigOperatorGlyph* glyph = row ? find_big_operator_glyph(row->glyph_key) : nullptr;
                if (!glyph) return failure(Kind::Unsupported, t.start_offset, "big operator has no generated glyph");
                REC_TRY(s, operator_slots(t, {glyph_of(*glyph)}, ctx));
                if (s.size() != 3)
                    return failure(Kind::InvalidRecord, t.start_offset, "big operator needs body and limit slots");
                return operator_with_operand(std::move(s[0]), std::move(s[1]), std::move(s[2]),
                                             command(std::string(row->command), row->code_point));
            }
            break;
        case 21:
            if (v == 32) {
                REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
                const CommandSymbol* c = s.size() == 4 ? only_command(s[3]) : nullptr;
                if (c && empty(s[0]) && empty(s[1]) && (c->name == "smallint" || c->name == "int"))
                    return math_op(std::nullopt, Box<Expr>(std::move(s[2])), command("smallint", 0x222B), 1);
            } else if (v == 48) {
                REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
                const CommandSymbol* c = s.size() == 4 ? only_command(s[3]) : nullptr;
                if (!c || !empty(s[0]) || c->name != "sum")
                    return failure(Kind::Unsupported, t.start_offset, "INTOP no-limits sum slots are not mapped");
                Expr symbol = *c;
                return math_op(Box<Expr>(std::move(s[1])), Box<Expr>(std::move(s[2])), std::move(symbol), 1);
            }
            break;
        case 22:
            if (v == 96) {
                REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
                const CommandSymbol* c = s.size() == 4 ? only_command(s[3]) : nullptr;
                if (c && empty(s[0]) && empty(s[1]) && (c->name == "smallint" || c->name == "int"))
                    return math_op(std::nullopt, Box<Expr>(std::move(s[2])), command("smallint", 0x222B), 0);
            } else if (v == 112) {
                REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
                const CommandSymbol* c = s.size() == 4 ? only_command(s[3]) : nullptr;
                if (!c || (c->name != "sum" && c->name != "sqcup"))
                    return failure(Kind::Unsupported, t.start_offset, "SUMOP needs a mapped explicit-font symbol slot");
                Expr symbol = *c;
                return operator_with_operand(std::move(s[0]), std::move(s[1]), std::move(s[2]), std::move(symbol));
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
            if (v == 2) {
                std::vector<std::pair<std::int32_t, std::optional<std::uint16_t>>> glyphs;
                for (const auto& o : t.objects)
                    if (o.tag == 2) glyphs.emplace_back(o.typeface, o.mtcode);
                const bool ket = glyphs.size() == 2 && glyphs[0] == std::pair{22, std::optional<std::uint16_t>(0xEC07)} &&
                                 glyphs[1] == std::pair{22, std::optional<std::uint16_t>(0x232A)};
                if (ket) {
                    REC_TRY(s, fence_slots(t, ctx));
                    if (s.size() == 2 && empty(s[0])) return Expr(Fenced{Box<Expr>(std::move(s[1])), U'|', 0x27E9});
                }
            }
            break;
        case 31:
            if (v >= 1 && v <= 7) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 1) {
                    if ((v & 3) == 0) return failure(Kind::Unsupported, t.start_offset, "vector arrow has no head");
                    const std::uint8_t dir = (v & 3) == 1 ? 0 : (v & 3) == 2 ? 1 : 2;
                    return Expr(ArrowAccent{Box<Expr>(std::move(s[0])), dir, static_cast<std::uint8_t>(v >> 2)});
                }
            }
            break;
        case 33:
            if (v == 0) {
                REC_TRY(s, fence_slots(t, ctx));
                if (s.size() == 1) return Expr(Accent{Box<Expr>(std::move(s[0])), 2});
            }
            break;
        default: break;
    }
    return generic(t, ctx);
}

}  // namespace dorvel::math::recovery
