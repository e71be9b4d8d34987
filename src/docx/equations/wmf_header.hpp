// The 22-byte header of a placeable Windows Metafile, as the embedding and
// the artifact check read it (little-endian).
#pragma once

#include <cstdint>
#include <span>

#include "dorvel/error.hpp"

namespace dorvel::docx::equations {

inline constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
inline constexpr std::size_t kPlaceableHeaderSize = 22;

inline std::uint16_t le_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::int16_t le_i16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int16_t>(le_u16(b, at));
}

struct PlaceableHeader {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint16_t units_per_inch = 0;

    double width_pt() const { return 72.0 * (static_cast<double>(right) - left) / units_per_inch; }
    double height_pt() const { return 72.0 * (static_cast<double>(bottom) - top) / units_per_inch; }
};

// Errors: "Invalid placeable WMF preview" (short or another key), "WMF
// preview has zero resolution", "WMF preview has empty dimensions".
inline Result<PlaceableHeader> read_placeable_header(std::span<const std::uint8_t> wmf) {
    if (wmf.size() < kPlaceableHeaderSize || le_u32(wmf, 0) != kPlaceableKey)
        return Error("Invalid placeable WMF preview");
    PlaceableHeader h{le_i16(wmf, 6), le_i16(wmf, 8), le_i16(wmf, 10), le_i16(wmf, 12), le_u16(wmf, 14)};
    if (h.units_per_inch == 0) return Error("WMF preview has zero resolution");
    if (!(h.width_pt() > 0) || !(h.height_pt() > 0)) return Error("WMF preview has empty dimensions");
    return h;
}

}  // namespace dorvel::docx::equations
