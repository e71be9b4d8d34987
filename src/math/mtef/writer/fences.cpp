// "\left...\right" fences, one-sided fences, the bra-ket fence and binomials.
#include <optional>

#include "../utf8.hpp"
#include "writer.hpp"

namespace dorvel::math::mtef {

namespace {

std::optional<Selector> one_sided_selector(char32_t d) {
    switch (d) {
        case '<':
        case '>':
        case 0x3008:
        case 0x3009: return Selector::AngleFence;
        case '(':
        case ')': return Selector::ParenFence;
        case '{':
        case '}': return Selector::BraceFence;
        case '[':
        case ']': return Selector::BracketFence;
        case '|': return Selector::BarFence;
        case 0x2016: return Selector::DoubleBarFence;
        case 0x230A:
        case 0x230B: return Selector::FloorFence;
        case 0x2308:
        case 0x2309: return Selector::CeilingFence;
        default: return std::nullopt;
    }
}

Result<Selector> fence_template_selector(char32_t l, char32_t r) {
    struct Pair {
        char32_t left, right;
        Selector selector;
    };
    static constexpr Pair kPairs[] = {
        {'<', '>', Selector::AngleFence},           {0x3008, 0x3009, Selector::AngleFence},
        {'(', ')', Selector::ParenFence},           {'{', '}', Selector::BraceFence},
        {'[', ']', Selector::BracketFence},         {'|', '|', Selector::BarFence},
        {0x2016, 0x2016, Selector::DoubleBarFence}, {0x230A, 0x230B, Selector::FloorFence},
        {0x2308, 0x2309, Selector::CeilingFence}};
    for (const auto& p : kPairs)
        if (p.left == l && p.right == r) return p.selector;
    return Error("unsupported dynamic delimiter pair: " + utf8::encode(l) + utf8::encode(r));
}

// The expanding character of a delimiter; `pair` is the other side when both
// sides are shown.
Result<std::uint16_t> fence_char(char32_t c, bool left, std::optional<char32_t> other) {
    if (c == '|' && (!other || *other == '|' || (left && *other == 0x3009))) return left ? 0xEC07 : 0xEC08;
    if (c == 0x2016 && (!other || *other == 0x2016)) return left ? 0xEC09 : 0xEC0A;
    if (c == 0x3009 && !left && other && *other == '|') return 0x232A;
    if (c == 0x2308 || c == 0x230A) return 0xF8F0;
    if (c == 0x2309 || c == 0x230B) return 0xF8FB;
    if (c > 0xFFFF) return Error("delimiter is outside BMP: " + utf8::encode(c));
    return static_cast<std::uint16_t>(c);
}

}  // namespace

Status MtefWriter::write_fence_delimiter(char32_t left, char32_t right) {
    DORVEL_TRY(l, fence_char(left, true, right));
    DORVEL_TRY(r, fence_char(right, false, left));
    write_expanding_char(l);
    write_expanding_char(r);
    return {};
}

Outcome MtefWriter::write_fenced(const Fenced& f, std::uint8_t L) {
    if (f.left == '|' && f.right == 0x3009) {
        tmpl(Selector::Dirac, tv::dirac::kKet);
        null_line();
        color_reset();
        DORVEL_TRY(body, write_line(*f.body, L));
        size_unless(body, L);
        if (!body.colour_settled) color_select();
        write_expanding_char(0xEC07);
        write_expanding_char(0x232A);
        end();
        return WriteOutcome{true, L};
    }
    DORVEL_TRY(selector, fence_template_selector(f.left, f.right));
    tmpl(selector, tv::fence::kBoth);
    color_reset();
    DORVEL_TRY(body, write_line(*f.body, L));
    size_unless(body, L);
    if (!body.colour_settled) color_select();
    DORVEL_TRY_STATUS(write_fence_delimiter(f.left, f.right));
    end();
    return WriteOutcome{true, L};
}

Outcome MtefWriter::write_one_sided(const OneSidedFence& f, std::uint8_t L) {
    auto selector = one_sided_selector(f.delimiter);
    if (!selector) return Error("unsupported one-sided delimiter: " + utf8::encode(f.delimiter));
    const bool left = f.side == 0;
    tmpl(*selector, left ? tv::fence::kLeft : tv::fence::kRight);
    color_reset();
    DORVEL_TRY(body, write_line(*f.body, L));
    size_unless(body, L);
    if (!body.colour_settled) color_select();
    DORVEL_TRY(c, fence_char(f.delimiter, left, std::nullopt));
    write_expanding_char(c);
    end();
    return WriteOutcome{true, L};
}

namespace {

Status write_pile(MtefWriter& w, const Expr& upper, const Expr& lower, std::uint8_t L) {
    w.put({0x04, 0x00, 0x02, 0x01});
    DORVEL_TRY(u, w.write_line(upper, L));
    w.size_unless(u, L);
    w.color_reset();
    DORVEL_TRY(d, w.write_line(lower, L));
    w.size_unless(d, L);
    w.end();
    return {};
}

}  // namespace

Outcome MtefWriter::write_binomial(const Binomial& b, std::uint8_t L) {
    if (b.kind == 2) return write_binomial_pile(*b.upper, *b.lower, L);
    const bool first = pending.first_is_binomial;
    pending.first_is_binomial = false;
    if (b.kind == 1) {
        if (pending.choose_pending) {
            pending.choose_pending = false;
            ensure_black_color_def();
        } else {
            color_select();
        }
        // The pile inside a line of the fence's slot, where \binom's pile is
        // the slot itself: TeX sets {n \choose k} with other parentheses than
        // \binom{n}{k}, and the records alone must tell the two apart.
        tmpl(Selector::ParenFence, tv::fence::kBoth);
        color_reset();
        line_start();
        DORVEL_TRY_STATUS(write_pile(*this, *b.upper, *b.lower, L));
        end();
        DORVEL_TRY_STATUS(write_fence_delimiter('(', ')'));
        end();
        return WriteOutcome{true, L};
    }
    if (first) ensure_black_color_def();
    else color_reset();
    DORVEL_TRY_STATUS(write_pile(*this, *b.upper, *b.lower, L));
    return WriteOutcome{false, L};
}

Outcome MtefWriter::write_binomial_pile(const Expr& upper, const Expr& lower, std::uint8_t L) {
    tmpl(Selector::ParenFence, tv::fence::kBoth);
    color_select();
    put({0x04, 0x00, 0x02, 0x01});
    color_reset();
    DORVEL_TRY(u, write_line(upper, L));
    size_unless(u, L);
    color_reset();
    DORVEL_TRY(d, write_line(lower, L));
    size_unless(d, L);
    end();
    color_reset();
    DORVEL_TRY_STATUS(write_fence_delimiter('(', ')'));
    end();
    return WriteOutcome{false, L};
}

Outcome MtefWriter::write_textstyle_binomial(const Binomial& b, std::uint8_t L, bool rewritten) {
    auto write = [&](std::uint8_t level) -> Outcome {
        if (b.kind == 1) return write_binomial(b, level);
        return write_binomial_pile(*b.upper, *b.lower, level);
    };
    if (L != 0) return write(L);
    size_record(1);
    DORVEL_TRY(o, write(1));
    if (!rewritten) size_record(0);
    return WriteOutcome{o.colour_settled, 0};
}

}  // namespace dorvel::math::mtef
