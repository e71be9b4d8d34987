// A reader for the SVG that formula engines write: svg, g, a, switch, path,
// rect, circle, ellipse, line, polyline, polygon, use with symbol and defs,
// nested svg viewports, transforms, presentation attributes and style
// declarations with inheritance, currentColor, units. It yields a tree of
// groups and paths with absolute transforms and resolved paint; images and
// text are kept as nodes so that a caller can refuse them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dorvel/core/xml_dom.hpp"
#include "dorvel/error.hpp"
#include "dorvel/latex2wmf/geometry.hpp"
#include "dorvel/latex2wmf/svg_backend.hpp"
#include "dorvel/latex2wmf/wmf.hpp"

namespace dorvel::wmf {

enum class PaintKind : std::uint8_t { Color, Gradient, Pattern };

struct Paint {
    PaintKind kind = PaintKind::Color;
    Rgb color;  // for PaintKind::Color
};

struct SvgFill {
    Paint paint;
    float opacity = 1;  // fill-opacity times the colour's own alpha
    FillRule rule = FillRule::NonZero;
};

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, MiterClip, Round, Bevel };

struct StrokeStyle {
    float width = 1;  // always positive
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    float miter_limit = 4;  // at least 1
    // Empty for a solid line; otherwise an even number of non-negative
    // lengths with a positive sum.
    std::vector<float> dashes;
    float dash_offset = 0;
};

struct SvgStroke {
    Paint paint;
    float opacity = 1;
    StrokeStyle style;
};

struct SvgPath {
    PathData segments;    // in the element's own user space
    Transform transform;  // from that space to the root canvas
    bool visible = true;  // computed visibility is "visible"
    // The viewports around the path that hide what overflows them (nested
    // svg, symbol), intersected: a convex polygon in root canvas
    // coordinates outside which nothing of the path is drawn; an empty
    // polygon hides the whole path. None when no viewport clips it.
    std::optional<Polygon> clip;
    std::optional<SvgFill> fill;
    std::optional<SvgStroke> stroke;
};

struct SvgImage {};
struct SvgText {};
struct SvgGroup;
using SvgNode = std::variant<std::unique_ptr<SvgGroup>, SvgPath, SvgImage, SvgText>;

struct SvgGroup {
    float opacity = 1;
    bool has_clip_path = false;
    bool has_mask = false;
    bool has_filter = false;
    std::vector<SvgNode> children;
};

struct SvgDocument {
    // The root viewport (canvas) size in user units (CSS pixels).
    float width = 0;
    float height = 0;
    SvgGroup root;
};

// Limits that keep hostile documents bounded in time and memory.
struct SvgReaderLimits {
    std::size_t max_elements = 500'000;          // elements in the XML
    std::size_t max_depth = 256;                 // element nesting, and use references
    std::size_t max_rendered_nodes = 1'000'000;  // nodes after use expansion
    std::size_t max_segments = 1'000'000;        // path segments after use expansion
};

// Parses SVG text. Document type declarations and internal entities are
// accepted; external entities are never loaded. The message of an error is
// the reason alone ("XML syntax error at line 3: ...").
Result<SvgDocument> parse_svg(std::string_view text, const SvgReaderLimits& limits = {});

// An SVG text read once, for a picture whose canvas grows: read again with
// canvases wrapped around it (formula_canvas_wrap), it gives the document
// that the text wrap_formula_svg writes for them gives, without reading the
// whole text again.
//
// The path data of each element is parsed on the first read and kept for the
// reads after, so a tree is read from one thread at a time.
class SvgTree {
public:
    static Result<SvgTree> parse(std::string_view text, const SvgReaderLimits& limits = {});
    // The same for a layout engine's picture, which is wrapped once more
    // into its formula's canvas: wrappable() holds too for a root that is
    // not a canvas when the wrap keeps exactly what the root holds, read
    // alike: the text opens with the root's start tag and ends with its end
    // tag, the root has no id, no value of its start tag holds a ">", and it
    // declares the SVG namespace as the default, xlink as the canvas does,
    // and no other prefix that the text uses.
    static Result<SvgTree> parse_frame(std::string_view text, const SvgReaderLimits& limits = {});
    // Whether the text can be read with `wraps` more canvases: it is a
    // canvas wrap_formula_svg wrote, so that the next wrap keeps exactly its
    // root's content, and the wrapped text stays within the limits (past
    // them, the wrapped text itself gives the error).
    bool wrappable(std::size_t wraps) const;
    // The document of the text wrapped in `wraps`, the innermost first.
    Result<SvgDocument> read(std::span<const SvgCanvasWrap> wraps = {}) const;

private:
    static Result<SvgTree> parse(std::string_view text, const SvgReaderLimits& limits, bool frame);

    std::shared_ptr<const core::XmlDom> dom_;
    // Parsed path data by element, filled as reads meet paths.
    std::shared_ptr<std::vector<std::optional<PathData>>> paths_;
    std::size_t depth_ = 0;
    bool canvas_ = false;
    SvgReaderLimits limits_;
};

}  // namespace dorvel::wmf
