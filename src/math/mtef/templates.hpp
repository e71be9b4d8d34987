// The MTEF templates the codec writes and reads, each declared once: its
// selector, the meaning of its variation bits, its slots and the LaTeX it
// stands for. The writer names the template and the variation bits from
// here, the reader dispatches on the same names, and a table test encodes
// each declared form and checks the record it gives.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dorvel/math/parser/expr.hpp"

namespace dorvel::math::templates {

// MathType's template selectors (MTEF 5). Fences 0 to 7 are indexed as the
// fence delimiter table.
enum class Selector : std::uint8_t {
    AngleFence = 0,
    ParenFence = 1,
    BraceFence = 2,
    BracketFence = 3,
    BarFence = 4,
    DoubleBarFence = 5,
    FloorFence = 6,
    CeilingFence = 7,
    OpenFence = 8,
    Interval = 9,
    Root = 10,
    Fraction = 11,
    Underbar = 12,
    Overbar = 13,
    Arrow = 14,
    Integral = 15,
    Sum = 16,
    Product = 17,
    Coproduct = 18,
    Union = 19,
    Intersection = 20,
    InlineOperator = 21,  // INTOP: an operator without operand, limits beside
    LimitsOperator = 22,  // SUMOP: the same with its limits above and below
    Limit = 23,
    HorizontalBrace = 24,
    LongDivision = 26,
    Subscript = 27,
    Superscript = 28,
    SubSuperscript = 29,
    Dirac = 30,
    Vector = 31,
    WideTilde = 32,
    WideHat = 33,
    Arc = 34,
    Strike = 36,
    Box = 37,
};

constexpr std::uint8_t byte(Selector s) { return static_cast<std::uint8_t>(s); }

// The variation bits of each template family.
namespace fence {
inline constexpr std::uint16_t kLeft = 1, kRight = 2, kBoth = 3;
}
namespace root {
inline constexpr std::uint16_t kSquare = 0, kIndexed = 1;
}
namespace fraction {
inline constexpr std::uint16_t kFull = 0, kSmall = 1;  // kSmall: \tfrac, a text-style fraction
}
namespace arrow {
// The arrow: 0x10 pointing left, 0x20 right, both for both ways; 1 double
// (two strokes, or two arrows one over the other), 2 harpoons, 3 the
// harpoon pairs. Then the slots in use: 4 the upper label, 8 the lower one.
inline constexpr std::uint16_t kDouble = 0x01, kHarpoons = 0x02, kUpperSlot = 0x04, kLowerSlot = 0x08, kLeft = 0x10,
                               kRight = 0x20;
}  // namespace arrow
namespace integral {
// One to three signs (the low two bits), 4 more for a contour; MathType
// also draws a loop of either direction (8 clockwise, 12 anticlockwise) and
// may mark the sign expanding (0x100).
inline constexpr std::uint16_t kSigns = 0x03, kContour = 0x04, kLoops = 0x0C, kSignCode = 0x0F, kExpanding = 0x100;
}  // namespace integral
// The limits of the big operators, integrals, operators without operand
// and limit templates: a lower slot, an upper one, and whether they stand
// above and below the sign (\limits) rather than beside it.
namespace limits {
inline constexpr std::uint16_t kLower = 0x10, kUpper = 0x20, kBoth = 0x30, kAboveBelow = 0x40;
}
namespace brace {
inline constexpr std::uint16_t kUnder = 0, kOver = 1;
}
namespace scripts {
// The scripts stand before what follows them (an empty base, {}^{238}U).
inline constexpr std::uint16_t kAfterBase = 0, kBeforeNext = 1;
}  // namespace scripts
namespace dirac {
inline constexpr std::uint16_t kBra = 1, kKet = 2, kBraKet = 3;
}
namespace vector {
// The arrow's heads (bits 0-1), under the slot (4), a harpoon (8).
inline constexpr std::uint16_t kLeft = 1, kRight = 2, kBoth = 3, kHeads = 3, kUnder = 4, kHarpoon = 8;
}  // namespace vector
namespace strike {
// 1 horizontal, 2 up, 4 down; up and down together a cross.
inline constexpr std::uint16_t kHorizontal = 1, kUp = 2, kDown = 4, kCross = 6, kAll = 7;
}  // namespace strike
namespace box {
// The sides drawn: 1 the round corners (which LaTeX does not draw), 2 left,
// 4 right, 8 top, 16 bottom.
inline constexpr std::uint16_t kRound = 0x01, kLeft = 0x02, kRight = 0x04, kTop = 0x08, kBottom = 0x10, kAll = 0x1E;
}  // namespace box
namespace long_division {
inline constexpr std::uint16_t kDividend = 0, kWithQuotient = 1;
}

// ---- The node kinds' templates ---------------------------------------------

// The template of a big operator with its operand.
constexpr Selector big_operator_selector(BigOperatorKind k) {
    return Selector{static_cast<std::uint8_t>(byte(Selector::Sum) + kind_number(k))};
}
// The variation bits of an integral's signs: one to three, and the contour.
constexpr std::uint8_t integral_signs(IntegralKind k) {
    constexpr std::uint8_t kSigns[] = {1, 2, 3, 1 | integral::kContour, 2 | integral::kContour, 3 | integral::kContour};
    return kSigns[kind_number(k) < integral_kind_count ? kind_number(k) : 0];
}
// The strike-through template's variation of each kind.
constexpr std::uint8_t strike_variation(CancelKind k) {
    constexpr std::uint8_t kVariations[] = {strike::kHorizontal, strike::kUp, strike::kDown, strike::kCross};
    return kVariations[kind_number(k) < 4 ? kind_number(k) : 0];
}
// The vector template's heads of an arrow direction (0 left, 1 right, 2
// both), under its slot or over it.
constexpr std::uint8_t vector_variation(std::uint8_t direction, bool under) {
    return static_cast<std::uint8_t>((direction < 3 ? direction + 1 : vector::kBoth) | (under ? vector::kUnder : 0));
}

// Who uses a form: the writer writes it for its LaTeX (and the reader reads
// it back), or only the reader reads it (MathType writes it).
enum class Use : std::uint8_t { Both, ReadOnly };

// One form of a template: its variation, the number of slots of its object
// list (LINE or PILE records) and a LaTeX source it stands for.
struct TemplateForm {
    std::uint16_t variation;
    std::uint8_t slots;
    std::string_view latex;
    Use use = Use::Both;
};

// One template: its selector, what it draws, and its forms.
struct TemplateDecl {
    Selector selector;
    std::string_view name;
    std::span<const TemplateForm> forms;
};

// Every template the codec knows, in selector order.
std::span<const TemplateDecl> declared_templates();

}  // namespace dorvel::math::templates
