// TMPL records back to expressions: fences, roots, fractions, big operators,
// integrals, arrows, braces, accents and strike-outs.
#include <optional>

#include "../glyph_tables.hpp"
#include "../templates.hpp"
#include "recovery.hpp"
#include "recovery_tables.hpp"

namespace dorvel::math::recovery {

namespace {

using Kind = DecodeErrorKind;
using Tag = MtefRecordTag;
using templates::Selector;
namespace tv = templates;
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

// The typeface of a template's expanding glyphs (fences, arrows, braces).
constexpr std::int32_t kExpandingTypeface = 22;

// A template slot: a LINE, or a PILE (whose two lines make a binomial).
bool is_slot(const MtefRecord& o) { return o.kind() == Tag::Line || o.kind() == Tag::Pile; }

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
        if (o.kind() == Tag::Char && o.typeface == kExpandingTypeface) continue;
        if (is_slot(o)) {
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
        if (is_slot(o)) {
            REC_TRY(slot, map_record(o, ctx));
            slots.push_back(std::move(slot));
        } else if (o.kind() == Tag::Char && o.mtcode) {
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

// A box with some of its sides (the round corners LaTeX does not draw):
// bars for the sides, rules for the top and the bottom.
Expr partial_box(Expr body, unsigned v) {
    if (v & tv::box::kBottom) body = Line{Box<Expr>(std::move(body)), LineKind::Under};
    if (v & tv::box::kTop) body = Line{Box<Expr>(std::move(body)), LineKind::Over};
    const unsigned sides = v & (tv::box::kLeft | tv::box::kRight);
    if (sides == (tv::box::kLeft | tv::box::kRight)) return Fenced{Box<Expr>(std::move(body)), U'|', U'|'};
    if (sides == tv::box::kLeft) return OneSidedFence{Box<Expr>(std::move(body)), U'|', 0};
    if (sides == tv::box::kRight) return OneSidedFence{Box<Expr>(std::move(body)), U'|', 1};
    return body;
}

// 1 horizontal, 2 up, 4 down; up and down together a cross.
Expr strike_through(Expr e, unsigned v) {
    if ((v & tv::strike::kCross) == tv::strike::kCross) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Cross};
    else if (v & tv::strike::kUp) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Rising};
    else if (v & tv::strike::kDown) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Falling};
    if (v & tv::strike::kHorizontal) e = Cancel{Box<Expr>(std::move(e)), CancelKind::Horizontal};
    return e;
}

// The generic table, read again with the plain slot reader.
Decoded<Expr> generic(const MtefRecord& t, const DecodedMtef& ctx) {
    REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
    const auto v = t.variation;
    switch (Selector{t.selector}) {
        case Selector::Root:
            if (v == tv::root::kSquare && s.size() == 2 && empty(s[1])) return Expr(Sqrt{Box<Expr>(std::move(s[0]))});
            if (v == tv::root::kIndexed && s.size() == 2)
                return Expr(Root{Box<Expr>(std::move(s[1])), Box<Expr>(std::move(s[0]))});
            break;
        case Selector::Fraction:
            if (s.size() == 2 && (v == tv::fraction::kFull || v == tv::fraction::kSmall)) {
                const bool continued = v == tv::fraction::kFull && (t.template_options & kContinuedFraction);
                Expr f = Frac{Box<Expr>(std::move(s[0])), Box<Expr>(std::move(s[1])),
                              static_cast<std::uint8_t>(continued ? 1 : 0)};
                if (v == tv::fraction::kFull) return f;
                return Expr(StyleLevel{Box<Expr>(std::move(f)), 1});
            }
            break;
        case Selector::Limit:
            if ((v & ~unsigned{tv::limits::kBoth}) == 0 && s.size() == 3)
                return math_op(present(stacked_limit(std::move(s[1]))), present(std::move(s[2])), std::move(s[0]), 0);
            break;
        case Selector::Box:  // \boxed draws all four sides
            if (s.size() == 1 && (v & tv::box::kAll) == tv::box::kAll)
                return Expr(Line{Box<Expr>(std::move(s[0])), LineKind::Box});
            if (s.size() == 1 && v != 0 && (v & ~unsigned{tv::box::kAll | tv::box::kRound}) == 0)
                return partial_box(std::move(s[0]), v);
            break;
        case Selector::Strike:
            if (s.size() == 1 && v != 0 && (v & ~unsigned{tv::strike::kAll}) == 0)
                return strike_through(std::move(s[0]), v);
            break;
        default: break;
    }
    return failure(Kind::Unsupported, t.start_offset,
                   "template selector " + std::to_string(t.selector) + ", variation " + std::to_string(v) + ", slots " +
                       std::to_string(s.size()) + " is not mapped");
}

// The character of a template's expanding glyph, or 0.
char32_t stretched_char(const MtefRecord& t) {
    for (const auto& o : t.objects)
        if (o.kind() == Tag::Char && o.typeface == kExpandingTypeface && o.mtcode) return *o.mtcode;
    return 0;
}

std::vector<ExpectedGlyph> integral_glyphs(std::size_t n) { return std::vector<ExpectedGlyph>(n, {6, 0x222B}); }

// The accent of an acute, grave, check or ring written as a limit template: the
// upper slot holds only that accent's glyph in the function style.
std::optional<std::uint8_t> limit_accent_kind(const MtefRecord& t) {
    std::size_t lines = 0;
    const MtefRecord* upper = nullptr;
    for (const auto& o : t.objects) {
        if (o.kind() != Tag::Line) continue;
        if (++lines == 3) upper = &o;
    }
    if (lines != 3 || !upper) return std::nullopt;
    const MtefRecord* glyph = nullptr;
    for (const auto& o : upper->objects) {
        if (is_skipped_record(o)) continue;
        if (glyph || o.kind() != Tag::Char) return std::nullopt;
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

// Integrals: one to three signs, a contour more, the limit slots in use,
// and the limits above and below the sign. Nothing when the template is not
// one of them.
Mapped integral_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    // MathType sets the upper limit bit as well, draws a loop of either
    // direction and may mark the sign expanding; all loops read as \oint.
    const unsigned code = v & tv::integral::kSignCode, signs = code & tv::integral::kSigns;
    const bool limits = v & tv::limits::kBoth;
    const bool above_below = (v & tv::limits::kAboveBelow) && limits;
    constexpr unsigned kKnown =
        tv::integral::kSignCode | tv::limits::kBoth | tv::limits::kAboveBelow | tv::integral::kExpanding;
    if ((v & ~kKnown) != 0 || ((v & tv::limits::kAboveBelow) && !limits) || signs == 0) return std::nullopt;
    const bool contour = code & tv::integral::kLoops;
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
    if ((v & ~unsigned{tv::limits::kBoth | tv::limits::kAboveBelow}) != 0) return std::nullopt;
    ExpectedGlyph glyph = sum_glyph;
    Expr symbol = command("sum", 0x2211);
    const bool sum = Selector{sel} == Selector::Sum;
    if (!sum) {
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
    const bool lower = v & tv::limits::kLower, upper = v & tv::limits::kUpper;
    if (!lower && !upper) {
        if (s.size() == 3 && empty(s[1]) && empty(s[2])) return Expr(Row{{std::move(symbol), std::move(s[0])}});
        return std::nullopt;
    }
    if (lower && !upper && sum) {
        if (s.size() != 3)
            return failure(Kind::InvalidRecord, t.start_offset, "lower-only sum needs body and lower slots");
        if (!empty(s[2])) return failure(Kind::Unsupported, t.start_offset, "lower-only sum has a visible upper slot");
    }
    if (s.size() != 3)
        return failure(
            Kind::InvalidRecord, t.start_offset,
            sum ? "big operator needs body, lower, and upper slots" : "big operator needs body and limit slots");
    if ((!lower && !empty(s[1])) || (!upper && !empty(s[2]))) return std::nullopt;
    Expr op =
        operator_with_operand(std::move(s[0]), stacked_limit(std::move(s[1])), std::move(s[2]), std::move(symbol));
    // Limits beside the sign: \nolimits.
    if (auto* row = op.as<Row>(); row && !(v & tv::limits::kAboveBelow))
        if (auto* m = row->items.front().as<MathOp>()) m->limits_at_side = 1;
    return op;
}

// Fences: one content slot, the sides shown by the variation.
Decoded<Expr> fence_template(const MtefRecord& t, const DecodedMtef& ctx) {
    REC_TRY(s, fence_slots(t, ctx));
    if (s.size() != 1) return failure(Kind::InvalidRecord, t.start_offset, "fence template needs one content slot");
    const auto sel = Selector{t.selector};
    const auto v = t.variation;
    if (sel == Selector::Interval) {
        // Each side's fence by its nibble, "(" ")" "[" "]".
        static constexpr char32_t kSides[] = {U'(', U')', U'[', U']'};
        return Expr(Fenced{Box<Expr>(std::move(s[0])), kSides[v & 3], kSides[(v >> 4) & 3]});
    }
    if (sel == Selector::OpenFence)
        return failure(Kind::Unsupported, t.start_offset, "interval/open fence selector needs a dedicated mapping");
    const auto& d = tables::fence_delimiters[t.selector];
    switch (v & tv::fence::kBoth) {
        case 0: return failure(Kind::Unsupported, t.start_offset, "fence has no visible side");
        case tv::fence::kLeft: return Expr(OneSidedFence{Box<Expr>(std::move(s[0])), d.left, 0});
        case tv::fence::kRight: return Expr(OneSidedFence{Box<Expr>(std::move(s[0])), d.right, 1});
        default: return Expr(Fenced{Box<Expr>(std::move(s[0])), d.left, d.right});
    }
}

// An arrow with its upper slot and maybe its lower one: which arrow, the
// stretched character it holds tells. Text below only is an arrow with an
// empty upper label.
Mapped arrow_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    const ExtensibleArrowShape* shape = extensible_arrow_of(stretched_char(t));
    if (!shape || !(v & (tv::arrow::kUpperSlot | tv::arrow::kLowerSlot))) return std::nullopt;
    REC_TRY(s, fence_slots(t, ctx));
    if (s.size() != 2) return std::nullopt;
    const bool below = v & tv::arrow::kLowerSlot;
    if (!below && !empty(s[1])) return std::nullopt;
    ExtensibleArrow a;
    a.label = Box<Expr>(std::move(s[0]));
    if (below) a.lower_label = Box<Expr>(std::move(s[1]));
    a.kind = shape->kind;
    return Expr(std::move(a));
}

// Operators without operand: limits beside the sign or above and below it,
// a lower and an upper limit slot. The last slot holds the operator's glyph.
Mapped bare_operator_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    const bool beside = Selector{t.selector} == Selector::InlineOperator;
    const unsigned base = beside ? 0 : tv::limits::kAboveBelow;
    if (v < base + tv::limits::kLower || v > base + tv::limits::kBoth || (v & 15) != 0) return std::nullopt;
    REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
    const CommandSymbol* c = s.size() == 4 ? only_command(s[3]) : nullptr;
    const bool has_lower = v & tv::limits::kLower, has_upper = v & tv::limits::kUpper;
    const bool shape = c && empty(s[0]) && (has_lower || empty(s[1])) && (has_upper || empty(s[2]));
    const std::uint8_t side = beside ? 1 : 0;
    if (shape && (c->name == "smallint" || c->name == "int")) {
        Expr i = integral(present(std::move(s[1])), present(std::move(s[2])), std::nullopt, IntegralKind::Int);
        i.as<Integral>()->limits_at_side = side;
        return i;
    }
    // The glyph of the operator slot is the big operator, though on its own
    // it reads as the small one ("amalg", "sqcup").
    if (shape && !big_operator_name(c->code_point).empty()) {
        Expr symbol = command(std::string(big_operator_name(c->code_point)), c->code_point);
        return math_op(has_lower ? Box<Expr>(stacked_limit(std::move(s[1]))) : OptExpr{},
                       has_upper ? Box<Expr>(std::move(s[2])) : OptExpr{}, std::move(symbol), side);
    }
    if (v == tv::limits::kBoth)
        return failure(Kind::Unsupported, t.start_offset, "INTOP no-limits sum slots are not mapped");
    if (v == (tv::limits::kBoth | tv::limits::kAboveBelow))
        return failure(Kind::Unsupported, t.start_offset, "SUMOP needs a mapped explicit-font symbol slot");
    return std::nullopt;
}

// An acute, grave, check or ring accent written as a limit template.
Mapped limit_accent_template(const MtefRecord& t, const DecodedMtef& ctx) {
    if (t.variation != tv::limits::kUpper) return std::nullopt;
    auto kind = limit_accent_kind(t);
    if (!kind) return std::nullopt;
    std::vector<const MtefRecord*> lines;
    for (const auto& o : t.objects)
        if (o.kind() == Tag::Line) lines.push_back(&o);
    REC_TRY(body, map_object_list(*lines[0], ctx));
    REC_TRY(lower, map_object_list(*lines[1], ctx));
    if (!empty(lower)) return std::nullopt;
    return Expr(Accent{Box<Expr>(std::move(body)), *kind});
}

Mapped horizontal_brace_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    if (v != tv::brace::kUnder && v != tv::brace::kOver) return std::nullopt;
    REC_TRY(s, fence_slots(t, ctx));
    if (s.size() != 2) return std::nullopt;
    Brace b;
    b.body = Box<Expr>(std::move(s[0]));
    b.label = Box<Expr>(std::move(s[1]));
    b.under = v == tv::brace::kUnder ? 1 : 0;
    return Expr(std::move(b));
}

