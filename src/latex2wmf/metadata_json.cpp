// The metrics document of a formula picture, written by hand: its layout
// (two-space indentation, member order, number forms) is fixed, and it is
// small enough that a general JSON writer would only add a dependency.
#include <cmath>
#include <cstdio>

#include "dorvel/latex2wmf/formula.hpp"
#include "number_format.hpp"

namespace dorvel::wmf {
namespace {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string number_or_null(double v) { return std::isfinite(v) ? format_json_number(v) : "null"; }

class ObjectWriter {
public:
    ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_ += "{\n"; }
    void member(std::string_view key, const std::string& value) {
        if (count_++ > 0) out_ += ",\n";
        out_.append(static_cast<std::size_t>(2 * (depth_ + 1)), ' ');
        out_ += json_string(key);
        out_ += ": ";
        out_ += value;
    }
    void close() {
        out_ += "\n";
        out_.append(static_cast<std::size_t>(2 * depth_), ' ');
        out_ += "}";
    }

private:
    std::string& out_;
    int depth_;
    int count_ = 0;
};

}  // namespace

std::string formula_metadata_json(const FormulaSvg& picture, const FormulaRenderOptions& options,
                                  const FormulaFonts& fonts) {
    const bool typeset = options.renderer == FormulaRenderer::TypesettingEngine;
    const double w = picture.width_pt, h = picture.height_pt, b = picture.baseline_from_bottom_pt;

    std::string bounds;
    ObjectWriter bw(bounds, 1);
    bw.member("width_pt", number_or_null(w));
    bw.member("height_pt", number_or_null(h));
    bw.close();

    std::string mathtype;
    ObjectWriter mw(mathtype, 1);
    mw.member("width_raw", std::to_string(raw_length(w)));
    mw.member("height_raw", std::to_string(raw_length(h)));
    mw.member("baseline_from_bottom_raw", std::to_string(raw_length(b)));
    mw.member("width_pt", number_or_null(w));
    mw.member("height_pt", number_or_null(h));
    mw.member("baseline_from_bottom_pt", number_or_null(b));
    mw.member("horiz_pos_type", "0");
    mw.member("horiz_pos", "0");
    mw.close();

    std::string renderer;
    ObjectWriter rw(renderer, 1);
    rw.member("svg_backend", json_string(typeset ? "typeset" : "texlayout"));
    rw.member("math_font", json_string(typeset ? fonts.math_font : std::string_view("KaTeX")));
    rw.member("math_style", json_string(options.math_style == MathStyle::Inline ? "inline" : "display"));
    rw.member("baseline_source", json_string(picture.baseline_source));
    rw.member("font_size_pt", number_or_null(options.font_size_pt));
    rw.member("wmf_geometry", json_string("flattened-svg-paths"));
    if (typeset) rw.member("calligraphic_font", json_string(fonts.calligraphic_font));
    rw.close();

    std::string out;
    ObjectWriter top(out, 0);
    top.member("bounds", bounds);
    top.member("mathtype", mathtype);
    top.member("renderer", renderer);
    top.close();
    return out;
}

}  // namespace dorvel::wmf
