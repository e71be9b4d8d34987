// Text that a layout engine wrote as characters (MathJax writes those its
// own fonts lack, such as "é" in \text{é} or Chinese, as <text>) drawn as
// glyph outlines from real font files, so that the picture is made of paths
// alone. FreeType reads the glyphs; fontconfig finds a font for characters
// that the given fonts lack.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/error.hpp"

namespace dorvel::wmf {

// A glyph's advance and ink above and below the baseline, in em.
struct TextGlyphMetrics {
    double advance = 0;
    double ascent = 0;
    double descent = 0;
};

class TextOutliner {
public:
    // `fonts` are tried in order for each character; when none has it,
    // fontconfig is asked for an installed font that does (serif Chinese
    // fonts first).
    explicit TextOutliner(std::vector<std::filesystem::path> fonts);
    ~TextOutliner();
    TextOutliner(const TextOutliner&) = delete;
    TextOutliner& operator=(const TextOutliner&) = delete;

    // The glyph of `c`; none when no font has it.
    std::optional<TextGlyphMetrics> measure(char32_t c);

    // The outline of a run of text as SVG path data: the run starts at
    // (x, y) on its baseline, y grows downwards, `size` is the font size in
    // the same units. Bold is made by emboldening, italic by slanting. Fails
    // naming the first character that no font has.
    Result<std::string> outline(std::u32string_view text, double size, double x, double y, bool bold, bool italic);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The metrics of the characters outside ASCII in `latex` as a JSON object
// keyed by code point, {"233":[0.444,0.683,0.011]}, for the layout engine to
// leave them their room; characters no font has are left out.
std::string text_metrics_json(std::string_view latex, TextOutliner& outliner);

// Rewrites every <text> element of an SVG that MathJax wrote (one run of
// characters with its font-size, font-weight, font-style and transform,
// starting at its x and y) into a <path> with the same transform and paint.
// The rest of the text is kept byte for byte.
Result<std::string> outline_svg_text(std::string_view svg, TextOutliner& outliner);

}  // namespace dorvel::wmf
