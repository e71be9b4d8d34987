// A synthetic formula picture shaped like a typesetting engine's output:
// glyph outlines defined once as symbols of quadratic and cubic curves,
// placed by use elements in scaled text groups, a fraction rule and a
// stroked radical sign; about 20 KB of SVG.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace dorvel::wmf::bench {

inline std::string fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// One closed glyph contour: a wobbly ring of `n` curves around (cx, cy).
inline std::string glyph_contour(double cx, double cy, double r, int n, int seed, bool cubic) {
    std::string d;
    auto at = [&](double t, double scale) {
        const double wobble = 1 + 0.15 * std::sin(3 * t + seed);
        return std::pair{cx + scale * r * wobble * std::cos(t), cy + scale * r * wobble * std::sin(t)};
    };
    auto [x0, y0] = at(0, 1);
    d += "M " + fixed(x0) + " " + fixed(y0) + " ";
    for (int i = 1; i <= n; ++i) {
        const double t0 = 2 * M_PI * (i - 1) / n, t1 = 2 * M_PI * i / n;
        auto [x, y] = at(t1, 1);
        if (cubic) {
            auto [ax, ay] = at(t0 + (t1 - t0) / 3, 1.05);
            auto [bx, by] = at(t0 + 2 * (t1 - t0) / 3, 1.05);
            d += "C " + fixed(ax) + " " + fixed(ay) + " " + fixed(bx) + " " + fixed(by) + " " + fixed(x) + " " +
                 fixed(y) + " ";
        } else {
            auto [cx1, cy1] = at((t0 + t1) / 2, 1.08);
            d += "Q " + fixed(cx1) + " " + fixed(cy1) + " " + fixed(x) + " " + fixed(y) + " ";
        }
    }
    return d + "Z ";
}

inline std::string typical_formula_svg() {
    std::string defs = "<defs id=\"glyph\">";
    constexpr int kGlyphs = 16;
    for (int g = 0; g < kGlyphs; ++g) {
        // An outer contour and a counter, as in "o", "a" or "e".
        const std::string d = glyph_contour(3.0, -3.5, 3.0, 9 + g % 5, g, g % 2 == 0) +
                              glyph_contour(3.0, -3.5, 1.4, 6 + g % 3, g + 7, g % 3 == 0);
        defs += "<symbol id=\"g" + std::to_string(g) + "\" overflow=\"visible\"><path d=\"" + d + "\"/></symbol>";
    }
    defs += "</defs>";

    std::string body;
    double x = 2;
    for (int i = 0; i < 56; ++i) {
        const int g = (i * 7) % kGlyphs;
        const double y = (i % 3 == 0) ? 10 : (i % 3 == 1 ? 6 : 13);
        const double size = (i % 5 == 0) ? 0.7 : 1.0;
        body += "<g transform=\"translate(" + fixed(x) + " " + fixed(y) +
                ")\"><g class=\"typst-text\" transform=\"scale(" + fixed(size) + ", " + fixed(-size) +
                ")\"><use xlink:href=\"#g" + std::to_string(g) +
                "\" x=\"0\" fill=\"#000000\" fill-rule=\"nonzero\"/></g></g>";
        x += 6.5 * size;
    }
    body +=
        "<g transform=\"translate(2 8)\"><path class=\"typst-shape\" fill=\"#000000\" fill-rule=\"nonzero\" "
        "d=\"M 0 0 L 0 0.48 L 120 0.48 L 120 0 Z \"/></g>";
    body +=
        "<g transform=\"translate(1 2)\"><path fill=\"none\" stroke=\"#000000\" stroke-width=\"0.6\" "
        "stroke-linecap=\"butt\" stroke-linejoin=\"miter\" stroke-miterlimit=\"4\" "
        "d=\"M 0 6 L 1.5 5 L 3.5 11 L 6 0 L 240 0\"/></g>";

    const std::string w = "380", h = "16";
    return "<svg class=\"typst-doc\" viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w + "pt\" height=\"" + h +
           "pt\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + body + defs +
           "</svg>";
}

}  // namespace dorvel::wmf::bench