bool is_ket_glyph_pair(const MtefRecord& t) {
    std::vector<std::pair<std::int32_t, std::optional<std::uint16_t>>> glyphs;
    for (const auto& o : t.objects)
        if (o.kind() == Tag::Char) glyphs.emplace_back(o.typeface, o.mtcode);
    return glyphs.size() == 2 && glyphs[0] == std::pair{kExpandingTypeface, std::optional<std::uint16_t>(0xEC07)} &&
           glyphs[1] == std::pair{kExpandingTypeface, std::optional<std::uint16_t>(0x232A)};
}

// A bra, a ket or a bra-ket: the left slot, and the right one after a bar.
Mapped dirac_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    if (v == tv::dirac::kBra || v == tv::dirac::kBraKet) {
        REC_TRY(s, fence_slots(t, ctx));
        if (s.size() == 2 && (v == tv::dirac::kBraKet || empty(s[1]))) {
            if (v == tv::dirac::kBra) return Expr(Fenced{Box<Expr>(std::move(s[0])), 0x27E8, U'|'});
            return Expr(Fenced{Box<Expr>(Expr(Row{{std::move(s[0]), Char{U'|'}, std::move(s[1])}})), 0x27E8, 0x27E9});
        }
    }
    if (v == tv::dirac::kKet && is_ket_glyph_pair(t)) {
        REC_TRY(s, fence_slots(t, ctx));
        if (s.size() == 2 && empty(s[0])) return Expr(Fenced{Box<Expr>(std::move(s[1])), U'|', 0x27E9});
    }
    return std::nullopt;
}

