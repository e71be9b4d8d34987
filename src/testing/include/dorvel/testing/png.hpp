// PNG pictures read back for tests (formula previews, browser screenshots):
// 8-bit images as grey levels. Users link zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace dorvel::testing {

struct GreyImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, 0 black, 255 white
};

inline std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

// An 8-bit PNG (grey, grey and alpha, RGB or RGBA, not interlaced), with
// transparent pixels over white.
inline std::optional<GreyImage> decode_png(const std::string& png) {
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    GreyImage img;
    int channels = 0;
    std::string idat;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) return std::nullopt;
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            img.width = be32(data, 0);
            img.height = be32(data, 4);
            const int depth = std::uint8_t(data[8]), color = std::uint8_t(data[9]), interlace = std::uint8_t(data[12]);
            if (depth != 8 || interlace != 0) return std::nullopt;
            channels = color == 0 ? 1 : color == 4 ? 2 : color == 2 ? 3 : color == 6 ? 4 : 0;
            if (!channels) return std::nullopt;
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t(img.width) * channels;
    std::vector<std::uint8_t> raw((stride + 1) * img.height);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        raw_size != raw.size())
        return std::nullopt;
    std::vector<std::uint8_t> prev(stride, 0), row(stride);
    img.pixels.reserve(std::size_t(img.width) * img.height);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= std::size_t(channels) ? row[i - channels] : 0, b = prev[i],
                      c = i >= std::size_t(channels) ? prev[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: break;
            }
            row[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = &row[std::size_t(x) * channels];
            const int grey = channels >= 3 ? (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100 : p[0];
            const int alpha = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
            img.pixels.push_back(static_cast<std::uint8_t>((grey * alpha + 255 * (255 - alpha)) / 255));
        }
        prev = row;
    }
    return img;
}

}  // namespace dorvel::testing
