// MTEF 3 records (MathType 3 and the equation editor of older Word) in the
// form of MTEF 5, so that one mapping reads both. MTEF 3 numbers its
// templates otherwise: one selector per layout where MTEF 5 has a selector
// and a variation, and it draws spaces with other private-use characters.
#include <array>
#include <optional>

#include "../templates.hpp"
#include "recovery.hpp"

namespace dorvel::math::recovery {

namespace {

using templates::Selector;
namespace tv = templates;

// The MTEF 5 template of an MTEF 3 one.
struct Layout {
    Selector selector;
    std::uint16_t variation;
};

// MTEF 5's interval variation: the left fence in the low nibble, the right
// one in the next (0 "(", 1 ")", 2 "[", 3 "]").
constexpr std::uint16_t interval(std::uint16_t left, std::uint16_t right) {
    return static_cast<std::uint16_t>(left | (right << 4));
}

// Big operators: both limit slots in use, and whether the limits stand
// above and below the sign rather than beside it; which slots hold
// something the mapping sees from the slots themselves.
constexpr std::uint16_t kLimits = tv::limits::kBoth, kAboveBelow = tv::limits::kAboveBelow;

std::optional<Layout> layout_of(std::uint8_t selector, std::uint8_t variation) {
    if (selector <= 7) {
        // Variation 0 draws both fences, 1 the left one, 2 the right one.
        return Layout{Selector{selector}, static_cast<std::uint16_t>(variation == 0 ? tv::fence::kBoth : variation)};
    }
    switch (selector) {
        case 8: return Layout{Selector::Interval, interval(2, 2)};   // [a,b[
        case 9: return Layout{Selector::Interval, interval(3, 3)};   // ]a,b]
        case 10: return Layout{Selector::Interval, interval(3, 2)};  // ]a,b[
        case 11: return Layout{Selector::Interval, interval(2, 1)};  // [a,b)
        case 12: return Layout{Selector::Interval, interval(0, 3)};  // (a,b]
        case 13: return Layout{Selector::Root, variation};
        case 14: return Layout{Selector::Fraction, variation};
        // Scripts: a sub and a super slot, either empty.
        case 15: return Layout{Selector::SubSuperscript, tv::scripts::kAfterBase};
        case 16: return Layout{Selector::Underbar, 0};
        case 17: return Layout{Selector::Overbar, 0};
        case 21:
        case 22:
        case 23: return Layout{Selector::Integral, static_cast<std::uint16_t>((selector - 20) | kLimits)};
        case 24:
        case 25:
        case 26: return Layout{Selector::Integral, static_cast<std::uint16_t>((selector - 23) | kLimits | kAboveBelow)};
        case 27: return Layout{Selector::HorizontalBrace, tv::brace::kOver};
        case 28: return Layout{Selector::HorizontalBrace, tv::brace::kUnder};
        case 39: return Layout{Selector::Limit, kLimits};
        case 44: return Layout{Selector::SubSuperscript, tv::scripts::kBeforeNext};
        default: break;
    }
    // Sums, products, coproducts, unions and intersections: the even one
    // of each pair with its limits above and below, the odd one beside.
    if (selector >= 29 && selector <= 38) {
        const auto kind = BigOperatorKind{static_cast<std::uint8_t>((selector - 29) / 2)};
        return Layout{tv::big_operator_selector(kind),
                      static_cast<std::uint16_t>(kLimits | ((selector - 29) % 2 == 0 ? kAboveBelow : 0))};
    }
    return std::nullopt;
}

// MTEF 3's space characters are MTEF 5's, 0x0400 lower (U+EB04 a thick
// space where MTEF 5 writes U+EF04).
constexpr std::int32_t kSpaceTypeface = 24;

Decoded<Unit> translate(std::vector<MtefRecord>& records) {
    for (auto& r : records) {
        if (r.kind() == MtefRecordTag::Tmpl) {
            const auto layout = layout_of(r.selector, static_cast<std::uint8_t>(r.variation));
            if (!layout)
                return failure(DecodeErrorKind::Unsupported, r.start_offset,
                               "MathType 3 template selector " + std::to_string(r.selector) + ", variation " +
                                   std::to_string(r.variation) + " is not read");
            r.selector = templates::byte(layout->selector);
            r.variation = layout->variation;
        }
        if (r.kind() == MtefRecordTag::Char && r.typeface == kSpaceTypeface && r.mtcode &&
            (*r.mtcode & 0xFF00) == 0xEB00)
            r.mtcode = static_cast<std::uint16_t>(*r.mtcode + 0x0400);
        auto inner = translate(r.objects);
        if (!inner.ok()) return inner;
        auto embellishments = translate(r.embellishments);
        if (!embellishments.ok()) return embellishments;
    }
    return Unit{};
}

}  // namespace

Decoded<Unit> records_of_version_3(std::vector<MtefRecord>& records) { return translate(records); }

}  // namespace dorvel::math::recovery
