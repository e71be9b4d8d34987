// A formula's SVG to a placeable WMF: the subset a metafile of filled
// polygons can show exactly (opaque solid fills and strokes on paths, under
// plain groups); everything else is refused with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/svg_backend.hpp"
#include "dorvel/latex2wmf/svg_document.hpp"
#include "dorvel/latex2wmf/wmf.hpp"

namespace dorvel::wmf {

Result<Bytes> svg_to_wmf(const FormulaSvg& picture);
// The same for a picture whose text is `tree`'s wrapped in `wraps` (see
// SvgTree): the same bytes, without reading the text.
Result<Bytes> svg_to_wmf(const FormulaSvg& picture, const SvgTree& tree, std::span<const SvgCanvasWrap> wraps);

// Appends the filled shapes of a group's paths in document order; strokes
// become filled outlines. Every polygon point is taken from `points_left`.
Status collect_svg_shapes(const SvgGroup& group, std::vector<WmfShape>& out, std::size_t& points_left);

// A length in points as twips: ceil(20x); more than 32000 twips fails, less
// than 2 becomes 1.
Result<std::int16_t> points_to_twips(double points);

}  // namespace dorvel::wmf
