#include "dorvel/latex2wmf/svg_to_wmf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "dorvel/latex2wmf/contours.hpp"
#include "dorvel/latex2wmf/stroke.hpp"

namespace dorvel::wmf {
namespace {

constexpr double kMaxExtentTwips = 32000;

Error extent_error(double points) {
    char text[400];  // two decimals of any finite double fit
    std::snprintf(text, sizeof text, "%.2f", points);
    return Error("formula extent " + std::string(text) + "pt exceeds the WMF logical-coordinate limit");
}

Status check_paint(const Paint& paint, float opacity) {
    if (opacity != 1.0f) return Error("transparent SVG paint is outside the formula WMF subset");
    if (paint.kind != PaintKind::Color) return Error("SVG gradients and patterns are outside the formula WMF subset");
    return {};
}

Status append_shape(const PathData& segments, const Transform& transform, const std::optional<Polygon>& clip,
                    FillRule rule, Rgb color, std::vector<WmfShape>& out, std::size_t& points_left) {
    DORVEL_TRY(contours, path_to_contours(segments, transform));
    DORVEL_TRY(polygons, flatten_contours(contours, points_left));
    if (clip) polygons = clip_to_convex(std::move(polygons), *clip);
    if (!polygons.empty()) out.push_back(WmfShape{std::move(polygons), rule, color});
    return {};
}

Status collect_path(const SvgPath& path, std::vector<WmfShape>& out, std::size_t& points_left) {
    if (!path.visible) return {};
    if (path.fill) {
        DORVEL_TRY_STATUS(check_paint(path.fill->paint, path.fill->opacity));
        DORVEL_TRY_STATUS(append_shape(path.segments, path.transform, path.clip, path.fill->rule,
                                       path.fill->paint.color, out, points_left));
    }
    if (path.stroke) {
        DORVEL_TRY_STATUS(check_paint(path.stroke->paint, path.stroke->opacity));
        DORVEL_TRY(outline, stroke_outline(path.segments, path.stroke->style, path.transform, points_left));
        if (outline.empty()) return Error("failed to outline an SVG formula stroke");
        DORVEL_TRY_STATUS(append_shape(outline, path.transform, path.clip, FillRule::NonZero, path.stroke->paint.color,
                                       out, points_left));
    }
    return {};
}

}  // namespace

Result<std::int16_t> points_to_twips(double points) {
    const double t = std::ceil(20 * points);
    if (t > kMaxExtentTwips) return extent_error(points);
    const double clamped = std::clamp(t, -32768.0, 32767.0);
    const auto twips = static_cast<std::int16_t>(clamped);
    return twips < 2 ? std::int16_t{1} : twips;
}

Status collect_svg_shapes(const SvgGroup& group, std::vector<WmfShape>& out, std::size_t& points_left) {
    if (group.has_clip_path || group.has_mask || group.has_filter || group.opacity != 1.0f)
        return Error("SVG groups with clipping, masks, filters, or opacity are outside the formula WMF subset");
    for (const SvgNode& node : group.children) {
        if (const auto* child = std::get_if<std::unique_ptr<SvgGroup>>(&node)) {
            DORVEL_TRY_STATUS(collect_svg_shapes(**child, out, points_left));
        } else if (std::holds_alternative<SvgImage>(node)) {
            return Error("SVG images are outside the formula WMF subset");
        } else if (std::holds_alternative<SvgText>(node)) {
            return Error("SVG text must be outlined before WMF conversion");
        } else {
            DORVEL_TRY_STATUS(collect_path(std::get<SvgPath>(node), out, points_left));
        }
    }
    return {};
}

namespace {

Status check_dimensions(const FormulaSvg& picture) {
    const double w = picture.width_pt, h = picture.height_pt;
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0))
        return Error("formula dimensions must be positive finite point values");
    if (std::ceil(20 * w) > kMaxExtentTwips) return extent_error(w);
    if (std::ceil(20 * h) > kMaxExtentTwips) return extent_error(h);
    return {};
}

Result<Bytes> document_to_wmf(const FormulaSvg& picture, Result<SvgDocument> doc) {
    const double w = picture.width_pt, h = picture.height_pt;
    if (!doc) return Error("failed to parse generated SVG: " + doc.error().display());
    std::vector<WmfShape> shapes;
    std::size_t points_left = kMaxFlattenedPoints;
    DORVEL_TRY_STATUS(collect_svg_shapes(doc->root, shapes, points_left));
    if (shapes.empty() && !picture.allow_empty) return Error("generated SVG contains no supported vector paths");
    if (!(doc->width > 0) || !(doc->height > 0)) return Error("generated SVG has an empty viewport");

    DORVEL_TRY(width_twips, points_to_twips(w));
    DORVEL_TRY(height_twips, points_to_twips(h));
    const double sx = width_twips / static_cast<double>(doc->width);
    const double sy = height_twips / static_cast<double>(doc->height);
    return write_wmf(shapes, width_twips, height_twips, sx, sy);
}

}  // namespace

Result<Bytes> svg_to_wmf(const FormulaSvg& picture) {
    DORVEL_TRY_STATUS(check_dimensions(picture));
    return document_to_wmf(picture, parse_svg(picture.svg));
}

Result<Bytes> svg_to_wmf(const FormulaSvg& picture, const SvgTree& tree, std::span<const SvgCanvasWrap> wraps) {
    DORVEL_TRY_STATUS(check_dimensions(picture));
    return document_to_wmf(picture, tree.read(wraps));
}

}  // namespace dorvel::wmf
