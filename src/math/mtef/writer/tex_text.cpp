// Environments kept as TeX text (split, aligned, gather, gathered): "\begin",
// the name, the recorded spacing and separators, the cells as mathematics,
// and "\end".
#include "writer.hpp"

namespace dorvel::math::mtef {

namespace {

// Line breaks of recorded spacing become spaces: the kept TeX stays readable
// and MathType shows no stray letters for them.
constexpr std::string_view kLineBreak = " ";

std::string replace_line_breaks(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') out += replacement;
        else out.push_back(c);
    }
    return out;
}

const ExprRows* substack_rows(const Expr& e) {
    const auto* s = reach<Substack>(e, kRowSingle | kStyle);
    return s ? &s->rows : nullptr;
}

Expr row_of(const std::vector<Expr>& cells) {
    std::vector<Expr> items;
    for (const auto& cell : cells) append_flattened(items, cell);
    return make_row(std::move(items));
}

Expr nest_substack_rows(const ExprRows& rows, std::size_t from) {
    std::size_t n = rows.size() - from;
    if (n == 0) return make_row({});
    if (n == 1) return row_of(rows[from]);
    Binomial b;
    b.kind = 0;
    b.upper = Box<Expr>(row_of(rows[from]));
    b.lower = Box<Expr>(n == 2 ? row_of(rows[from + 1]) : nest_substack_rows(rows, from + 1));
    return b;
}

}  // namespace

Outcome MtefWriter::write_space_led_cell(const Expr& cell, std::uint8_t L) {
    const Space* first = cell.as<Space>();
    const auto* row = cell.as<Row>();
    if (row && !row->items.empty()) first = row->items.front().as<Space>();
    if (!first) return write_sequence(cell, L);
    write_space_glyph(first->kind);
    if (!row || row->items.size() == 1) return WriteOutcome{false, L};
    color_select();
    return write_sequence(make_row(std::vector<Expr>(row->items.begin() + 1, row->items.end())), L);
}

Status MtefWriter::write_closing_sum(const SumOperator& sum, const ExprRows& rows, std::string_view text,
                                     std::uint8_t L) {
    const std::uint8_t S = script_level(L);
    bool saved = in_tex_environment;
    in_tex_environment = true;
    tmpl(static_cast<std::uint8_t>(16 + sum.kind), 0x50);
    color_reset();
    DORVEL_TRY(main, write_line(Expr(RawTex{std::string(text)}), L));
    size_unless(main, S);
    if (rows.size() == 2) {
        put({0x04, 0x00, 0x02, 0x01});
        DORVEL_TRY(first, write_line(row_of(rows[0]), S));
        size_unless(first, S);
        color_reset();
        DORVEL_TRY(second, write_line(row_of(rows[1]), S));
        size_unless(second, S);
        end();
    } else {
        DORVEL_TRY(nested, write_line(nest_substack_rows(rows, 0), S));
        size_unless(nested, S);
    }
    null_line();
    sym();
    DORVEL_TRY_STATUS(write_sum_glyph_by_kind(sum.kind));
    end();
    in_tex_environment = saved;
    return {};
}

