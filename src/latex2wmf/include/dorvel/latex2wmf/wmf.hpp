// The placeable Windows Metafile of a formula preview: filled polygons in
// twips, one solid brush per colour, a null pen, one POLYPOLYGON per shape.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/geometry.hpp"

namespace dorvel::wmf {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend auto operator<=>(const Rgb&, const Rgb&) = default;
};

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

// One filled area of one colour. Polygons hold at least 3 points in viewport
// units and are implicitly closed.
struct WmfShape {
    std::vector<Polygon> contours;
    FillRule fill_rule = FillRule::NonZero;
    Rgb color;
};

// WMF record functions written or read here.
inline constexpr std::uint16_t kWmfEof = 0x0000;
inline constexpr std::uint16_t kWmfSetMapMode = 0x0103;
inline constexpr std::uint16_t kWmfSetPolyFillMode = 0x0106;
inline constexpr std::uint16_t kWmfSelectObject = 0x012D;
inline constexpr std::uint16_t kWmfSetWindowOrg = 0x020B;
inline constexpr std::uint16_t kWmfSetWindowExt = 0x020C;
inline constexpr std::uint16_t kWmfCreatePenIndirect = 0x02FA;
inline constexpr std::uint16_t kWmfCreateBrushIndirect = 0x02FC;
inline constexpr std::uint16_t kWmfPolyPolygon = 0x0538;

// Writes the shapes on a W × H twip canvas (both at least 1), scaling
// viewport coordinates by sx and sy.
Result<Bytes> write_wmf(std::span<const WmfShape> shapes, std::int16_t width_twips, std::int16_t height_twips,
                        double sx, double sy);

// Appends one record: size in words (parameters + 3), function, parameters.
void write_wmf_record(Bytes& out, std::uint16_t function, std::span<const std::uint16_t> params);

// The box around every POLYPOLYGON point of a WMF from write_wmf, in
// logical units; none when the file draws no point.
struct WmfInkExtent {
    std::int16_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    friend bool operator==(const WmfInkExtent&, const WmfInkExtent&) = default;
};
Result<std::optional<WmfInkExtent>> wmf_ink_extent(std::span<const std::uint8_t> wmf);

// The placeable header's bounding box (left, top, right, bottom).
struct WmfBounds {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
};
Result<WmfBounds> wmf_placeable_bounds(std::span<const std::uint8_t> wmf);

}  // namespace dorvel::wmf
