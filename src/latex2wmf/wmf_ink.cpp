// Reading back the metafiles of write_wmf: the placeable bounding box and
// the extent of the drawn points, for the edge-clearance check.
#include <algorithm>
#include <limits>
#include <string>

#include "dorvel/latex2wmf/wmf.hpp"

namespace dorvel::wmf {
namespace {

class WmfCursor {
public:
    explicit WmfCursor(std::span<const std::uint8_t> data) : d_(data) {}
    std::size_t size() const { return d_.size(); }

    Result<std::uint32_t> u32(std::size_t at) const {
        if (at > d_.size() || d_.size() - at < 4)
            return Error("WMF u32 offset " + std::to_string(at) + " is outside the artifact");
        return static_cast<std::uint32_t>(d_[at] | (d_[at + 1] << 8) | (d_[at + 2] << 16)) |
               (static_cast<std::uint32_t>(d_[at + 3]) << 24);
    }
    Result<std::uint16_t> u16(std::size_t at) const {
        if (at > d_.size() || d_.size() - at < 2)
            return Error("WMF u16 offset " + std::to_string(at) + " is outside the artifact");
        return static_cast<std::uint16_t>(d_[at] | (d_[at + 1] << 8));
    }
    Result<std::int16_t> i16(std::size_t at) const {
        if (at > d_.size() || d_.size() - at < 2)
            return Error("WMF i16 offset " + std::to_string(at) + " is outside the artifact");
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(d_[at] | (d_[at + 1] << 8)));
    }

private:
    std::span<const std::uint8_t> d_;
};

// a + b, or nothing when the sum leaves size_t.
bool add(std::size_t a, std::size_t b, std::size_t& out) {
    if (b > std::numeric_limits<std::size_t>::max() - a) return false;
    out = a + b;
    return true;
}

}  // namespace

Result<WmfBounds> wmf_placeable_bounds(std::span<const std::uint8_t> wmf) {
    WmfCursor in(wmf);
    DORVEL_TRY(left, in.i16(6));
    DORVEL_TRY(top, in.i16(8));
    DORVEL_TRY(right, in.i16(10));
    DORVEL_TRY(bottom, in.i16(12));
    return WmfBounds{left, top, right, bottom};
}

Result<std::optional<WmfInkExtent>> wmf_ink_extent(std::span<const std::uint8_t> wmf) {
    WmfCursor in(wmf);
    if (wmf.size() < 46) return Error("generated WMF is missing its EOF record");
    std::optional<WmfInkExtent> extent;
    std::size_t p = 40;  // after the placeable and the standard header
    for (;;) {
        DORVEL_TRY(size, in.u32(p));
        std::size_t p4 = 0;
        if (!add(p, 4, p4)) return Error("generated WMF record end overflows");
        DORVEL_TRY(function, in.u16(p4));
        std::size_t end = 0;
        if (!add(p, static_cast<std::size_t>(size) * 2, end)) return Error("generated WMF record end overflows");
        if (size < 3 || end > wmf.size()) return Error("generated WMF contains an invalid record length");
        if (function == kWmfEof) break;
        if (function == kWmfPolyPolygon) {
            std::size_t count_at = 0;
            if (!add(p, 6, count_at)) return Error("WMF polygon count offset overflows");
            DORVEL_TRY(polygons, in.u16(count_at));
            std::size_t points = 0;
            for (std::size_t k = 0; k < polygons; ++k) {
                DORVEL_TRY(n, in.u16(p + 8 + 2 * k));
                if (!add(points, n, points)) return Error("WMF point count overflows");
            }
            std::size_t first = 0;
            if (!add(p + 8, 2 * static_cast<std::size_t>(polygons), first))
                return Error("WMF polygon points offset overflows");
            if (points > (std::numeric_limits<std::size_t>::max() - first) / 4)
                return Error("WMF point coordinates overflow");
            if (first + 4 * points > end) return Error("generated WMF polygon coordinates exceed their record");
            for (std::size_t k = 0; k < points; ++k) {
                std::size_t at = 0;
                if (!add(first, 4 * k, at)) return Error("WMF point offset overflows");
                DORVEL_TRY(x, in.i16(at));
                DORVEL_TRY(y, in.i16(at + 2));
                if (!extent) {
                    extent = WmfInkExtent{x, y, x, y};
                } else {
                    extent->min_x = std::min(extent->min_x, x);
                    extent->min_y = std::min(extent->min_y, y);
                    extent->max_x = std::max(extent->max_x, x);
                    extent->max_y = std::max(extent->max_y, y);
                }
            }
        }
        if (wmf.size() - end < 6) return Error("generated WMF is missing its EOF record");
        p = end;
    }
    return extent;
}

}  // namespace dorvel::wmf