Outcome MtefWriter::write_tex_environment(const TexEnvironment& env, const Table& t, std::uint8_t L) {
    bool settled = true, sum_closed = false;
    std::uint8_t current = L;
    bool lead_in_used = false;
    auto literal = [&](std::string_view s) { return write_text_chars(s, kLiteralTex); };
    auto name_glyphs = [&]() -> Status {
        for (char c : env.name) DORVEL_TRY_STATUS(write_plain_glyph(static_cast<unsigned char>(c)));
        return {};
    };

    if (not_first_in_row && !t.row_spaces.empty() && !t.row_spaces[0].empty()) {
        DORVEL_TRY_STATUS(literal(t.row_spaces[0]));
        lead_in_used = true;
    }
    DORVEL_TRY_STATUS(literal("\\begin"));
    ensure_black_color_def();
    if (!env.name.empty()) {
        color_select();
        DORVEL_TRY_STATUS(name_glyphs());
    }

    auto colour_step = [&](const Expr& cell) {
        if (descend(cell, kRowFirst | kStyle).node->is<Space>()) return;
        if (!starts_with_stacked_construct(cell)) color_select();
    };

    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const auto& row = t.rows[r];
        std::string row_text = r < t.row_spaces.size() && !(r == 0 && lead_in_used) ? t.row_spaces[r] : "";
        const bool starts_empty = row.size() >= 2 && is_empty_row(row[0]);
        const std::string converted = replace_line_breaks(row_text, starts_empty ? kLineBreak : "");
        for (std::size_t o = 0; o < row.size(); ++o) {
            const Expr& cell = row[o];
            bool led = false;
            if (o == 0 && r > 0) {
                // Every later row starts with the row break, so the kept TeX
                // keeps its rows apart in all four environments.
                if (is_empty_row(cell)) {
                    if (settled) color_reset();
                    DORVEL_TRY_STATUS(literal("\\\\"));
                    settled = false;
                    continue;
                }
                if (settled) color_reset();
                if (!converted.empty()) DORVEL_TRY_STATUS(literal(converted));
                DORVEL_TRY_STATUS(literal("\\\\"));
                colour_step(cell);
                led = true;
            } else if (o > 0) {
                if (current != L) {
                    size_record(L);
                    current = L;
                }
                if (settled) color_reset();
                std::string separator_text;
                if (starts_empty && o == 1) {
                    separator_text = converted;
                } else {
                    if (r < t.separator_spaces.size() && o - 1 < t.separator_spaces[r].size())
                        separator_text = t.separator_spaces[r][o - 1];
                    if (o == 1 && separator_text.empty()) separator_text = converted;
                }
                if (!separator_text.empty()) DORVEL_TRY_STATUS(literal(separator_text));
                DORVEL_TRY_STATUS(literal(env.separator));
                colour_step(cell);
                led = true;
            }

            if (env.name == "split" && r > 0 && !led &&
                descend(cell, kRowFirst | kMixedMath | kStyle).node->is<Underset>())
                color_reset();
            const bool last_cell = r + 1 == t.rows.size() && o + 1 == row.size();
            if (last_cell && (env.name == "split" || env.name == "aligned")) {
                const auto* sum = reach<SumOperator>(cell, kRowSingle | kStyle);
                const ExprRows* stack =
                    sum && sum->lower && !sum->upper && !sum->body ? substack_rows(**sum->lower) : nullptr;
                if (stack) {
                    std::string closing = converted + std::string(env.closing);
                    DORVEL_TRY_STATUS(write_closing_sum(*sum, *stack, closing, L));
                    settled = true;
                    current = script_level(L);
                    sum_closed = true;
                    continue;
                }
            }
            if (env.name == "split" && !led) {
                if (const auto* inner = reach<Table>(cell, kRowSingle | kStyle); inner && inner->kind == 3) {
                    DORVEL_TRY_STATUS(write_tex_environment({"aligned", "&", "\\end", true}, *inner, L));
                    settled = true;
                    current = L;
                    continue;
                }
            }
            bool saved = in_tex_environment;
            in_tex_environment = true;
            const bool space_led = (led || env.name == "split") && descend(cell, kRowFirst | kStyle).node->is<Space>();
            auto written = space_led ? write_space_led_cell(cell, L) : write_sequence(cell, L);
            in_tex_environment = saved;
            if (!written.ok()) return written;
            settled = written->colour_settled;
            current = written->level_after;
        }
    }

    if (current != L) size_record(L);
    if (sum_closed) {
        DORVEL_TRY_STATUS(name_glyphs());
        return WriteOutcome{true, L};
    }
    color_reset();
    std::string end_text = t.closing_space;
    if (end_text.empty() && !t.row_spaces.empty()) end_text = t.row_spaces.back();
    if (!end_text.empty()) DORVEL_TRY_STATUS(literal(replace_line_breaks(end_text, kLineBreak)));
    DORVEL_TRY_STATUS(literal(env.closing));
    color_select();
    DORVEL_TRY_STATUS(name_glyphs());
    return WriteOutcome{true, L};
}

}  // namespace dorvel::math::mtef
