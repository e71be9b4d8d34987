// Turns the element tree of an SVG document into groups and paths with
// absolute transforms and resolved paint (see svg_document.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "../text_scan.hpp"
#include "dorvel/latex2wmf/contours.hpp"
#include "dorvel/latex2wmf/path_data.hpp"
#include "dorvel/latex2wmf/svg_document.hpp"
#include "svg_shapes.hpp"
#include "svg_values.hpp"
#include "xml_dom.hpp"

namespace dorvel::wmf {
namespace {

using namespace svg;

// Element and attribute namespaces are compared with these names exactly, so the spelling, scheme
// included, must stay as it is.
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

// The inherited properties, as computed for one element.
struct Style {
    // The values here are what the root inherits, since run() cascades it over a default Style.
    // Fill starts as a plain colour with no fallback, so a shape that sets no paint is still
    // filled.
    PaintSpec fill{PaintSpec::Kind::Color, {}, {}, PaintSpec::Kind::None, {}, false};
    float fill_opacity = 1;
    FillRule fill_rule = FillRule::NonZero;
    PaintSpec stroke;
    float stroke_opacity = 1;
    // Stroke width, dashes and dash offset keep their units here. stroke_style() resolves them
    // only when a shape is drawn, against the viewport and font size in force for that shape.
    Length stroke_width{1, Unit::None};
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    float miter_limit = 4;
    std::vector<Length> dashes;  // empty: solid
    Length dash_offset{0, Unit::None};
    Color color;
    bool visible = true;
    // Unlike the other lengths this is already a plain number, because em, ex and percent sizes of
    // children are worked out from it in apply_property().
    double font_size = 16;
    std::string marker;  // the id of a marker-start/mid/end reference, if any
};

// The properties that apply to one element only.
struct Local {
    float opacity = 1;
    bool clip_path = false;
    bool mask = false;
    bool filter = false;
    bool display_none = false;
    bool overflow_visible = false;
    // convert_shape() asks this to decide whether a path needs a group of its own to carry these
    // effects. The display and overflow flags are left out because they act during conversion and
    // are not stored in the output.
    bool has_group_effect() const { return opacity != 1 || clip_path || mask || filter; }
};

bool is_none(std::string_view v) { return trim_ascii(v) == "none"; }

// Strips /* comments */ from a style attribute.
std::string strip_css_comments(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "/*") == 0) {
            const auto end = s.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 2;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Applies one presentation attribute or style declaration.
void apply_property(std::string_view name, std::string_view raw, const Style& parent, Style& st, Local& local) {
    // A value that does not parse leaves `st` as it stands, so the inherited value or an earlier
    // declaration survives. Explicit "inherit" reads from `parent` rather than `st`, because `st`
    // may already hold a value set by a presentation attribute of the same element. Names not
    // listed are ignored.
    std::string_view value = trim_ascii(raw);
    // The ten characters of "!important" are cut off so that the value itself can be parsed; the
    // declaration then takes effect in its turn like the others.
    if (value.ends_with("!important")) value = trim_ascii(value.substr(0, value.size() - 10));
    const bool inherit = value == "inherit";
    if (name == "fill") {
        if (inherit) st.fill = parent.fill;
        else if (auto p = parse_paint(value)) st.fill = *p;
    } else if (name == "stroke") {
        if (inherit) st.stroke = parent.stroke;
        else if (auto p = parse_paint(value)) st.stroke = *p;
    } else if (name == "fill-opacity") {
        if (inherit) st.fill_opacity = parent.fill_opacity;
        else if (auto o = parse_opacity(value)) st.fill_opacity = *o;
    } else if (name == "stroke-opacity") {
        if (inherit) st.stroke_opacity = parent.stroke_opacity;
        else if (auto o = parse_opacity(value)) st.stroke_opacity = *o;
    } else if (name == "fill-rule") {
        if (inherit) st.fill_rule = parent.fill_rule;
        else if (value == "nonzero") st.fill_rule = FillRule::NonZero;
        else if (value == "evenodd") st.fill_rule = FillRule::EvenOdd;
    } else if (name == "stroke-width") {
        // A negative width is ignored, while zero is accepted and later makes stroke_style()
        // report no stroke.
        if (inherit) st.stroke_width = parent.stroke_width;
        else if (auto l = parse_length(value); l && l->value >= 0) st.stroke_width = *l;
    } else if (name == "stroke-linecap") {
        if (inherit) st.cap = parent.cap;
        else if (value == "butt") st.cap = LineCap::Butt;
        else if (value == "round") st.cap = LineCap::Round;
        else if (value == "square") st.cap = LineCap::Square;
    } else if (name == "stroke-linejoin") {
        if (inherit) st.join = parent.join;
        else if (value == "miter" || value == "arcs") st.join = LineJoin::Miter;
        else if (value == "miter-clip") st.join = LineJoin::MiterClip;
        else if (value == "round") st.join = LineJoin::Round;
        else if (value == "bevel") st.join = LineJoin::Bevel;
    } else if (name == "stroke-miterlimit") {
        TextScanner s(value);
        // The scanner must have used up the whole value, so a number followed by other text is
        // ignored. Limits below 1 are raised to 1: "0.5" is stored as 1.
        if (inherit) st.miter_limit = parent.miter_limit;
        else if (auto v = s.number(); v && s.at_end()) st.miter_limit = static_cast<float>(std::max(1.0, *v));
    } else if (name == "stroke-dasharray") {
        if (inherit) st.dashes = parent.dashes;
        else if (value == "none") st.dashes.clear();
        else if (auto list = parse_length_list(value)) st.dashes = std::move(*list);
    } else if (name == "stroke-dashoffset") {
        if (inherit) st.dash_offset = parent.dash_offset;
        else if (auto l = parse_length(value)) st.dash_offset = *l;
    } else if (name == "color") {
        if (inherit) st.color = parent.color;
        else if (auto c = parse_color(value)) st.color = *c;
    } else if (name == "visibility") {
        if (inherit) st.visible = parent.visible;
        else if (value == "visible") st.visible = true;
        else if (value == "hidden" || value == "collapse") st.visible = false;
    } else if (name == "font-size") {
        if (auto l = parse_length(value)) {
            // Relative sizes are based on the parent's size, not on `st`, so a font-size attribute
            // and a style declaration on one element do not compound. With a parent size of 16,
            // "150%" gives 24, "2em" gives 32 and "2ex" gives 16, an ex counting as half an em.
            if (l->unit == Unit::Percent) st.font_size = parent.font_size * l->value / 100.0;
            else if (l->unit == Unit::Em) st.font_size = parent.font_size * l->value;
            else if (l->unit == Unit::Ex) st.font_size = parent.font_size * l->value / 2;
            else st.font_size = resolve_length(*l, {}, Axis::X);
        } else if (inherit) {
            st.font_size = parent.font_size;
        }
    } else if (name == "marker-start" || name == "marker-mid" || name == "marker-end" || name == "marker") {
        if (inherit) st.marker = parent.marker;
        else if (auto id = parse_url_reference(value)) st.marker = *id;
        else if (value == "none") st.marker.clear();
    } else if (name == "opacity") {
        if (auto o = parse_opacity(value)) local.opacity = *o;
    } else if (name == "clip-path") {
        // Only the presence of a clip path, mask or filter is noted, not which element it refers
        // to. A later "none" or empty value clears the flag again.
        local.clip_path = !value.empty() && !is_none(value);
    } else if (name == "mask") {
        local.mask = !value.empty() && !is_none(value);
    } else if (name == "filter") {
        local.filter = !value.empty() && !is_none(value);
    } else if (name == "display") {
        // Every other value sets this back to false, so display:inline in the style attribute
        // undoes a display="none" attribute.
        local.display_none = value == "none";
    } else if (name == "overflow") {
        local.overflow_visible = value == "visible" || value == "auto";
    }
}

// The element's own properties over the inherited ones: presentation
// attributes first, then the declarations of its style attribute.
void cascade(const XmlElement& e, const Style& parent, Style& st, Local& local) {
    // Starting from a full copy of the parent makes every property in Style inherited by default,
    // while Local is reset so that nothing in it passes down to children.
    st = parent;
    local = Local{};
    // The style attribute is only remembered during the loop and applied after it. Its
    // declarations therefore win over presentation attributes wherever it stands among them.
    const std::string_view* style_attr = nullptr;
    for (const auto& a : e.attributes) {
        // Attributes in a namespace are not presentation attributes, so a prefixed "fill" has no
        // effect here.
        if (a.ns != 0) continue;
        if (a.name == "style") style_attr = &a.value;
        else apply_property(a.name, a.value, parent, st, local);
    }
    if (style_attr == nullptr) return;
    // `rest` and each declaration are views into this string, so it has to live until the loop is
    // done.
    const std::string css = strip_css_comments(*style_attr);
    std::string_view rest = css;
    while (!rest.empty()) {
        // Declarations are cut at each semicolon; the last one needs none, as substr with npos
        // takes all that is left. In "fill:red;;stroke:blue" the empty middle piece has no colon
        // and is skipped.
        const auto semi = rest.find(';');
        const std::string_view decl = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        const auto colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        apply_property(trim_ascii(decl.substr(0, colon)), decl.substr(colon + 1), parent, st, local);
    }
}

// A value made by parse_view_box() has a width and height above zero, which view_box_transform()
// relies on when it divides by them.
struct ViewBox {
    double x = 0, y = 0, w = 0, h = 0;
};

std::optional<ViewBox> parse_view_box(const std::string_view* text) {
    if (text == nullptr) return std::nullopt;
    auto v = parse_number_list(*text);
    // The comparisons are written as !(x > 0) so that NaN is refused along with zero and negative
    // sizes. A refused viewBox is treated just like one that is absent.
    if (!v || v->size() != 4 || !((*v)[2] > 0) || !((*v)[3] > 0)) return std::nullopt;
    return ViewBox{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

// The transform that fits a viewBox into a w × h viewport
// (preserveAspectRatio, default "xMidYMid meet").
Transform view_box_transform(const ViewBox& vb, const std::string_view* aspect, double w, double h) {
    // For a viewBox of 100 by 50 in a 200 by 200 viewport, sx is 2 and sy is 4. "meet" takes 2 and
    // leaves 100 units of height, so "mid" shifts down by 50. "slice" takes 4, making the content
    // 400 wide, and "mid" shifts it left by 100.
    const double sx = w / vb.w, sy = h / vb.h;
    TextScanner s(aspect ? *aspect : std::string_view());
    s.skip_spaces();
    if (s.consume_word("defer")) s.skip_spaces();
    // This default stays in place when the attribute is missing or starts with none of the known
    // words.
    std::string_view align = "xmidymid";
    for (std::string_view a : {"none", "xminymin", "xmidymin", "xmaxymin", "xminymid", "xmidymid", "xmaxymid",
                               "xminymax", "xmidymax", "xmaxymax"}) {
        if (s.consume_word(a)) {
            align = a;
            break;
        }
    }
    s.skip_spaces();
    const bool slice = s.consume_word("slice");
    // This must return before the offsets are read: "none" has four characters, and substr(5, 3)
    // on it would throw. Both axes scale on their own, so a "slice" after it makes no difference.
    if (align == "none") return Transform::scale(sx, sy).then_inner(Transform::translate(-vb.x, -vb.y));
    const double scale = slice ? std::max(sx, sy) : std::min(sx, sy);
    auto offset = [](std::string_view where, double room) {
        if (where == "mid") return room / 2;
        if (where == "max") return room;
        return 0.0;
    };
    // The alignment word has fixed positions: in "xmidymax" characters 1 to 3 give "mid" for x and
    // characters 5 to 7 give "max" for y. The room is negative when slicing, which moves the
    // content outwards past the viewport's edge.
    const double tx = offset(align.substr(1, 3), w - vb.w * scale);
    const double ty = offset(align.substr(5, 3), h - vb.h * scale);
    // The innermost step applies first: the viewBox origin moves to zero, then the content is
    // scaled, then it is aligned. Since the shift comes after the scale, tx and ty are in viewport
    // units.
    return Transform::translate(tx, ty)
        .then_inner(Transform::scale(scale, scale))
        .then_inner(Transform::translate(-vb.x, -vb.y));
}

struct Context {
    // Each element works on its own copy of the context, so what it changes reaches its
    // descendants but not its siblings.
    Transform transform;
    LengthContext lengths;
    std::optional<Polygon> clip;  // in root canvas coordinates
};

// The elements a reader walks: those of a parsed document, or a copy of
// them with canvases wrapped around (SvgTree::read). Namespaces are the
// document's own either way.
struct Elements {
    // Both members are references, so the element list and the DOM must outlive the Elements
    // object and any Reader built on it.
    const std::vector<XmlElement>& elements;
    const XmlDom& names;
    // SvgTree::read() appends its new root at the end of the list, so the root cannot be assumed
    // to be element 0.
    std::uint32_t root = 0;

    std::size_t size() const { return elements.size(); }
    const XmlElement& operator[](std::uint32_t i) const { return elements[i]; }
    std::string_view namespace_name(XmlNamespace ns) const { return names.namespace_name(ns); }
    XmlNamespace find_namespace(std::string_view name) const { return names.find_namespace(name); }
};

// Walks the elements from the root and builds the output groups and paths. run() indexes the ids
// and sets up the canvas, then convert() handles each element: it cascades the style, guards the
// depth and passes on to convert_element(), which recurses for containers, viewports and
// references and ends in convert_shape() for drawn paths. Style and context travel down as
// arguments, while the counters, id table and active stack are shared by the whole walk and never
// reset, so one Reader serves one run().
class Reader {
public:
    // `paths`, when given, keeps the parsed path data of the elements it
    // covers across readers of the same elements.
    Reader(const Elements& dom, const SvgReaderLimits& limits, std::vector<std::optional<PathData>>* paths = nullptr)
        : dom_(dom), limits_(limits), own_paths_(paths ? 0 : dom.size()), paths_(paths ? *paths : own_paths_) {}

    Result<SvgDocument> run() {
        const XmlElement& root = dom_[dom_.root];
        if (root.name != "svg" || (dom_.namespace_name(root.ns) != kSvgNamespace && root.ns != 0))
            return Error("the root element is not an SVG <svg> element");
        // A document without the SVG namespace is read as SVG throughout.
        svg_ns_ = root.ns;
        xlink_ns_ = dom_.find_namespace(kXlinkNamespace);
        // The whole list is indexed before anything is converted, so references to elements
        // further down the document resolve too. With duplicate ids the first element wins,
        // because emplace() does not overwrite.
        for (std::uint32_t i = 0; i < dom_.size(); ++i) {
            const XmlElement& e = dom_[i];
            if (const std::string_view* id = e.attribute("id")) ids_.emplace(*id, i);
            // A style element holding only white space and comments is let through, as it cannot
            // change the drawing. Any other text in one fails the read.
            if (e.ns == svg_ns_ && e.name == "style" && !trim_ascii(strip_css_comments(e.text)).empty())
                return Error("CSS style sheets are outside the supported SVG subset");
        }

        Style style;
        Local local;
        cascade(root, Style{}, style, local);
        const auto view_box = parse_view_box(root.attribute("viewBox"));
        LengthContext none;
        // A missing or unreadable size falls back to the viewBox size, or to 100 without a
        // viewBox, and percentages are taken of that same base. With a viewBox 200 wide,
        // width="50%" gives 100; without one it gives 50.
        auto size = [&](const char* attr, double from_view_box, Axis axis) {
            const std::string_view* text = root.attribute(attr);
            auto length = text ? parse_length(*text) : std::nullopt;
            if (!length) return view_box ? from_view_box : 100.0;
            if (length->unit == Unit::Percent) return (view_box ? from_view_box : 100.0) * length->value / 100.0;
            none.font_size = style.font_size;
            return resolve_length(*length, none, axis);
        };
        SvgDocument doc;
        const double width = size("width", view_box ? view_box->w : 0, Axis::X);
        const double height = size("height", view_box ? view_box->h : 0, Axis::Y);
        doc.width = static_cast<float>(width);
        doc.height = static_cast<float>(height);

        Context ctx;
        if (const std::string_view* t = root.attribute("transform")) {
            auto parsed = parse_transform(*t);
            if (!parsed) return Error("invalid transform \"" + std::string(*t) + "\"");
            ctx.transform = *parsed;
        }
        // The viewBox mapping goes inside the root's own transform, so content is first fitted to
        // the canvas and then moved by that transform.
        if (view_box)
            ctx.transform = ctx.transform.then_inner(
                view_box_transform(*view_box, root.attribute("preserveAspectRatio"), width, height));
        // Percentages in the content refer to the viewBox when there is one, because its units are
        // the ones the children are written in.
        ctx.lengths.viewport_width = view_box ? view_box->w : width;
        ctx.lengths.viewport_height = view_box ? view_box->h : height;
        ctx.lengths.font_size = style.font_size;
        set_group_flags(doc.root, local);
        // The root counts towards the depth limit, and having it on the stack lets convert_use()
        // catch a reference back to the root.
        active_.push_back(dom_.root);
        for (std::uint32_t child = root.first_child; child != kNoElement; child = dom_[child].next_sibling)
            DORVEL_TRY_STATUS(convert(child, style, ctx, doc.root));
        return doc;
    }

private:
    enum class Kind { Ignored, Group, Switch, Viewport, Use, Shape, Image, Text };

    Kind kind_of(const XmlElement& e) const {
        // Returning Ignored also keeps convert() from visiting the children, so shapes inside defs
        // or a foreign element appear only when a use element refers to them.
        if (e.ns != svg_ns_) return Kind::Ignored;
        const std::string_view n = e.name;
        if (n == "g" || n == "a") return Kind::Group;
        if (n == "switch") return Kind::Switch;
        if (n == "svg") return Kind::Viewport;
        if (n == "use") return Kind::Use;
        if (n == "path" || n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polyline" ||
            n == "polygon")
            return Kind::Shape;
        if (n == "image") return Kind::Image;
        if (n == "text") return Kind::Text;
        return Kind::Ignored;  // defs, symbol, gradients, metadata, ...: not drawn where they stand
    }

    static void set_group_flags(SvgGroup& g, const Local& local) {
        g.opacity = local.opacity;
        g.has_clip_path = local.clip_path;
        g.has_mask = local.mask;
        g.has_filter = local.filter;
    }

    Status count_node() {
        // Elements are counted each time they are drawn, not once per element in the document. Ten
        // use elements of a group with ten shapes count 120 nodes: ten uses, ten groups and a
        // hundred shapes. This bounds output that grows through nested references.
        if (++nodes_ > limits_.max_rendered_nodes)
            return Error("the drawing has more than " + std::to_string(limits_.max_rendered_nodes) + " nodes");
        return {};
    }

    SvgGroup& new_group(SvgGroup& out, const Local& local) {
        auto g = std::make_unique<SvgGroup>();
        set_group_flags(*g, local);
        // The group lives on the heap and only its owning pointer moves into the list, so the
        // reference stays good when `out.children` grows later.
        SvgGroup& ref = *g;
        out.children.emplace_back(std::move(g));
        return ref;
    }

    Result<Transform> element_transform(const XmlElement& e, const Transform& outer) {
        const std::string_view* t = e.attribute("transform");
        // A missing transform keeps the outer one, but a malformed one fails the whole read,
        // unlike an unreadable length, which falls back to a default.
        if (t == nullptr) return outer;
        auto parsed = parse_transform(*t);
        if (!parsed) return Error("invalid transform \"" + std::string(*t) + "\"");
        return outer.then_inner(*parsed);
    }

    double length_attr(const XmlElement& e, const char* name, const LengthContext& lc, Axis axis, double fallback) {
        const std::string_view* text = e.attribute(name);
        if (text == nullptr) return fallback;
        auto l = parse_length(*text);
        return l ? resolve_length(*l, lc, axis) : fallback;
    }

    // The order of the checks matters: ignored and undisplayed elements return before they count
    // towards depth or nodes, and display="none" drops the whole subtree. The index is on
    // `active_` exactly while the element is being converted and is popped on failure as well, so
    // the stack is the current chain of elements and references.
    Status convert(std::uint32_t index, const Style& parent, const Context& outer, SvgGroup& out) {
        const XmlElement& e = dom_[index];
        const Kind kind = kind_of(e);
        if (kind == Kind::Ignored) return {};
        Style style;
        Local local;
        cascade(e, parent, style, local);
        if (local.display_none) return {};
        // The stack already holds every enclosing element, the root included. With a limit of 3, a
        // shape in a group in the root is accepted and one level more is an error.
        if (active_.size() >= limits_.max_depth)
            return Error("elements and references are nested more than " + std::to_string(limits_.max_depth) + " deep");
        active_.push_back(index);
        Status status = convert_element(index, e, kind, style, local, outer, out);
        active_.pop_back();
        return status;
    }

    Status convert_element(std::uint32_t index, const XmlElement& e, Kind kind, const Style& style, const Local& local,
                           const Context& outer, SvgGroup& out) {
        DORVEL_TRY_STATUS(count_node());
        Context ctx = outer;
        // The element's own font size has to be in place before any of its lengths are resolved,
        // so that em values in attributes such as x or width use it.
        ctx.lengths.font_size = style.font_size;
        DORVEL_TRY(transform, element_transform(e, outer.transform));
        ctx.transform = transform;
        switch (kind) {
            // Images and text leave an empty entry in the output: it shows that one stood here,
            // without its position or content.
            case Kind::Image: out.children.emplace_back(SvgImage{}); return {};
            case Kind::Text: out.children.emplace_back(SvgText{}); return {};
            case Kind::Group: {
                SvgGroup& g = new_group(out, local);
                for (std::uint32_t child = e.first_child; child != kNoElement; child = dom_[child].next_sibling)
                    DORVEL_TRY_STATUS(convert(child, style, ctx, g));
                return {};
            }
            case Kind::Switch: {
                SvgGroup& g = new_group(out, local);
                for (std::uint32_t child = e.first_child; child != kNoElement; child = dom_[child].next_sibling) {
                    const XmlElement& c = dom_[child];
                    // The first child that can be drawn and has no requiredExtensions attribute is
                    // chosen, whatever that attribute's value would be. The choice is final: if
                    // that child turns out to have display="none", no later one is tried.
                    if (kind_of(c) == Kind::Ignored || c.attribute("requiredExtensions") != nullptr) continue;
                    return convert(child, style, ctx, g);
                }
                return {};
            }
            case Kind::Viewport: {
                const double x = length_attr(e, "x", ctx.lengths, Axis::X, 0);
                const double y = length_attr(e, "y", ctx.lengths, Axis::Y, 0);
                // Width and height are left unset here, so convert_viewport() reads them from the
                // element.
                return convert_viewport(e, {.x = x, .y = y}, style, local, ctx, out);
            }
            case Kind::Use: return convert_use(e, style, local, ctx, out);
            case Kind::Shape: return convert_shape(index, e, style, local, ctx, out);
            case Kind::Ignored: break;
        }
        return {};
    }

    // Where a viewport stands; a size not given is read off the element.
    struct ViewportPlace {
        double x = 0, y = 0;
        std::optional<double> width, height;
    };

    // A nested svg, or a symbol or svg drawn by use: a new viewport with its
    // own viewBox; clipped to it unless its overflow is visible.
    Status convert_viewport(const XmlElement& e, const ViewportPlace& place, const Style& style, const Local& local,
                            const Context& ctx, SvgGroup& out) {
        // The caller's context still describes the outer viewport. Width and height are resolved
        // against it, and a missing one defaults to its full extent.
        const double x = place.x, y = place.y;
        const std::optional<double>& width = place.width;
        const std::optional<double>& height = place.height;
        const double w = width ? *width : length_attr(e, "width", ctx.lengths, Axis::X, ctx.lengths.viewport_width);
        const double h = height ? *height : length_attr(e, "height", ctx.lengths, Axis::Y, ctx.lengths.viewport_height);
        // Zero, negative and NaN sizes draw nothing. Returning before new_group() leaves no empty
        // group behind.
        if (!(w > 0) || !(h > 0)) return {};
        SvgGroup& g = new_group(out, local);
        Context inner = ctx;
        if (!local.overflow_visible) {
            // The viewport hides what overflows it: its rectangle, mapped
            // to the canvas, clips every path inside (a rectangle under an
            // affine map stays convex, and so does its intersection with
            // the clip of an outer viewport).
            Polygon rect{ctx.transform.apply({static_cast<float>(x), static_cast<float>(y)}),
                         ctx.transform.apply({static_cast<float>(x + w), static_cast<float>(y)}),
                         ctx.transform.apply({static_cast<float>(x + w), static_cast<float>(y + h)}),
                         ctx.transform.apply({static_cast<float>(x), static_cast<float>(y + h)})};
            // The corners were mapped with ctx.transform, before the shift and viewBox below are
            // added, since x, y, w and h are in the outer units. Without an outer clip the
            // rectangle stands alone.
            inner.clip = ctx.clip ? intersect_convex(rect, *ctx.clip) : std::move(rect);
        }
        // The viewport's position is applied outside its viewBox mapping. At x = 5 with a 10 by 10
        // viewBox shown at 100 by 100, the inner point (1, 0) is scaled to 10 and lands at 15.
        inner.transform = ctx.transform.then_inner(Transform::translate(x, y));
        inner.lengths.viewport_width = w;
        inner.lengths.viewport_height = h;
        if (auto vb = parse_view_box(e.attribute("viewBox"))) {
            inner.transform =
                inner.transform.then_inner(view_box_transform(*vb, e.attribute("preserveAspectRatio"), w, h));
            inner.lengths.viewport_width = vb->w;
            inner.lengths.viewport_height = vb->h;
        }
        for (std::uint32_t child = e.first_child; child != kNoElement; child = dom_[child].next_sibling)
            DORVEL_TRY_STATUS(convert(child, style, inner, g));
        return {};
    }

    Status convert_use(const XmlElement& e, const Style& style, const Local& local, const Context& ctx, SvgGroup& out) {
        // The xlink form of href is looked up first, and the plain one is used only when it is
        // absent.
        const std::string_view* href = e.attribute(xlink_ns_, "href");
        if (href == nullptr) href = e.attribute("href");
        if (href == nullptr) return {};
        auto fragment = href_fragment(*href);
        if (!fragment) return {};  // only references into this document are drawn
        auto it = ids_.find(*fragment);
        // A reference to an unknown id draws nothing and is not an error, while a circular one
        // below is.
        if (it == ids_.end()) return {};
        const std::uint32_t target = it->second;
        // `active_` holds the elements that enclose this one as well as those reached through
        // references, so both a use inside its own target and longer loops through several uses
        // are found before any of them repeats.
        for (std::uint32_t a : active_)
            if (a == target)
                return Error("SVG use element refers to itself through \"#" + std::string(*fragment) + "\"");

        const double x = length_attr(e, "x", ctx.lengths, Axis::X, 0);
        const double y = length_attr(e, "y", ctx.lengths, Axis::Y, 0);
        const XmlElement& t = dom_[target];
        // A symbol counts as Ignored in kind_of(), so convert() would skip it. This branch
        // therefore does convert()'s work itself: the cascade, the depth check and the push and
        // pop around the call.
        if (t.ns == svg_ns_ && (t.name == "symbol" || t.name == "svg")) {
            Style target_style;
            Local target_local;
            // The target inherits from the use element, not from the place where it is defined, so
            // a fill set on the use reaches a symbol that sets none.
            cascade(t, style, target_style, target_local);
            // A size given on the use element replaces the target's own; one left empty makes
            // convert_viewport() read it from the target.
            std::optional<double> w, h;
            if (e.attribute("width")) w = length_attr(e, "width", ctx.lengths, Axis::X, 0);
            if (e.attribute("height")) h = length_attr(e, "height", ctx.lengths, Axis::Y, 0);
            SvgGroup& g = new_group(out, local);
            Context inner = ctx;
            // The use position goes into the transform, so the place passed on keeps x and y at
            // zero. Passing them there as well would shift the content twice.
            inner.transform = ctx.transform.then_inner(Transform::translate(x, y));
            if (active_.size() >= limits_.max_depth)
                return Error("elements and references are nested more than " + std::to_string(limits_.max_depth) +
                             " deep");
            active_.push_back(target);
            Status status = convert_viewport(t, {.width = w, .height = h}, target_style, target_local, inner, g);
            active_.pop_back();
            return status;
        }
        // The extra group carries the opacity and effects of the use element, and the target's own
        // ones go on what convert() adds inside it.
        SvgGroup& g = new_group(out, local);
        Context inner = ctx;
        inner.transform = ctx.transform.then_inner(Transform::translate(x, y));
        return convert(target, style, inner, g);
    }

    // The fill or stroke paint, resolved against the element's colour and
    // the referenced paint servers.
    std::optional<std::pair<Paint, float>> resolve_paint(const PaintSpec& spec, const Style& style) const {
        using K = PaintSpec::Kind;
        // Returns the paint together with its alpha, which the caller multiplies by the fill or
        // stroke opacity. An empty result means nothing is painted, as for "none". currentColor
        // takes the colour of the element being drawn.
        auto plain = [&](K kind, const Color& c) -> std::optional<std::pair<Paint, float>> {
            if (kind == K::CurrentColor) return std::pair{Paint{PaintKind::Color, style.color.rgb}, style.color.alpha};
            if (kind == K::Color) return std::pair{Paint{PaintKind::Color, c.rgb}, c.alpha};
            return std::nullopt;
        };
        if (spec.kind != K::Url) return plain(spec.kind, spec.color);
        auto it = ids_.find(spec.url_id);
        if (it != ids_.end()) {
            const XmlElement& server = dom_[it->second];
            // Gradients and patterns are recorded by kind alone, with full alpha. An id that is
            // unknown or belongs to another sort of element falls through to the fallback colour,
            // or to no paint when there is none.
            if (server.ns == svg_ns_ && (server.name == "linearGradient" || server.name == "radialGradient"))
                return std::pair{Paint{PaintKind::Gradient, {}}, 1.0f};
            if (server.ns == svg_ns_ && server.name == "pattern") return std::pair{Paint{PaintKind::Pattern, {}}, 1.0f};
        }
        if (spec.has_fallback) return plain(spec.fallback, spec.fallback_color);
        return std::nullopt;
    }

    std::optional<StrokeStyle> stroke_style(const Style& style, const LengthContext& lc) const {
        const float width = static_cast<float>(resolve_length(style.stroke_width, lc, Axis::Diagonal));
        // Zero, negative, NaN and infinite widths all mean that no stroke is drawn, even when a
        // stroke paint is set.
        if (!(width > 0) || !std::isfinite(width)) return std::nullopt;
        StrokeStyle s;
        s.width = width;
        s.cap = style.cap;
        s.join = style.join;
        s.miter_limit = style.miter_limit;
        double sum = 0;
        bool valid = true;
        for (const Length& l : style.dashes) {
            const double v = resolve_length(l, lc, Axis::Diagonal);
            if (!(v >= 0) || !std::isfinite(v)) valid = false;
            s.dashes.push_back(static_cast<float>(v));
            sum += v;
        }
        // Negative or all-zero dash lists draw a solid line.
        if (!valid || !(sum > 0) || !std::isfinite(sum)) s.dashes.clear();
        if (s.dashes.size() % 2 == 1) s.dashes.insert(s.dashes.end(), s.dashes.begin(), s.dashes.end());
        // The offset only has meaning with a dash pattern, so it is left alone for solid lines;
        // one that is not finite becomes 0.
        if (!s.dashes.empty()) {
            const double offset = resolve_length(style.dash_offset, lc, Axis::Diagonal);
            s.dash_offset = std::isfinite(offset) ? static_cast<float>(offset) : 0.0f;
        }
        return s;
    }

    Status convert_shape(std::uint32_t index, const XmlElement& e, const Style& style, const Local& local,
                         const Context& ctx, SvgGroup& out) {
        PathData segments;
        if (e.name == "path") {
            const std::string_view* d = e.attribute("d");
            // Path data carries no units, so its parsed form is the same in every context and can
            // be cached by element index. An element beyond the end of the cache is simply parsed
            // again.
            if (index >= paths_.size()) {
                segments = d ? parse_path_data(*d) : PathData{};
            } else {
                if (!paths_[index]) paths_[index] = d ? parse_path_data(*d) : PathData{};
                // The cached data is copied, because the segments are moved into the output below
                // and another use or a later read may need the cache entry again.
                segments = *paths_[index];
            }
        } else {
            // Basic shapes are built anew each time, since their attributes may hold percentages
            // or font-relative lengths that depend on where the shape is drawn.
            segments = shape_to_path(e, ctx.lengths);
        }
        if (segments.size() < 2) return {};  // a lone move draws nothing
        // Like nodes, segments are counted for every drawn instance, so a path repeated through
        // use elements adds its length each time.
        segments_ += segments.size();
        if (segments_ > limits_.max_segments)
            return Error("the drawing has more than " + std::to_string(limits_.max_segments) + " path segments");
        if (!style.marker.empty() &&
            (e.name == "path" || e.name == "line" || e.name == "polyline" || e.name == "polygon")) {
            // Only a reference that leads to an actual marker element stops the read; a dangling
            // one, or one on a rect, circle or ellipse, is ignored.
            auto it = ids_.find(style.marker);
            if (it != ids_.end() && dom_[it->second].name == "marker")
                return Error("SVG markers are outside the supported SVG subset");
        }

        SvgPath path;
        path.segments = std::move(segments);
        path.transform = ctx.transform;
        // A hidden shape is still output with this flag cleared, unlike one with display="none",
        // which leaves nothing.
        path.visible = style.visible;
        path.clip = ctx.clip;
        // Colour alpha and opacity multiply: an alpha of 0.5 with fill-opacity 0.5 gives 0.25. The
        // element's own opacity is kept apart on its group.
        if (auto paint = resolve_paint(style.fill, style))
            path.fill = SvgFill{paint->first, style.fill_opacity * paint->second, style.fill_rule};
        if (auto paint = resolve_paint(style.stroke, style)) {
            if (auto s = stroke_style(style, ctx.lengths))
                path.stroke = SvgStroke{paint->first, style.stroke_opacity * paint->second, std::move(*s)};
        }
        SvgGroup* target = &out;
        // Effects are stored on groups, so a shape that has any is wrapped in one. Other shapes go
        // straight into the parent, which avoids a group per path.
        if (local.has_group_effect()) target = &new_group(out, local);
        target->children.emplace_back(std::move(path));
        return {};
    }

    const Elements& dom_;
    SvgReaderLimits limits_;
    XmlNamespace svg_ns_ = 0;
    // The same value stands for a namespace the document does not have in the test at the end of
    // frame_root_is_kept().
    XmlNamespace xlink_ns_ = 0xFFFF;
    // The keys are views of the id attributes and own no text, so the elements must stay alive
    // while the Reader is in use.
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    std::vector<std::uint32_t> active_;  // elements being converted, innermost last
    std::vector<std::optional<PathData>> own_paths_;
    // Refers either to the caller's cache or to `own_paths_`, which must be declared first because
    // the constructor sizes it before this reference is used.
    std::vector<std::optional<PathData>>& paths_;  // parsed path data per element
    std::size_t nodes_ = 0;
    std::size_t segments_ = 0;
};

}  // namespace

Result<SvgDocument> parse_svg(std::string_view text, const SvgReaderLimits& limits) {
    // The depth limit is applied twice: here to the nesting of the XML, and again by the Reader,
    // where references can nest deeper than the text does.
    DORVEL_TRY(dom, parse_xml_dom(text, limits.max_elements, limits.max_depth));
    return Reader(Elements{dom.elements, dom, 0}, limits).run();
}

namespace {

// How deep elements nest below the root, the root counted.
std::size_t nesting_depth(const XmlDom& dom) {
    std::size_t deepest = 0;
    // An explicit stack of element index and depth replaces recursion. A root with no children
    // gives 1, and a path in a group in the root gives 3; use references are not followed.
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{0, 1}};
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (std::uint32_t c = dom.elements[index].first_child; c != kNoElement; c = dom.elements[c].next_sibling)
            stack.emplace_back(c, depth + 1);
    }
    return deepest;
}

// Whether wrap_formula_svg, given `text`, keeps exactly the root's content
// and the canvas it writes reads that content as `dom` holds it. The wrap
// keeps the text between the first ">" and the last "</svg>", and replaces
// the root's start tag, with its namespace declarations, by the canvas's.
bool frame_root_is_kept(std::string_view text, const XmlDom& dom) {
    // The start tag is scanned in the raw text because the DOM does not show how it was written.
    // Every doubtful form returns false, which only leaves the tree without the canvas flag, so
    // wrappable() refuses it.
    if (!text.starts_with("<svg")) return false;
    const XmlElement& root = dom.elements[0];
    // An id on the root is gone from the wrapped text, and a reference to it
    // with it.
    if (root.attribute("id") != nullptr) return false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t end = text.size();
    while (end > 0 && space(text[end - 1])) --end;
    // After the root only white space, comments and processing
    // instructions may come, and none of them ends in "</svg>".
    if (!text.substr(0, end).ends_with("</svg>")) return false;
    // The start tag: attributes up to the first ">", none of whose values
    // holds one.
    std::size_t i = 4;
    bool svg_default = false;
    for (;;) {
        const std::size_t before = i;
        while (i < text.size() && space(text[i])) ++i;
        if (i >= text.size()) return false;
        if (text[i] == '>') break;
        // White space must come before each attribute and before nothing else but the closing ">".
        // A self-closing tag fails here or at the empty name below, as "/" ends a name.
        if (i == before) return false;  // "<svgx", or attributes not apart
        const std::size_t name_start = i;
        while (i < text.size() && !space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
        const std::string_view name = text.substr(name_start, i - name_start);
        while (i < text.size() && space(text[i])) ++i;
        if (name.empty() || i >= text.size() || text[i] != '=') return false;
        ++i;
        while (i < text.size() && space(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
        const char quote = text[i++];
        const std::size_t close = text.find(quote, i);
        if (close == std::string_view::npos) return false;
        const std::string_view value = text.substr(i, close - i);
        i = close + 1;
        // A ">" inside a value would make the wrap cut the text too early. An "&" is refused
        // because the values are compared as written, with no references decoded.
        if (value.find('>') != std::string_view::npos || value.find('&') != std::string_view::npos) return false;
        if (name == "xmlns") {
            if (value != kSvgNamespace) return false;
            svg_default = true;
        } else if (name.starts_with("xmlns:")) {
            // The canvas declares xlink alone; any other prefix must be one
            // the text never uses.
            if (name == "xmlns:xlink" ? value != kXlinkNamespace : dom.find_namespace(value) != 0xFFFF) return false;
        }
    }
    // Without a default declaration of the SVG namespace the root's content might be read in
    // another namespace once the canvas's start tag takes its place.
    return svg_default;
}

}  // namespace

Result<SvgTree> SvgTree::parse(std::string_view text, const SvgReaderLimits& limits) {
    return parse(text, limits, false);
}

Result<SvgTree> SvgTree::parse_frame(std::string_view text, const SvgReaderLimits& limits) {
    return parse(text, limits, true);
}

Result<SvgTree> SvgTree::parse(std::string_view text, const SvgReaderLimits& limits, bool frame) {
    DORVEL_TRY(dom, parse_xml_dom(text, limits.max_elements, limits.max_depth));
    SvgTree tree;
    // The depth, the canvas test and the cache size all read `dom`, so they have to come before it
    // is moved into the tree.
    tree.depth_ = nesting_depth(dom);
    // The next wrap keeps the text between the first ">" and the last
    // "</svg>": the root's content when the root's start tag is the
    // canvas's own (no ">" in its values) and the root ends the text.
    const XmlElement& root = dom.elements[0];
    // The exact attribute count matters: with three attributes, and viewBox, width and height all
    // present, there is no room for an id, style or transform that would be lost when the root is
    // replaced.
    tree.canvas_ = text.starts_with(kFormulaCanvasStart) && text.ends_with("</g></svg>") &&
                   root.attributes.size() == 3 && root.attribute("viewBox") != nullptr &&
                   root.attribute("width") != nullptr && root.attribute("height") != nullptr &&
                   std::none_of(root.attributes.begin(), root.attributes.end(),
                                [](const XmlAttribute& a) { return a.value.find('>') != std::string_view::npos; });
    // The looser test runs only for frames and only when the strict one has failed, so parse()
    // alone never accepts a foreign root.
    if (frame && !tree.canvas_) tree.canvas_ = frame_root_is_kept(text, dom);
    // One empty slot per element. The cache sits behind a pointer, so read() can fill it although
    // it is const, and later reads skip parsing the path data again.
    tree.paths_ = std::make_shared<std::vector<std::optional<PathData>>>(dom.elements.size());
    tree.dom_ = std::make_shared<XmlDom>(std::move(dom));
    tree.limits_ = limits;
    return tree;
}

bool SvgTree::wrappable(std::size_t wraps) const {
    // A wrap swaps one root for another and adds a single group, so each costs one element and one
    // level. A tree of 10 elements and depth 4 with two wraps needs limits of at least 12 and 6.
    return canvas_ && dom_->elements.size() + wraps <= limits_.max_elements && depth_ + wraps <= limits_.max_depth;
}

Result<SvgDocument> SvgTree::read(std::span<const SvgCanvasWrap> wraps) const {
    const XmlDom& dom = *dom_;
    if (wraps.empty()) return Reader(Elements{dom.elements, dom, 0}, limits_, paths_.get()).run();
    // The text of each wrap holds the one before without its root: a new
    // root, then a group for each wrap, the outermost first, then what the
    // first root held.
    const XmlElement& first = dom.elements[0];
    // The originals keep their indices in the copy and new elements are only appended, so sibling
    // links and the path cache remain valid. The old root stays at index 0, but no child link
    // leads to it.
    std::vector<XmlElement> elements = dom.elements;
    // Sized once up front, because each group element points at its entry here; growing the vector
    // later would leave those pointers dangling.
    std::vector<XmlAttribute> groups(wraps.size());
    const XmlNamespace ns = first.ns;
    std::uint32_t inner = first.first_child;
    for (std::size_t i = 0; i < wraps.size(); ++i) {
        groups[i] = XmlAttribute{0, "transform", wraps[i].transform};
        XmlElement g;
        g.ns = ns;
        g.name = "g";
        g.attributes = std::span<const XmlAttribute>(&groups[i], 1);
        g.first_child = inner;
        // Each new group takes what was built so far as its child and then becomes the inner part
        // for the next. With two wraps the root holds the group of wraps[1], which holds that of
        // wraps[0], which holds the original content.
        inner = static_cast<std::uint32_t>(elements.size());
        elements.push_back(std::move(g));
    }
    // Every wrap replaces the root of the one before, so only the last one's viewBox and size
    // remain; the earlier wraps contribute just their transforms.
    const SvgCanvasWrap& outer = wraps.back();
    // The root element only views this array, so it has to stay in scope until run() has returned.
    const std::array<XmlAttribute, 3> canvas{XmlAttribute{0, "viewBox", outer.view_box},
                                             XmlAttribute{0, "width", outer.width},
                                             XmlAttribute{0, "height", outer.height}};
    XmlElement root;
    root.ns = ns;
    root.name = "svg";
    root.attributes = std::span<const XmlAttribute>(canvas);
    root.first_child = inner;
    const auto root_index = static_cast<std::uint32_t>(elements.size());
    elements.push_back(std::move(root));
    return Reader(Elements{elements, dom, root_index}, limits_, paths_.get()).run();
}

}  // namespace dorvel::wmf
