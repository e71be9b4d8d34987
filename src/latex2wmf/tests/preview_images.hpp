// Previews as pictures for tests: a metafile drawn by libwmf's wmf2svg and
// rsvg-convert into a PNG, read back into grey levels (dorvel/testing/png.hpp),
// and compared with a reference image within a tolerance.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/latex2wmf/wmf.hpp"
#include "dorvel/testing/files.hpp"
#include "dorvel/testing/png.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::wmf::testing {

using ::dorvel::testing::decode_png;
using ::dorvel::testing::GreyImage;

// The metafile drawn as a PNG at `zoom` times its size in points, or the
// reason it could not be.
inline std::optional<std::string> render_preview_png(const Bytes& wmf, double zoom, std::string& why) {
    ::dorvel::testing::TempDir dir("dorvel-preview-");
    dir.write("preview.wmf", std::string(wmf.begin(), wmf.end()));
    const std::string svg = (dir / "preview.svg").native(), png = (dir / "preview.png").native();
    const std::string wmf2svg = "wmf2svg -o '" + svg + "' '" + (dir / "preview.wmf").native() + "' 2>/dev/null";
    if (std::system(wmf2svg.c_str()) != 0) {
        why = "wmf2svg failed";
        return std::nullopt;
    }
    const std::string rsvg = "rsvg-convert -b white -z " + std::to_string(zoom) + " -o '" + png + "' '" + svg + "'";
    if (std::system(rsvg.c_str()) != 0) {
        why = "rsvg-convert failed";
        return std::nullopt;
    }
    return ::dorvel::testing::read_file(png);
}

// Share of pixels whose grey levels differ by more than a quarter of the
// range; 1 when the sizes differ.
inline double differing_share(const GreyImage& a, const GreyImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 64) ++differ;
    return double(differ) / double(a.pixels.size());
}

}  // namespace dorvel::wmf::testing