// An arrow or a harpoon over or under its slot.
Mapped vector_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    const unsigned heads = v & tv::vector::kHeads;
    const bool under = v & tv::vector::kUnder;
    if ((v & tv::vector::kHarpoon) && v <= (tv::vector::kHarpoon | tv::vector::kUnder | tv::vector::kRight) &&
        heads != tv::vector::kBoth && heads != 0) {
        REC_TRY(s, fence_slots(t, ctx));
        if (s.size() == 1) {
            const bool right = heads == tv::vector::kRight;
            Expr mark = CommandSymbol{
                under ? (right ? "rightharpoondown" : "leftharpoondown") : (right ? "rightharpoonup" : "leftharpoonup"),
                under ? (right ? 0x21C1u : 0x21BDu) : (right ? 0x21C0u : 0x21BCu)};
            if (under) return Expr(Underset{Box<Expr>(std::move(mark)), Box<Expr>(std::move(s[0]))});
            return Expr(Overset{Box<Expr>(std::move(mark)), Box<Expr>(std::move(s[0]))});
        }
    }
    if (v >= 1 && v <= (tv::vector::kUnder | tv::vector::kBoth)) {
        REC_TRY(s, fence_slots(t, ctx));
        if (s.size() == 1) {
            if (heads == 0) return failure(Kind::Unsupported, t.start_offset, "vector arrow has no head");
            const std::uint8_t dir = heads == tv::vector::kLeft ? 0 : heads == tv::vector::kRight ? 1 : 2;
            return Expr(ArrowAccent{Box<Expr>(std::move(s[0])), dir, static_cast<std::uint8_t>(v >> 2)});
        }
    }
    return std::nullopt;
}

