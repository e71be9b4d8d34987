#include "predicates.hpp"

#include "../glyph_tables.hpp"
#include "dorvel/math/parser/symbols.hpp"

namespace dorvel::math::mtef {

Reached descend(const Expr& e, unsigned through) {
    const Expr* cur = &e;
    for (;;) {
        if (const auto* row = cur->as<Row>()) {
            if (row->items.empty()) return {cur};
            if (through & kRowFirst) cur = &row->items.front();
            else if ((through & kRowSingle) && row->items.size() == 1) cur = &row->items.front();
            else if (through & kRowLast) cur = &row->items.back();
            else return {cur};
        } else if (const auto* s = cur->as<StyleLevel>(); s && (through & kStyle)) {
            cur = &*s->body;
        } else if (const auto* m = cur->as<Mixed>(); m && (through & kMixedMath)) {
            if (m->pieces.empty()) return {cur};
            if (m->pieces.front().is_text()) return {cur, true};
            cur = m->pieces.front().math_if();
        } else if (const auto* d = cur->as<DefaultColor>(); d && (through & kDefaultColor)) {
            cur = &*d->body;
        } else if (const auto* a = cur->as<MathAlphabet>(); a && (through & kAlphabet)) {
            cur = &*a->body;
        } else if (const auto* sc = cur->as<Scripts>(); sc && (through & kScriptsBase)) {
            cur = &*sc->base;
        } else if (const auto* b = cur->as<BodylessOperator>(); b && (through & kBodyless)) {
            cur = &*b->body;
        } else {
            return {cur};
        }
    }
}

bool is_empty_row(const Expr& e) {
    const auto* row = e.as<Row>();
    return row && row->items.empty();
}

bool has_limit(const OptExpr& lower, const OptExpr& upper) { return lower.has_value() || upper.has_value(); }

bool sum_limits_only(const Expr& e) {
    const auto* s = e.as<SumOperator>();
    return s && !s->body && has_limit(s->lower, s->upper);
}

bool mathop_with_limit(const Expr& e) {
    const auto* m = e.as<MathOp>();
    return m && has_limit(m->lower, m->upper);
}

bool starts_with_operator_limits_or_array(const Expr& e) {
    const Expr& a = *descend(e, kD1m).node;
    if (a.is<NamedOperator>() || a.is<Underset>() || a.is<Matrix>() || mathop_with_limit(a)) return true;
    const auto* t = a.as<Table>();
    return t && t->kind < 8;
}

bool starts_with_stacked_construct(const Expr& e) {
    const Expr& a = *descend(e, kD1m).node;
    return a.is<Binomial>() || a.is<Substack>() || a.is<Subarray>() || a.is<Overset>() || a.is<Underset>() ||
           a.is<ExtensibleArrow>() || a.is<Matrix>() || a.is<Table>();
}

bool starts_with_raw_tex(const Expr& e) {
    auto r = descend(e, kD1m | kAlphabet | kScriptsBase);
    return r.literal_mixed || r.node->is<RawTex>();
}

bool starts_with_limits_only_operator(const Expr& e) {
    const Expr& a = *descend(e, kD1).node;
    return sum_limits_only(a) || mathop_with_limit(a);
}

bool starts_with_bare_integral(const Expr& e) {
    const auto* i = reach<Integral>(e, kD1);
    return i && !i->body;
}

bool starts_with_empty_script_base(const Expr& e) {
    const auto* s = reach<Scripts>(e, kD1m | kDefaultColor);
    return s && is_empty_row(*s->base);
}

namespace {

bool text_style_special(const Expr& body) {
    const Expr& b = *descend(body, kRowSingle).node;
    if (b.is<Frac>() || sum_limits_only(b)) return true;
    if (const auto* i = b.as<Integral>(); i && !i->body && i->limits_at_side) return true;
    const auto* bin = b.as<Binomial>();
    return bin && bin->kind != 0;
}

bool is_text_style_fraction_like(const Expr& body) {
    if (body.is<Frac>() || sum_limits_only(body)) return true;
    const auto* bin = body.as<Binomial>();
    return bin && bin->kind != 0;
}

bool first_char_is(const Expr& body, bool (*accept)(char32_t)) {
    const auto* c = reach<Char>(body, kRowFirst | kStyle);
    return c && accept(c->code_point);
}

const CommandSymbolRow* command_row(std::string_view name) {
    for (const auto& row : command_specific_symbol_table())
        if (row.name == name && row.glyph.code_point != 0xFFFFFFFF) return &row;
    return nullptr;
}

bool glyph_kind_is(const Expr& a, std::uint8_t kind) {
    char32_t cp = 0;
    if (const auto* c = a.as<Char>()) cp = c->code_point;
    else if (const auto* o = a.as<OperatorGlyph>()) cp = o->code_point;
    else if (const auto* s = a.as<SumGlyph>()) cp = s->code_point;
    else if (const auto* cs = a.as<CommandSymbol>()) {
        if (const auto* row = command_row(cs->name)) return row->glyph.kind == kind;
        cp = cs->code_point;
    } else {
        return false;
    }
    const GlyphRecord* g = find_unicode_glyph(cp);
    return g && g->kind == kind;
}

bool in_alphabet_font(std::span<const TypefaceGlyph> table, char32_t c) {
    const TypefaceGlyph* row = find_alphabet_row(table, c);
    return row && row->has_font_position && row->typeface == 127;
}

}  // namespace

bool starts_with_color_or_text_style(const Expr& e) {
    const Expr* cur = &e;
    for (;;) {
        if (const auto* row = cur->as<Row>()) {
            if (row->items.empty()) return false;
            cur = &row->items.front();
        } else if (const auto* s = cur->as<StyleLevel>()) {
            if (s->level == 1) return text_style_special(*s->body);
            cur = &*s->body;
        } else if (const auto* m = cur->as<Mixed>()) {
            if (m->pieces.empty()) return false;
            if (m->pieces.front().is_text()) return true;
            cur = m->pieces.front().math_if();
        } else {
            break;
        }
    }
    if (cur->is<DefaultColor>() || cur->is<RawTex>() || cur->is<Color>()) return true;
    const auto* b = cur->as<Binomial>();
    return b && b->kind == 2;
}

bool starts_with_special_construct(const Expr& e) {
    if (starts_with_stacked_construct(e)) return true;
    if (const auto* a = reach<MathAlphabet>(e, kD1m);
        a && (a->alphabet == MathAlphabetKind::TypewriterText || a->alphabet == MathAlphabetKind::MathSf))
        return true;
    if (reach<Color>(e, kRowFirst | kMixedMath)) return true;
    {
        const Expr* cur = &e;
        for (;;) {
            if (const auto* row = cur->as<Row>(); row && !row->items.empty()) cur = &row->items.front();
            else if (const auto* d = cur->as<DefaultColor>()) cur = &*d->body;
            else if (const auto* s = cur->as<StyleLevel>(); s && s->level != 1) cur = &*s->body;
            else break;
        }
        if (const auto* s = cur->as<StyleLevel>(); s && s->level == 1 && is_text_style_fraction_like(*s->body))
            return true;
    }
    if (const auto* f = reach<FunctionName>(e, kD1m | kDefaultColor);
        f && (f->name == "liminf" || f->name == "limsup" || f->name == "injlim" || f->name == "projlim"))
        return true;
    if (starts_with_raw_tex(e)) return true;
    if (const auto* a = reach<Accent>(e, kD1); a && is_limit_template_accent(a->kind)) return true;
    {
        const Expr& a = *descend(e, kD1 | kDefaultColor).node;
        const Expr* body = nullptr;
        if (const auto* arrow = a.as<ArrowAccent>(); arrow && arrow->under == 1 && arrow->direction != 2)
            body = &*arrow->body;
        else if (const auto* line = a.as<Line>()) body = &*line->body;
        if (body && is_lim_function(*body)) return true;
    }
    if (const auto* s = reach<Scripts>(e, kD1m); s && s->base->is<SumGlyph>()) return true;
    return starts_with_limits_only_operator(e) || starts_with_bare_integral(e) || starts_with_empty_script_base(e);
}

bool ends_with_limits_taking_operator(const Expr& e) {
    const Expr& a = *descend(e, kRowLast | kStyle).node;
    if (a.is<NamedOperator>()) return true;
    if (const auto* s = a.as<SumOperator>()) return s->limits_at_side == 0 && has_limit(s->lower, s->upper);
    if (const auto* m = a.as<MathOp>()) return m->limits_at_side == 0;
    if (const auto* i = a.as<Integral>()) return i->limits_at_side == 0;
    return false;
}

bool ends_with_limits_operator(const Expr& e) {
    const Expr* cur = &e;
    bool after_fraction = false;
    for (;;) {
        if (const auto* row = cur->as<Row>(); row && !row->items.empty()) cur = &row->items.back();
        else if (const auto* s = cur->as<StyleLevel>()) cur = &*s->body;
        else if (const auto* f = cur->as<Frac>()) cur = &*f->denominator, after_fraction = true;
        else if (const auto* d = cur->as<DefaultColor>(); d && after_fraction) cur = &*d->body;
        else break;
    }
    return cur->is<SumOperator>() || cur->is<MathOp>();
}

bool is_limit_template_accent(std::uint8_t kind) { return (kind >= 10 && kind <= 12) || kind == 14; }

bool starts_with_acute_grave_or_check(const Expr& e) {
    const auto* a = reach<Accent>(e, kRowFirst | kStyle);
    return a && is_limit_template_accent(a->kind);
}

bool is_lim_function(const Expr& e) {
    const auto* f = reach<FunctionName>(e, kRowSingle);
    return f && f->name == "lim";
}

bool is_translation_placeholder(const Expr& e) {
    const Expr* cur = &e;
    for (;;) {
        if (const auto* s = cur->as<StyleLevel>()) cur = &*s->body;
        else if (const auto* row = cur->as<Row>(); row && row->items.size() == 1) cur = &row->items.front();
        else if (const auto* t = cur->as<Table>(); t && t->rows.size() == 1 && t->rows[0].size() == 1)
            cur = &t->rows[0][0];
        else break;
    }
    const auto* text = cur->as<Text>();
    return text && text->text == translation_failed_text;
}

bool is_only_spaces(const Expr& e) {
    const Expr* cur = &e;
    while (const auto* s = cur->as<StyleLevel>()) cur = &*s->body;
    if (cur->is<Space>()) return true;
    const auto* row = cur->as<Row>();
    if (!row || row->items.empty()) return false;
    for (const auto& item : row->items)
        if (!is_only_spaces(item)) return false;
    return true;
}

bool first_atom_uses_euclid_math_one(const Expr& e) {
    const Expr& a = *descend(e, kRowFirst | kStyle | kScriptsBase).node;
    if (const auto* alpha = a.as<MathAlphabet>()) {
        if (alpha->alphabet == MathAlphabetKind::MathCal || alpha->alphabet == MathAlphabetKind::MathScr) {
            if (starts_with_raw_tex(*alpha->body)) return false;
            return first_char_is(*alpha->body, [](char32_t c) {
                return c >= 'A' && c <= 'Z' && in_alphabet_font(tables::calligraphic_glyphs, c);
            });
        }
        return first_atom_uses_euclid_math_one(*alpha->body);
    }
    return glyph_kind_is(a, 0);
}

bool first_atom_uses_euclid_math_two(const Expr& e) {
    const Expr& a = *descend(e, kRowFirst | kStyle | kScriptsBase).node;
    if (const auto* alpha = a.as<MathAlphabet>()) {
        if (alpha->alphabet == MathAlphabetKind::MathBb) {
            if (starts_with_raw_tex(*alpha->body)) return false;
            return first_char_is(*alpha->body, [](char32_t c) {
                return c >= 'A' && c <= 'Z' && in_alphabet_font(tables::blackboard_glyphs, c);
            });
        }
        return first_atom_uses_euclid_math_two(*alpha->body);
    }
    return glyph_kind_is(a, 1);
}

bool first_atom_uses_euclid_fraktur(const Expr& e) {
    const Expr& a = *descend(e, kRowFirst | kStyle | kScriptsBase).node;
    const auto* alpha = a.as<MathAlphabet>();
    if (!alpha) return false;
    if (alpha->alphabet != MathAlphabetKind::MathFrak) return first_atom_uses_euclid_fraktur(*alpha->body);
    if (starts_with_raw_tex(*alpha->body)) return false;
    return first_char_is(*alpha->body, [](char32_t c) { return in_alphabet_font(tables::fraktur_glyphs, c); });
}

namespace {

// Searches the children a containment test looks into; `mixed` says whether
// Mixed math pieces are searched, `operators` whether the body and limits of
// SumOperator and MathOp are.
template <class Pred>
bool search(const Expr& e, Pred&& hit, bool mixed, bool operators) {
    if (hit(e)) return true;
    auto in = [&](const Expr& c) { return search(c, hit, mixed, operators); };
    auto opt = [&](const OptExpr& o) { return o && in(**o); };
    auto cells = [&](const ExprRows& rows) {
        for (const auto& row : rows)
            for (const auto& cell : row)
                if (in(cell)) return true;
        return false;
    };
    if (const auto* r = e.as<Row>()) {
        for (const auto& item : r->items)
            if (in(item)) return true;
        return false;
    }
    if (const auto* m = e.as<Mixed>()) {
        if (!mixed) return false;
        for (const auto& p : m->pieces)
            if (const Expr* x = p.math_if(); x && in(*x)) return true;
        return false;
    }
    if (operators) {
        if (const auto* x = e.as<SumOperator>()) return opt(x->body) || opt(x->lower) || opt(x->upper);
        if (const auto* x = e.as<MathOp>()) return in(*x->body) || opt(x->lower) || opt(x->upper);
    }
    if (const auto* x = e.as<DefaultColor>()) return in(*x->body);
    if (const auto* x = e.as<StyleLevel>()) return in(*x->body);
    if (const auto* x = e.as<MathAlphabet>()) return in(*x->body);
    if (const auto* x = e.as<Accent>()) return in(*x->body);
    if (const auto* x = e.as<Line>()) return in(*x->body);
    if (const auto* x = e.as<Sqrt>()) return in(*x->radicand);
    if (const auto* x = e.as<Fenced>()) return in(*x->body);
    if (const auto* x = e.as<OneSidedFence>()) return in(*x->body);
    if (const auto* x = e.as<Frac>()) return in(*x->numerator) || in(*x->denominator);
    if (const auto* x = e.as<Binomial>()) return in(*x->upper) || in(*x->lower);
    if (const auto* x = e.as<Overset>()) return in(*x->over) || in(*x->base);
    if (const auto* x = e.as<Underset>()) return in(*x->under) || in(*x->base);
    if (const auto* x = e.as<Brace>()) return in(*x->body) || opt(x->label);
    if (const auto* x = e.as<ExtensibleArrow>()) return in(*x->label) || opt(x->lower_label);
    if (const auto* x = e.as<Scripts>()) return in(*x->base) || opt(x->sub) || opt(x->sup);
    if (const auto* x = e.as<Substack>()) return cells(x->rows);
    if (const auto* x = e.as<Subarray>()) return cells(x->rows);
    if (const auto* x = e.as<Matrix>()) return cells(x->rows);
    if (const auto* x = e.as<Table>()) return cells(x->rows);
    return false;
}

}  // namespace

bool contains_color(const Expr& e) {
    return search(
        e, [](const Expr& x) { return x.is<DefaultColor>() || x.is<Color>(); }, true, true);
}

bool contains_sum_or_mathop(const Expr& e) {
    return search(
        e, [](const Expr& x) { return x.is<SumOperator>() || x.is<MathOp>(); }, false, false);
}

bool is_tall_expression(const Expr& e) {
    const Expr& a = *descend(e, kStyle | kAlphabet).node;
    if (a.is<Accent>() || a.is<Line>() || a.is<Frac>() || a.is<Sqrt>() || a.is<SumOperator>() || a.is<IntegralSign>() ||
        a.is<Binomial>() || a.is<Matrix>() || a.is<Table>() || a.is<Fenced>() || a.is<Scripts>())
        return true;
    if (const auto* r = a.as<Row>()) {
        for (const auto& item : r->items)
            if (is_tall_expression(item)) return true;
    }
    return false;
}

}  // namespace dorvel::math::mtef
