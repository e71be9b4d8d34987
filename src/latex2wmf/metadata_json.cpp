// The metrics document of a formula picture.
#include "dorvel/core/json.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/latex2wmf/formula.hpp"

namespace dorvel::wmf {

// Builds three groups, bounds, mathtype and renderer, and nests them in one object. Width and
// height appear in two of them, taken from the same locals so that they cannot disagree.
std::string formula_metadata_json(const FormulaSvg& picture, const FormulaRenderOptions& options,
                                  const FormulaFonts& fonts) {
    using core::MetadataObject;
    // Decides the backend name, the reported math font and whether a calligraphic font is listed.
    const bool typeset = options.renderer == FormulaRenderer::TypesettingEngine;
    const double w = picture.width_pt, h = picture.height_pt, b = picture.baseline_from_bottom_pt;

    // Measures that are not finite are written as null by the JSON writer.
    MetadataObject bounds;
    bounds.insert("width_pt", w);
    bounds.insert("height_pt", h);

    MetadataObject mathtype;
    mathtype.insert("width_raw", raw_length(w));
    mathtype.insert("height_raw", raw_length(h));
    mathtype.insert("baseline_from_bottom_raw", raw_length(b));
    mathtype.insert("width_pt", w);
    mathtype.insert("height_pt", h);
    mathtype.insert("baseline_from_bottom_pt", b);
    mathtype.insert("horiz_pos_type", 0);
    mathtype.insert("horiz_pos", 0);

    MetadataObject renderer;
    renderer.insert("svg_backend", typeset ? "typeset" : "texlayout");
    // Without the typesetting engine the configured math font is ignored and a fixed name is
    // reported.
    renderer.insert("math_font", typeset ? fonts.math_font : std::string_view("KaTeX"));
    renderer.insert("math_style", options.math_style == MathStyle::Inline ? "inline" : "display");
    renderer.insert("baseline_source", picture.baseline_source);
    renderer.insert("font_size_pt", options.font_size_pt);
    renderer.insert("wmf_geometry", "flattened-svg-paths");
    // The key is left out for the other renderer, so readers must treat it as optional.
    if (typeset) renderer.insert("calligraphic_font", fonts.calligraphic_font);

    MetadataObject document;
    // The groups are moved in, so anything added to them must be inserted before this point.
    document.insert("bounds", std::move(bounds));
    document.insert("mathtype", std::move(mathtype));
    document.insert("renderer", std::move(renderer));
    return core::write_json_pretty(core::MetadataValue(std::move(document)));
}

}  // namespace dorvel::wmf