// Long division: the dividend under the bracket, the quotient over it; the
// divisor stands before the template.
Mapped long_division_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const auto v = t.variation;
    if (v != tv::long_division::kDividend && v != tv::long_division::kWithQuotient) return std::nullopt;
    REC_TRY(s, fence_slots(t, ctx));
    if (s.size() != (v == tv::long_division::kWithQuotient ? 2u : 1u)) return std::nullopt;
    Expr bracket = Line{Box<Expr>(Expr(OneSidedFence{Box<Expr>(std::move(s[0])), U')', 0})), LineKind::Over};
    if (v == tv::long_division::kDividend) return bracket;
    return Expr(Overset{Box<Expr>(std::move(s[1])), Box<Expr>(std::move(bracket))});
}

// A template of one slot under an arc, a wide tilde or a wide hat.
Mapped over_slot_template(const MtefRecord& t, const DecodedMtef& ctx) {
    if (t.variation != 0) return std::nullopt;
    REC_TRY(s, fence_slots(t, ctx));
    if (s.size() != 1) return std::nullopt;
    switch (Selector{t.selector}) {
        case Selector::Arc:
            return Expr(Overset{Box<Expr>(Expr(CommandSymbol{"frown", 0x2322})), Box<Expr>(std::move(s[0]))});
        case Selector::WideTilde: return Expr(Accent{Box<Expr>(std::move(s[0])), 13});
        default: return Expr(Accent{Box<Expr>(std::move(s[0])), 2});
    }
}

