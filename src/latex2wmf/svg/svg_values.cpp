/*
 * Parses the text of SVG attributes into colours, lengths, paints, opacities and transforms. The
 * parsers walk the text with a TextScanner or by slicing views, and give nullopt for bad syntax so
 * that callers can tell it from a valid value. They build on each other: parse_url_reference uses
 * parse_paint, which uses parse_color, and both length parsers share scan_length. A Length keeps
 * its unit until resolve_length is given the viewport, font size and axis.
 */
#include "svg_values.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "../text_scan.hpp"

namespace dorvel::wmf::svg {
namespace {

struct NamedColor {
    std::string_view name;
    Rgb rgb;
};
constexpr NamedColor kNamedColors[] = {
#include "color_names.inc"
#include "dorvel/platform/ascii.hpp"
};

// Returns -1 for a character that is not a hex digit, which parse_hex uses as its validity test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = platform::ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Clamping has to come before the cast, because converting a double outside the byte range to an
// integer type is undefined.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Takes the digits without the '#'. Every character is checked first, so nib never returns -1
// below. Lengths other than 3, 4, 6 and 8 are refused.
std::optional<Color> parse_hex(std::string_view h) {
    for (char c : h)
        if (hex_value(c) < 0) return std::nullopt;
    auto nib = [&](std::size_t i) { return hex_value(h[i]); };
    Color out;
    if (h.size() == 3 || h.size() == 4) {
        // Multiplying by 17 repeats the digit: 'a' is 10, and 10 * 17 = 170 = 0xaa, so #abc equals
        // #aabbcc.
        out.rgb = {static_cast<std::uint8_t>(nib(0) * 17), static_cast<std::uint8_t>(nib(1) * 17),
                   static_cast<std::uint8_t>(nib(2) * 17)};
        if (h.size() == 4) out.alpha = static_cast<float>(nib(3) * 17) / 255.0f;
        return out;
    }
    if (h.size() == 6 || h.size() == 8) {
        out.rgb = {static_cast<std::uint8_t>(nib(0) * 16 + nib(1)), static_cast<std::uint8_t>(nib(2) * 16 + nib(3)),
                   static_cast<std::uint8_t>(nib(4) * 16 + nib(5))};
        if (h.size() == 8) out.alpha = static_cast<float>(nib(6) * 16 + nib(7)) / 255.0f;
        return out;
    }
    return std::nullopt;
}

// The arguments of rgb()/hsl(): numbers with optional percent signs, separated
// by commas or spaces, an optional "/ alpha".
struct FunctionArgs {
    double value[4] = {0, 0, 0, 1};
    bool percent[4] = {false, false, false, false};
    int count = 0;
};

// Reads three or four numbers and records which carried a percent sign, leaving their meaning to
// the caller. For "120deg 100% 50% / 0.5" it yields 120, 100, 50 and 0.5 with the middle two
// marked as percentages.
std::optional<FunctionArgs> parse_function_args(std::string_view inner) {
    FunctionArgs args;
    TextScanner s(inner);
    for (;;) {
        s.skip_spaces();
        if (s.at_end()) break;
        // The slash is accepted only between the third and fourth values; anywhere else it reaches
        // number() and fails there.
        if (args.count == 3 && s.consume('/')) s.skip_spaces();
        // Must stay ahead of the store below, since the arrays hold four entries and a fifth
        // argument would write past them.
        if (args.count == 4) return std::nullopt;
        auto v = s.number();
        if (!v) return std::nullopt;
        args.value[args.count] = *v;
        args.percent[args.count] = s.consume('%');
        if (args.count == 0) s.consume_word("deg");  // an hsl() hue may carry its unit
        ++args.count;
        s.skip_spaces();
        s.consume(',');
    }
    if (args.count != 3 && args.count != 4) return std::nullopt;
    return args;
}

// An alpha that was not given means opaque. A percentage is scaled first, so 50% and 0.5 agree,
// and the result is held to 0..1.
float alpha_of(const FunctionArgs& a) {
    if (a.count < 4) return 1.0f;
    const double v = a.percent[3] ? a.value[3] / 100.0 : a.value[3];
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// Takes the hue in degrees and the other two as fractions. t1 and t2 are the lowest and highest
// channel levels, and hue picks a level between them from the position on the colour circle. For
// 120, 1, 0.5 they are 0 and 1, which gives pure green.
Rgb hsl_to_rgb(double h, double s, double l) {
    // fmod keeps the sign of its first argument, so 360 is added and the remainder taken again:
    // -120 becomes 240. The final division maps the circle to 0..1.
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 360.0;
    s = std::clamp(s, 0.0, 1.0);
    l = std::clamp(l, 0.0, 1.0);
    const double t2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
    const double t1 = l * 2 - t2;
    auto hue = [&](double t) {
        // The red and blue lookups are shifted by a third of a circle and can leave 0..1 by less
        // than one turn, so a single correction is enough.
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t * 6 < 1) return t1 + (t2 - t1) * t * 6;
        if (t * 2 < 1) return t2;
        if (t * 3 < 2) return t1 + (t2 - t1) * (2.0 / 3.0 - t) * 6;
        return t1;
    };
    return {to_byte(hue(h + 1.0 / 3.0) * 255), to_byte(hue(h) * 255), to_byte(hue(h - 1.0 / 3.0) * 255)};
}

}  // namespace

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && TextScanner::is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && TextScanner::is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Converts to px at 96 per inch, so 12pt becomes 16. A bare number already counts as px, em and ex
// scale with the font size, and only percentages look at the axis.
double resolve_length(const Length& length, const LengthContext& ctx, Axis axis) {
    const double v = length.value;
    switch (length.unit) {
        case Unit::None:
        case Unit::Px: return v;
        case Unit::Pt: return v * 4.0 / 3.0;
        case Unit::Pc: return v * 16.0;
        case Unit::Mm: return v * 96.0 / 25.4;
        case Unit::Cm: return v * 96.0 / 2.54;
        case Unit::In: return v * 96.0;
        case Unit::Em: return v * ctx.font_size;
        case Unit::Ex: return v * ctx.font_size / 2;
        case Unit::Percent:
            switch (axis) {
                case Axis::X: return v / 100.0 * ctx.viewport_width;
                case Axis::Y: return v / 100.0 * ctx.viewport_height;
                case Axis::Diagonal: {
                    const double w = ctx.viewport_width, h = ctx.viewport_height;
                    // Dividing by 2 inside the root makes a square viewport give its own side: for
                    // 100 by 100 the result is 100, not 141.4.
                    return v / 100.0 * std::sqrt((w * w + h * h) / 2);
                }
            }
    }
    return v;
}

// Tries the forms in order: '#' digits, then a function if there is a parenthesis, then a keyword.
// Function names and keywords match in any case.
std::optional<Color> parse_color(std::string_view text) {
    text = trim_ascii(text);
    if (text.empty()) return std::nullopt;
    if (text.front() == '#') return parse_hex(text.substr(1));
    const auto paren = text.find('(');
    if (paren != std::string_view::npos) {
        if (text.back() != ')') return std::nullopt;
        const std::string_view fn = trim_ascii(text.substr(0, paren));
        // The last character is known to be ')', so the count cannot wrap below zero. For
        // "rgb(1,2,3)" paren is 3 and the size 10, which leaves the five characters "1,2,3".
        auto args = parse_function_args(text.substr(paren + 1, text.size() - paren - 2));
        if (!args) return std::nullopt;
        Color out;
        if (platform::equal_ignoring_ascii_case(fn, "rgb") || platform::equal_ignoring_ascii_case(fn, "rgba")) {
            std::uint8_t c[3];
            // Percentages and plain numbers are told apart per channel, so they may be mixed: 20%
            // becomes 51, and a plain 300 is clamped to 255.
            for (int i = 0; i < 3; ++i) c[i] = to_byte(args->percent[i] ? args->value[i] * 2.55 : args->value[i]);
            out.rgb = {c[0], c[1], c[2]};
        } else if (platform::equal_ignoring_ascii_case(fn, "hsl") || platform::equal_ignoring_ascii_case(fn, "hsla")) {
            // Saturation and lightness are divided by 100 whether or not a percent sign was
            // written.
            out.rgb = hsl_to_rgb(args->value[0], args->value[1] / 100.0, args->value[2] / 100.0);
        } else {
            return std::nullopt;
        }
        out.alpha = alpha_of(*args);
        return out;
    }
    // Handled apart from the table, whose entries hold no alpha and are returned as opaque.
    if (platform::equal_ignoring_ascii_case(text, "transparent")) return Color{{0, 0, 0}, 0.0f};
    const std::string key = platform::ascii_lower(text);
    // The binary search needs the table sorted by name in byte order with lower-case names; an
    // entry out of place may not be found.
    auto it = std::lower_bound(std::begin(kNamedColors), std::end(kNamedColors), key,
                               [](const NamedColor& a, const std::string& b) { return a.name < b; });
    if (it == std::end(kNamedColors) || it->name != key) return std::nullopt;
    return Color{it->rgb, 1.0f};
}

namespace {

// Reads one length and leaves the scanner just after it, so it serves both single values and
// lists. An unknown unit is not an error here: the number comes back without a unit and the
// letters stay unread for the caller to reject.
std::optional<Length> scan_length(TextScanner& s) {
    auto v = s.number();
    if (!v) return std::nullopt;
    Length out{*v, Unit::None};
    if (s.consume('%')) out.unit = Unit::Percent;
    else if (s.consume_word("px")) out.unit = Unit::Px;
    else if (s.consume_word("pt")) out.unit = Unit::Pt;
    else if (s.consume_word("pc")) out.unit = Unit::Pc;
    else if (s.consume_word("mm")) out.unit = Unit::Mm;
    else if (s.consume_word("cm")) out.unit = Unit::Cm;
    else if (s.consume_word("in")) out.unit = Unit::In;
    else if (s.consume_word("em")) out.unit = Unit::Em;
    else if (s.consume_word("ex")) out.unit = Unit::Ex;
    return out;
}

}  // namespace

std::optional<Length> parse_length(std::string_view text) {
    TextScanner s(trim_ascii(text));
    auto out = scan_length(s);
    // Requiring the end of the text is what refuses "12foo", where scan_length stops after 12.
    if (!out || !s.at_end()) return std::nullopt;
    return out;
}

// One bad item fails the whole list, while blank text gives an empty list and not nullopt.
std::optional<std::vector<Length>> parse_length_list(std::string_view text) {
    TextScanner s(text);
    std::vector<Length> out;
    s.skip_spaces();
    while (!s.at_end()) {
        auto l = scan_length(s);
        if (!l) return std::nullopt;
        out.push_back(*l);
        s.skip_separators();
    }
    return out;
}

// Follows the same rules as parse_length_list but without units, so a trailing "px" is a syntax
// error.
std::optional<std::vector<double>> parse_number_list(std::string_view text) {
    TextScanner s(text);
    std::vector<double> out;
    s.skip_spaces();
    while (!s.at_end()) {
        auto v = s.number();
        if (!v) return std::nullopt;
        out.push_back(*v);
        s.skip_separators();
    }
    return out;
}

// Values outside the range are clamped and not refused: "1.5" gives 1 and "50%" gives 0.5. Text
// left after the number or percent sign is an error.
std::optional<float> parse_opacity(std::string_view text) {
    TextScanner s(trim_ascii(text));
    auto v = s.number();
    if (!v) return std::nullopt;
    double value = *v;
    if (s.consume('%')) value /= 100.0;
    if (!s.at_end()) return std::nullopt;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// Reads name(args) items until the text ends and folds each into out. Any error discards the
// transforms already read, and blank text gives a default Transform.
std::optional<Transform> parse_transform(std::string_view text) {
    TextScanner s(text);
    Transform out;
    for (;;) {
        s.skip_separators();
        if (s.at_end()) break;
        static constexpr std::string_view kNames[] = {"matrix", "translate", "scale", "rotate", "skewX", "skewY"};
        int which = -1;
        for (int i = 0; i < 6; ++i) {
            // No name is a prefix of another, so the order of the table does not affect the match.
            // The index found selects the case below, so the two must be kept in step.
            if (s.rest().starts_with(kNames[i])) {
                which = i;
                s.advance(kNames[i].size());
                break;
            }
        }
        if (which < 0) return std::nullopt;
        s.skip_spaces();
        if (!s.consume('(')) return std::nullopt;
        double a[6];
        int n = 0;
        for (;;) {
            s.skip_separators();
            if (s.consume(')')) break;
            // Checked before the store because a holds six numbers; the exact count each function
            // needs is checked in its own case.
            if (n == 6) return std::nullopt;
            auto v = s.number();
            if (!v) return std::nullopt;
            a[n++] = *v;
        }
        Transform t;
        const double deg = std::numbers::pi / 180.0;
        switch (which) {
            case 0:
                if (n != 6) return std::nullopt;
                t = {a[0], a[1], a[2], a[3], a[4], a[5]};
                break;
            case 1:
                if (n != 1 && n != 2) return std::nullopt;
                t = Transform::translate(a[0], n == 2 ? a[1] : 0);
                break;
            case 2:
                if (n != 1 && n != 2) return std::nullopt;
                // A single factor scales both directions, unlike translate, where a missing second
                // value means 0.
                t = Transform::scale(a[0], n == 2 ? a[1] : a[0]);
                break;
            case 3: {
                if (n != 1 && n != 3) return std::nullopt;
                const double c = std::cos(a[0] * deg), sn = std::sin(a[0] * deg);
                t = {c, sn, -sn, c, 0, 0};
                if (n == 3)
                    t = Transform::translate(a[1], a[2]).then_inner(t).then_inner(Transform::translate(-a[1], -a[2]));
                break;
            }
            case 4:
                if (n != 1) return std::nullopt;
                // The angle is in degrees, so skewX(45) puts 1 in the third place and x grows by
                // y.
                t = {1, 0, std::tan(a[0] * deg), 1, 0, 0};
                break;
            case 5:
                if (n != 1) return std::nullopt;
                t = {1, std::tan(a[0] * deg), 0, 1, 0, 0};
                break;
        }
        // Later items go inside earlier ones, as SVG nests them: "translate(10 0) scale(2)" takes
        // x=1 to 2 and then to 12.
        out = out.then_inner(t);
    }
    return out;
}

std::optional<PaintSpec> parse_paint(std::string_view text) {
    text = trim_ascii(text);
    PaintSpec out;
    // The context keywords are treated just like "none": the default kind is returned, which is a
    // successful parse and not nullopt.
    if (text == "none" || text == "context-fill" || text == "context-stroke") return out;
    if (platform::equal_ignoring_ascii_case(text, "currentColor")) {
        out.kind = PaintSpec::Kind::CurrentColor;
        return out;
    }
    if (text.starts_with("url(")) {
        const auto close = text.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view ref = trim_ascii(text.substr(4, close - 4));
        // The size test keeps a lone quote from serving as both the opening and closing one.
        if (ref.size() >= 2 && (ref.front() == '\'' || ref.front() == '"') && ref.back() == ref.front())
            ref = ref.substr(1, ref.size() - 2);
        if (!ref.starts_with('#')) return std::nullopt;
        out.kind = PaintSpec::Kind::Url;
        out.url_id = std::string(ref.substr(1));
        const std::string_view rest = trim_ascii(text.substr(close + 1));
        if (!rest.empty()) {
            auto fallback = parse_paint(rest);
            // The recursion goes one level deep in effect, because a fallback that is itself a url
            // is refused. An unreadable fallback fails the whole paint.
            if (!fallback || fallback->kind == PaintSpec::Kind::Url) return std::nullopt;
            // Tells "url(#a) none" from "url(#a)": both leave fallback at None, but only the first
            // sets this flag.
            out.has_fallback = true;
            out.fallback = fallback->kind;
            out.fallback_color = fallback->color;
        }
        return out;
    }
    auto color = parse_color(text);
    if (!color) return std::nullopt;
    out.kind = PaintSpec::Kind::Color;
    out.color = *color;
    return out;
}

// Drops any fallback, yet the fallback must still parse, since parse_paint rejects the value
// otherwise.
std::optional<std::string> parse_url_reference(std::string_view text) {
    auto paint = parse_paint(text);
    if (!paint || paint->kind != PaintSpec::Kind::Url) return std::nullopt;
    return paint->url_id;
}

// A lone "#" is refused because it names no id. The result points into the href passed in and must
// not outlive it.
std::optional<std::string_view> href_fragment(std::string_view href) {
    href = trim_ascii(href);
    if (href.size() < 2 || href.front() != '#') return std::nullopt;
    return href.substr(1);
}

}  // namespace dorvel::wmf::svg
