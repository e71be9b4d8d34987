// The ink of a drawing as boxes: every filled or stroked contour's box, in
// points on the root canvas, with boxes that overlap merged into one (a letter
// and its counter, the two strokes of an "x"), sorted from left to right.
// A glyph and the accent above it stay two pieces. The same measure serves
// our previews and the PDF that LaTeX makes of the same formula, so the two
// can be compared piece by piece.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "dorvel/latex2wmf/contours.hpp"
#include "dorvel/latex2wmf/stroke.hpp"
#include "dorvel/latex2wmf/svg_document.hpp"

namespace dorvel::wmf::testing {

struct InkBox {
    double left = 0, top = 0, right = 0, bottom = 0;  // y grows downwards
    bool overlaps(const InkBox& o) const {
        return left <= o.right && o.left <= right && top <= o.bottom && o.top <= bottom;
    }
    void merge(const InkBox& o) {
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
    }
};

inline void add_polygon_boxes(const std::vector<Polygon>& polygons, std::vector<InkBox>& out) {
    for (const Polygon& p : polygons) {
        if (p.empty()) continue;
        InkBox b{p[0].x, p[0].y, p[0].x, p[0].y};
        for (Point q : p) b.merge({q.x, q.y, q.x, q.y});
        out.push_back(b);
    }
}

// Clip paths of groups (the page clip of a PDF converted to SVG) are
// ignored: only what the paths themselves cover counts.
inline Status collect_ink_boxes(const SvgGroup& group, std::vector<InkBox>& out) {
    std::size_t points_left = kMaxFlattenedPoints;
    for (const SvgNode& node : group.children) {
        if (const auto* child = std::get_if<std::unique_ptr<SvgGroup>>(&node)) {
            DORVEL_TRY_STATUS(collect_ink_boxes(**child, out));
            continue;
        }
        const auto* path = std::get_if<SvgPath>(&node);
        if (!path || !path->visible) continue;
        auto add = [&](const PathData& segments) -> Status {
            DORVEL_TRY(contours, path_to_contours(segments, path->transform));
            DORVEL_TRY(polygons, flatten_contours(contours, points_left));
            if (path->clip) polygons = clip_to_convex(std::move(polygons), *path->clip);
            add_polygon_boxes(polygons, out);
            return {};
        };
        if (path->fill && !(path->fill->paint.kind == PaintKind::Color && path->fill->paint.color.red == 255 &&
                            path->fill->paint.color.green == 255 && path->fill->paint.color.blue == 255))
            DORVEL_TRY_STATUS(add(path->segments));
        if (path->stroke) {
            DORVEL_TRY(outline, stroke_outline(path->segments, path->stroke->style, path->transform, points_left));
            DORVEL_TRY_STATUS(add(outline));
        }
    }
    return {};
}

// The merged pieces of a drawing, left to right, in points: the reader's
// canvas is in CSS pixels, four thirds of a point.
inline Result<std::vector<InkBox>> ink_pieces(std::string_view svg) {
    DORVEL_TRY(doc, parse_svg(svg));
    std::vector<InkBox> boxes;
    DORVEL_TRY_STATUS(collect_ink_boxes(doc.root, boxes));
    for (InkBox& b : boxes) b = {b.left * 0.75, b.top * 0.75, b.right * 0.75, b.bottom * 0.75};
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                if (boxes[i].overlaps(boxes[j])) {
                    boxes[i].merge(boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    std::sort(boxes.begin(), boxes.end(),
              [](const InkBox& a, const InkBox& b) { return a.left != b.left ? a.left < b.left : a.top < b.top; });
    return boxes;
}

}  // namespace dorvel::wmf::testing