// An under or over bar of one plain slot.
Mapped bar_template(const MtefRecord& t, const DecodedMtef& ctx) {
    if (t.variation != 0) return std::nullopt;
    REC_TRY(s, map_template_slots(t.objects, t.start_offset, ctx));
    if (s.size() != 1) return std::nullopt;
    const bool under = Selector{t.selector} == Selector::Underbar;
    return Expr(Line{Box<Expr>(std::move(s[0])), under ? LineKind::Under : LineKind::Over});
}

// The special reader of a selector, or null for one that only the generic
// table maps.
using SpecialReader = Mapped (*)(const MtefRecord&, const DecodedMtef&);
SpecialReader special_reader(Selector sel) {
    switch (sel) {
        case Selector::Underbar:
        case Selector::Overbar: return bar_template;
        case Selector::Arrow: return arrow_template;
        case Selector::Integral: return integral_template;
        case Selector::Sum:
        case Selector::Product:
        case Selector::Coproduct:
        case Selector::Union:
        case Selector::Intersection: return big_operator_template;
        case Selector::InlineOperator:
        case Selector::LimitsOperator: return bare_operator_template;
        case Selector::Limit: return limit_accent_template;
        case Selector::HorizontalBrace: return horizontal_brace_template;
        case Selector::LongDivision: return long_division_template;
        case Selector::Dirac: return dirac_template;
        case Selector::Vector: return vector_template;
        case Selector::WideTilde:
        case Selector::WideHat:
        case Selector::Arc: return over_slot_template;
        default: return nullptr;
    }
}

}  // namespace

Decoded<Expr> map_template(const MtefRecord& t, const DecodedMtef& ctx) {
    const bool continued_fraction = Selector{t.selector} == Selector::Fraction && t.variation == tv::fraction::kFull &&
                                    t.template_options == kContinuedFraction;
    if (t.template_options != 0 && !continued_fraction)
        return failure(Kind::Unsupported, t.start_offset, "template-specific options are not mapped");
    if (t.selector <= templates::byte(Selector::Interval)) return fence_template(t, ctx);
    if (SpecialReader read = special_reader(Selector{t.selector}))
        if (auto mapped = read(t, ctx)) return std::move(*mapped);
    return generic(t, ctx);
}

}  // namespace dorvel::math::recovery
