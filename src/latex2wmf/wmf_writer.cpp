#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "dorvel/latex2wmf/wmf.hpp"
#include "dorvel/core/number_text.hpp"

namespace dorvel::wmf {
namespace {

void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t word(std::int32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// Scales one viewport coordinate to a logical unit, rounding halves away
// from zero; the rounded value must fit 16 bits (32767.4 gives 32767).
Result<std::uint16_t> scale_coordinate(float value, double factor) {
    const double scaled = static_cast<double>(value) * factor;
    // Within ±40000 the truncation and the remainder are exact, which makes
    // rounding cheap (this runs for every point of the picture).
    if (scaled > -40000.0 && scaled < 40000.0) {
        auto rounded = static_cast<std::int32_t>(scaled);
        const double rest = scaled - rounded;
        if (rest >= 0.5) ++rounded;
        if (rest <= -0.5) --rounded;
        if (rounded >= -32768 && rounded <= 32767) return word(rounded);
    }
    return Error("SVG coordinate " + core::format_plain_decimal(scaled) + " exceeds the WMF range");
}

}  // namespace

void write_wmf_record(Bytes& out, std::uint16_t function, std::span<const std::uint16_t> params) {
    put_u32(out, static_cast<std::uint32_t>(params.size() + 3));
    put_u16(out, function);
    for (std::uint16_t p : params) put_u16(out, p);
}

Result<Bytes> write_wmf(std::span<const WmfShape> shapes, std::int16_t width_twips, std::int16_t height_twips,
                        double sx, double sy) {
    // The pen takes object 0, so at most 65534 brushes keep the count in 16 bits.
    std::vector<Rgb> colors;
    for (const WmfShape& shape : shapes) {
        auto at = std::lower_bound(colors.begin(), colors.end(), shape.color);
        if (at != colors.end() && *at == shape.color) continue;
        if (colors.size() >= 65534) return Error("too many WMF brush colors");
        colors.insert(at, shape.color);
    }

    Bytes records;
    const std::uint16_t w = word(width_twips), h = word(height_twips);
    write_wmf_record(records, kWmfSetMapMode, std::initializer_list<std::uint16_t>{8});  // MM_ANISOTROPIC
    write_wmf_record(records, kWmfSetWindowOrg, std::initializer_list<std::uint16_t>{0, 0});
    write_wmf_record(records, kWmfSetWindowExt, std::initializer_list<std::uint16_t>{h, w});
    write_wmf_record(records, kWmfCreatePenIndirect, std::initializer_list<std::uint16_t>{5, 0, 0, 0, 0});  // PS_NULL
    write_wmf_record(records, kWmfSelectObject, std::initializer_list<std::uint16_t>{0});
    for (const Rgb& c : colors) {
        const std::uint16_t red_green = static_cast<std::uint16_t>(c.red | (c.green << 8));
        write_wmf_record(records, kWmfCreateBrushIndirect,
                         std::initializer_list<std::uint16_t>{0, red_green, c.blue, 0});
    }

    std::vector<std::uint16_t> params;
    for (const WmfShape& shape : shapes) {
        const std::uint16_t mode = shape.fill_rule == FillRule::EvenOdd ? 1 : 2;  // ALTERNATE : WINDING
        write_wmf_record(records, kWmfSetPolyFillMode, std::initializer_list<std::uint16_t>{mode});
        const auto brush = std::lower_bound(colors.begin(), colors.end(), shape.color) - colors.begin() + 1;
        write_wmf_record(records, kWmfSelectObject,
                         std::initializer_list<std::uint16_t>{static_cast<std::uint16_t>(brush)});

        if (shape.contours.size() > 65535) return Error("too many contours in one SVG path");
        params.clear();
        params.push_back(static_cast<std::uint16_t>(shape.contours.size()));
        for (const Polygon& polygon : shape.contours) {
            if (polygon.size() > 65535) return Error("too many vertices in one SVG contour");
            params.push_back(static_cast<std::uint16_t>(polygon.size()));
        }
        for (const Polygon& polygon : shape.contours) {
            for (const Point& p : polygon) {
                DORVEL_TRY(x, scale_coordinate(p.x, sx));
                DORVEL_TRY(y, scale_coordinate(p.y, sy));
                params.push_back(x);
                params.push_back(y);
            }
        }
        write_wmf_record(records, kWmfPolyPolygon, params);
    }
    write_wmf_record(records, kWmfEof, {});

    // Walk the records back: every size must be sane and the sizes must tile
    // the buffer exactly, so a reader never meets a torn record.
    std::uint32_t largest = 0;
    std::size_t at = 0;
    while (at + 4 <= records.size()) {
        const std::uint32_t size = records[at] | (records[at + 1] << 8) | (records[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(records[at + 3]) << 24);
        if (size < 3) return Error("generated an invalid WMF record size");
        largest = std::max(largest, size);
        const std::size_t step = static_cast<std::size_t>(size) * 2;
        if (step > std::numeric_limits<std::size_t>::max() - at) return Error("WMF record offset overflow");
        at += step;
    }
    if (at != records.size()) return Error("generated a misaligned WMF record stream");
    const std::uint64_t file_words = 9 + records.size() / 2;
    if (file_words > std::numeric_limits<std::uint32_t>::max()) return Error("WMF file size overflow");

    Bytes out;
    out.reserve(40 + records.size());
    // Placeable header: key, handle, bounding box, 1440 units per inch, reserved, checksum.
    const std::uint16_t header[10] = {0xCDD7, 0x9AC6, 0, 0, 0, w, h, 1440, 0, 0};
    std::uint16_t checksum = 0;
    for (std::uint16_t v : header) {
        put_u16(out, v);
        checksum ^= v;
    }
    put_u16(out, checksum);
    // Standard header: memory metafile, 9-word header, version 3.0.
    put_u16(out, 1);
    put_u16(out, 9);
    put_u16(out, 0x0300);
    put_u32(out, static_cast<std::uint32_t>(file_words));
    put_u16(out, static_cast<std::uint16_t>(colors.size() + 1));
    put_u32(out, largest);
    put_u16(out, 0);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

}  // namespace dorvel::wmf
