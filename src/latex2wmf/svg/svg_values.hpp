// Parsers for SVG attribute and property values: colours, lengths, paints,
// opacities, transform lists and number lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/latex2wmf/geometry.hpp"
#include "dorvel/latex2wmf/wmf.hpp"

namespace dorvel::wmf::svg {

struct Color {
    Rgb rgb;
    float alpha = 1;
};

enum class Unit { None, Px, Pt, Pc, Mm, Cm, In, Em, Ex, Percent };

struct Length {
    double value = 0;
    Unit unit = Unit::None;
};

// How a percentage resolves: against the viewport's width, height, or its
// normalised diagonal sqrt((w² + h²) / 2).
enum class Axis { X, Y, Diagonal };

struct LengthContext {
    double viewport_width = 100;
    double viewport_height = 100;
    double font_size = 16;
};

double resolve_length(const Length& length, const LengthContext& ctx, Axis axis);

// A colour: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() with numbers or
// percentages, hsl()/hsla(), a CSS keyword, or "transparent".
std::optional<Color> parse_color(std::string_view text);

// A length with an optional unit ("12", "12.5pt", "50%").
std::optional<Length> parse_length(std::string_view text);

// A comma or space separated list of lengths (stroke-dasharray).
std::optional<std::vector<Length>> parse_length_list(std::string_view text);

// A comma or space separated list of numbers (points, viewBox).
std::optional<std::vector<double>> parse_number_list(std::string_view text);

// A number or a percentage, clamped to 0..1.
std::optional<float> parse_opacity(std::string_view text);

// A transform list ("translate(1 2) scale(2)"); none for a syntax error.
std::optional<Transform> parse_transform(std::string_view text);

struct PaintSpec {
    enum class Kind { None, CurrentColor, Color, Url } kind = Kind::None;
    Color color;
    std::string url_id;          // for Url: the fragment without '#'
    Kind fallback = Kind::None;  // for Url: None, CurrentColor or Color
    Color fallback_color;
    bool has_fallback = false;
};

// "none", "currentColor", a colour, or "url(#id) [fallback]".
std::optional<PaintSpec> parse_paint(std::string_view text);

// The id a "url(#id)" value refers to; none for "none" or other values.
std::optional<std::string> parse_url_reference(std::string_view text);

// The fragment of an href ("#id" gives "id"); none for other references.
std::optional<std::string_view> href_fragment(std::string_view href);

std::string_view trim_ascii(std::string_view s);

}  // namespace dorvel::wmf::svg
