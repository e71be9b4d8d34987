/*
 * Reads SVG text into a drawing tree and compares that tree, printed in a compact form, with an
 * expected string. Most inputs are a body put inside a standard root element, so a case shows just
 * the markup it is about. The printer leaves out settings that have their default value, which
 * means an unexpected setting shows up as extra text. Other tests check the canvas size in pixels
 * and the errors for input that is malformed, outside the supported subset, or small in text but
 * huge once expanded.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dorvel/latex2wmf/svg_document.hpp"

namespace dorvel::wmf {
namespace {

std::string hex(Rgb c) {
    // Six digits and the terminating zero need 7 bytes. Alpha is not part of the text; it shows up
    // as opacity in paint().
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.red, c.green, c.blue);
    return buf;
}

std::string num(double v) {
    char buf[32];
    // Six significant digits hide float rounding but keep tiny values: 4/3 prints as 1.33333,
    // while a cosine of 90 degrees that is not quite zero still shows as a number near 1e-16.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string paint(const Paint& p, float opacity) {
    std::string out = p.kind == PaintKind::Gradient  ? "gradient"
                      : p.kind == PaintKind::Pattern ? "pattern"
                                                     : hex(p.color);
    if (opacity != 1) out += "@" + num(opacity);
    return out;
}

// A compact text form of the reader's tree, for tables of expectations:
// groups in braces with their effects, paths with segment count, paint,
// stroke settings and transform.
std::string describe(const SvgGroup& g);

std::string describe(const SvgPath& p) {
    // The number after "path" counts segments, closing included, so "M0 0H1V1z" gives path4. It
    // also tells shapes apart: a plain rectangle gives 5, while one with just rx="1" gives 10,
    // because a missing ry takes the value of rx and the corners become round.
    std::string out = "path" + std::to_string(p.segments.size());
    if (!p.visible) out += " hidden";
    // A path without paint has no fill and no stroke part at all. That is how fill="none", a
    // stroke width of 0 and a reference to a missing paint server without a fallback appear; the
    // last prints as a bare "path4".
    if (p.fill) {
        out += " fill=" + paint(p.fill->paint, p.fill->opacity);
        if (p.fill->rule == FillRule::EvenOdd) out += " evenodd";
    }
    if (p.stroke) {
        const StrokeStyle& s = p.stroke->style;
        out += " stroke=" + paint(p.stroke->paint, p.stroke->opacity) + " w=" + num(s.width);
        if (s.cap != LineCap::Butt) out += s.cap == LineCap::Round ? " round-cap" : " square-cap";
        if (s.join != LineJoin::Miter)
            out += s.join == LineJoin::Round ? " round-join" : s.join == LineJoin::Bevel ? " bevel" : " miter-clip";
        // 4 is the SVG default and is not printed. A given limit below 1 is raised to 1, so 0.5
        // reads " limit=1".
        if (s.miter_limit != 4) out += " limit=" + num(s.miter_limit);
        // An odd list is doubled to make dashes and gaps pair up: "1 2 3" becomes 1,2,3,1,2,3.
        // Lists with a negative entry or with a sum of zero count as no dashes, so nothing is
        // printed. The offset is printed just for dashed strokes, where it has an effect.
        if (!s.dashes.empty()) {
            out += " dash=";
            for (std::size_t i = 0; i < s.dashes.size(); ++i) out += (i ? "," : "") + num(s.dashes[i]);
            if (s.dash_offset != 0) out += "+" + num(s.dash_offset);
        }
    }
    // The corners are in canvas units, not in the path's own, so they must not be multiplied by
    // the transform printed after them.
    if (p.clip) {
        out += " clip(";
        for (std::size_t i = 0; i < p.clip->size(); ++i)
            out += (i ? " " : "") + num((*p.clip)[i].x) + "," + num((*p.clip)[i].y);
        out += ")";
    }
    if (!p.transform.is_identity()) {
        // The order is that of SVG's matrix(): x becomes a * x + c * y + e, and y becomes b * x +
        // d * y + f.
        const Transform& t = p.transform;
        out +=
            " [" + num(t.a) + " " + num(t.b) + " " + num(t.c) + " " + num(t.d) + " " + num(t.e) + " " + num(t.f) + "]";
    }
    return out;
}

std::string describe(const SvgGroup& g) {
    // The root is a group too, so a tree starts with "g" and an empty drawing reads "g{}". Clip
    // paths, masks and filters are bare flags here: the output says that one is present, not what
    // it contains.
    std::string out = "g";
    if (g.opacity != 1) out += " opacity=" + num(g.opacity);
    if (g.has_clip_path) out += " clip";
    if (g.has_mask) out += " mask";
    if (g.has_filter) out += " filter";
    out += "{";
    bool first = true;
    for (const SvgNode& n : g.children) {
        if (!first) out += "; ";
        first = false;
        // Child groups are held through unique_ptr, hence the double dereference. The last branch
        // stands for text, the alternative left after group, path and image.
        if (auto* child = std::get_if<std::unique_ptr<SvgGroup>>(&n)) out += describe(**child);
        else if (auto* path = std::get_if<SvgPath>(&n)) out += describe(*path);
        else if (std::holds_alternative<SvgImage>(n)) out += "image";
        else out += "text";
    }
    return out + "}";
}

std::string svg(const std::string& body, const std::string& root_attributes = R"~(width="100" height="50")~") {
    // The default size of 100 by 50 comes without a viewBox, so user units equal canvas units and
    // a printed transform comes from the case's own markup. Passing root_attributes replaces the
    // size as well, so cases with a viewBox state their own width and height. Both namespaces are
    // declared because some cases use xlink:href.
    return R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~" +
           root_attributes + ">" + body + "</svg>";
}

TEST(SvgReader, Trees) {
    struct Case {
        const char* name;
        std::string svg;
        // Compared as a whole with the output of describe(), so a change to that format changes
        // the expectations here too.
        std::string tree;
    };
    // A viewBox of 10 by 10 on 40 by 20 scales by the smaller ratio, 2, and centres the 20 spare
    // units, giving e = 10; with "none" the ratios are 4 and 2, and e = -5 * 4 = -20. For the
    // nested viewports, translate(10 0) scale(2) puts the outer one at (12,4) to (52,24). The
    // inner one is 20 by 80 on the canvas, (12,4) to (32,84), and is cut to (32,24) by the outer.
    // Hidden paths stay in the tree with a flag, whereas display="none" removes the whole subtree.
    const Case cases[] = {
        {"a path is filled black by default", svg(R"~(<path d="M0 0H10V10Z"/>)~"), "g{path4 fill=000000}"},
        {"a lone move draws nothing", svg(R"~(<path d="M0 0"/><path/>)~"), "g{}"},
        {"stroke without fill", svg(R"~(<path d="M0 0H10" fill="none" stroke="red" stroke-width="2"/>)~"),
         "g{path2 stroke=ff0000 w=2}"},
        {"properties inherit from groups",
         svg(R"~(<g fill="#00f" fill-rule="evenodd" stroke="#0f0"><path d="M0 0H1V1z"/></g>)~"),
         "g{g{path4 fill=0000ff evenodd stroke=00ff00 w=1}}"},
        {"style declarations beat presentation attributes",
         svg(R"~(<path d="M0 0H1V1z" fill="red" style="fill: blue /* note */; stroke:lime !important"/>)~"),
         "g{path4 fill=0000ff stroke=00ff00 w=1}"},
        {"invalid values are ignored, inherit takes the parent's",
         svg(R"~(<g fill="red"><path d="M0 0H1V1z" fill="bogus"/><g fill="blue"><path d="M0 0H1V1z" fill="inherit"/></g></g>)~"),
         "g{g{path4 fill=ff0000; g{path4 fill=0000ff}}}"},
        {"currentColor follows the colour where it is used",
         svg(R"~(<g color="red" fill="currentColor"><path d="M0 0H1V1z"/><path color="#123456" d="M0 0H1V1z"/></g>)~"),
         "g{g{path4 fill=ff0000; path4 fill=123456}}"},
        {"colour forms",
         svg(R"~(<path d="M0 0H1V1z" fill="rgb(10%, 20%, 100%)"/><path d="M0 0H1V1z" fill="#AbC"/>)~"
             R"~(<path d="M0 0H1V1z" fill="DarkSlateGray"/><path d="M0 0H1V1z" fill="hsl(120 100% 25%)"/>)~"),
         "g{path4 fill=1a33ff; path4 fill=aabbcc; path4 fill=2f4f4f; path4 fill=008000}"},
        {"colour alpha and fill-opacity multiply",
         svg(R"~(<path d="M0 0H1V1z" fill="rgba(0,0,0,0.5)" fill-opacity="50%"/><path d="M0 0H1V1z" fill="#00000080"/>)~"),
         "g{path4 fill=000000@0.25; path4 fill=000000@0.501961}"},
        {"transforms compose outside in",
         svg(R"~(<g transform="translate(10,20)"><path transform="scale(2) rotate(90)" d="M0 0H1V1z"/></g>)~"),
         "g{g{path4 fill=000000 [1.22465e-16 2 -2 1.22465e-16 10 20]}}"},
        {"a viewBox maps onto the size, centred",
         svg(R"~(<path d="M0 0H1V1z"/>)~", R"~(viewBox="0 0 10 10" width="40" height="20")~"),
         "g{path4 fill=000000 [2 0 0 2 10 0]}"},
        {"preserveAspectRatio none stretches",
         svg(R"~(<path d="M0 0H1V1z"/>)~",
             R"~(viewBox="5 0 10 10" width="40" height="20" preserveAspectRatio="none")~"),
         "g{path4 fill=000000 [4 0 0 2 -20 0]}"},
        {"points are 4/3 pixels", svg(R"~(<path d="M0 0H1V1z"/>)~", R"~(viewBox="0 0 3 3" width="3pt" height="3pt")~"),
         "g{path4 fill=000000 [1.33333 0 0 1.33333 0 0]}"},
        {"hidden elements",
         svg(R"~(<g visibility="hidden"><path d="M0 0H1V1z"/><path visibility="visible" d="M0 0H1V1z"/></g>)~"
             R"~(<path display="none" d="M0 0H1V1z"/><g style="display:none"><text>x</text></g>)~"),
         "g{g{path4 hidden fill=000000; path4 fill=000000}}"},
        {"opacity, clips, masks and filters become group effects",
         svg(R"~(<path opacity="0.5" d="M0 0H1V1z"/><g clip-path="url(#c)"/><g mask="url(#m)" filter="blur(1px)"/>)~"
             R"~(<g clip-path="none" filter="none"/>)~"),
         "g{g opacity=0.5{path4 fill=000000}; g clip{}; g mask filter{}; g{}}"},
        {"paint servers and fallbacks",
         svg(R"~(<defs><linearGradient id="lg"/><pattern id="pt"/></defs>)~"
             R"~(<path d="M0 0H1V1z" fill="url(#lg)"/><path d="M0 0H1V1z" fill="url('#pt')"/>)~"
             R"~(<path d="M0 0H1V1z" fill="url(#missing) green"/><path d="M0 0H1V1z" fill="url(#missing)"/>)~"),
         "g{path4 fill=gradient; path4 fill=pattern; path4 fill=008000; path4}"},
        {"images and text are kept for the caller to refuse",
         svg(R"~(<image href="a.png" width="1" height="1"/><text>x</text><defs><text>not drawn</text></defs>)~"),
         "g{image; text}"},
        {"basic shapes",
         svg(R"~(<rect x="1" y="1" width="5" height="3"/><rect width="5" height="3" rx="1"/><rect width="0" height="3"/>)~"
             R"~(<circle cx="5" cy="5" r="2"/><circle r="0"/><ellipse rx="3" ry="2"/><line x2="5" stroke="black"/>)~"
             R"~(<polyline points="0,0 1,1 2,0 3"/><polygon points="0 0 1 1 2 0"/>)~"),
         "g{path5 fill=000000; path10 fill=000000; path6 fill=000000; path6 fill=000000; "
         "path2 fill=000000 stroke=000000 w=1; path3 fill=000000; path4 fill=000000}"},
        {"percentages resolve against the viewport",
         svg(R"~(<rect x="10%" width="50%" height="50%"/><circle r="10%"/>)~", R"~(width="200" height="100")~"),
         "g{path5 fill=000000; path6 fill=000000}"},
        {"stroke settings",
         svg(R"~(<path d="M0 0H9" stroke="#000" stroke-width="3" stroke-linecap="round" stroke-linejoin="bevel" )~"
             R"~(stroke-miterlimit="2" stroke-dasharray="1 2 3" stroke-dashoffset="1"/>)~"
             R"~(<path d="M0 0H9" stroke="#000" stroke-linejoin="miter-clip" stroke-linecap="square" stroke-miterlimit="0.5"/>)~"
             R"~(<path d="M0 0H9" stroke="#000" stroke-dasharray="1 -2"/><path d="M0 0H9" stroke="#000" stroke-dasharray="0 0"/>)~"
             R"~(<path d="M0 0H9" stroke="#000" stroke-width="0"/><path d="M0 0H9" stroke="#000" stroke-width="1pt"/>)~"),
         "g{path2 fill=000000 stroke=000000 w=3 round-cap bevel limit=2 dash=1,2,3,1,2,3+1; "
         "path2 fill=000000 stroke=000000 w=1 square-cap miter-clip limit=1; path2 fill=000000 stroke=000000 w=1; "
         "path2 fill=000000 stroke=000000 w=1; path2 fill=000000; path2 fill=000000 stroke=000000 w=1.33333}"},
        {"use draws the referenced element at x, y with the use's properties",
         svg(R"~(<defs><path id="p" d="M0 0H1V1z"/></defs><use xlink:href="#p" x="3" y="4" fill="red"/><use href="#p"/>)~"
             R"~(<use href="#nothing"/><use href="other.svg#p"/>)~"),
         "g{g{path4 fill=ff0000 [1 0 0 1 3 4]}; g{path4 fill=000000}}"},
        {"symbols drawn through use, clipped unless overflow is visible",
         svg(R"~(<defs><symbol id="s" overflow="visible"><path d="M0 0H1V1z"/></symbol><symbol id="t"><path d="M0 0H1V1z"/></symbol></defs>)~"
             R"~(<g transform="scale(1,-1)"><use xlink:href="#s" x="2" fill="#000000"/></g><use xlink:href="#t"/>)~"),
         "g{g{g{g{path4 fill=000000 [1 0 0 -1 2 0]}}}; g{g{path4 fill=000000 clip(0,0 100,0 100,50 0,50)}}}"},
        {"a symbol's viewBox fits the use's size",
         svg(R"~(<symbol id="s" viewBox="0 0 2 2" overflow="visible"><path d="M0 0H1V1z"/></symbol><use href="#s" width="10" height="10"/>)~"),
         "g{g{g{path4 fill=000000 [5 0 0 5 0 0]}}}"},
        {"nested svg viewports",
         svg(R"~(<svg x="5" width="10" height="10" viewBox="0 0 1 1" overflow="visible"><path d="M0 0H1V1z"/></svg><svg><path d="M0 0H1V1z"/></svg>)~"),
         "g{g{path4 fill=000000 [10 0 0 10 5 0]}; g{path4 fill=000000 clip(0,0 100,0 100,50 0,50)}}"},
        {"a nested viewport clips to its rectangle on the canvas, inside the clip of the one around it",
         svg(R"~(<g transform="translate(10 0) scale(2)"><svg x="1" y="2" width="20" height="10" viewBox="0 0 2 1">)~"
             R"~(<svg width="1" height="4"><path d="M0 0H1V1z"/></svg></svg></g>)~"),
         "g{g{g{g{path4 fill=000000 clip(12,4 32,4 32,24 12,24) [20 0 0 20 12 4]}}}}"},
        {"switch draws its first eligible child",
         svg(R"~(<switch><foreignObject/><path requiredExtensions="x" d="M0 0H2V2z"/><path d="M0 0H1V1z"/><path d="M0 0H3V3z"/></switch>)~"),
         "g{g{path4 fill=000000}}"},
        {"elements of other namespaces are skipped",
         svg(R"~(<x:path xmlns:x="urn:other" d="M0 0H1V1z"/><metadata><rdf/></metadata><a><path d="M0 0H1V1z"/></a>)~"),
         "g{g{path4 fill=000000}}"},
        {"a document without the SVG namespace is read as SVG",
         R"~(<svg width="10" height="10"><g fill="red"><path d="M0 0H1V1z"/></g></svg>)~", "g{g{path4 fill=ff0000}}"},
        {"document type declarations and internal entities",
         R"~(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY d "M0 0H1V1z">]><svg xmlns="http://www.w3.org/2000/svg"><path d="&d;"/></svg>)~",
         "g{path4 fill=000000}"},
        {"root effects", svg("", R"~(opacity="0.25" width="1" height="1")~"), "g opacity=0.25{}"},
        {"an empty style element is harmless", svg(R"~(<style> /* none */ </style><path d="M0 0H1V1z"/>)~"),
         "g{path4 fill=000000}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse_svg(c.svg);
        // The assertion ends the test at the first document that fails to parse, because there is
        // no tree to describe; a wrong tree below just fails its case and the loop goes on.
        ASSERT_TRUE(doc.ok()) << doc.error().display();
        EXPECT_EQ(describe(doc->root), c.tree);
    }
}

TEST(SvgReader, CanvasSize) {
    struct Case {
        const char* attributes;
        float width, height;
    };
    // Sizes are in CSS pixels, 96 to the inch: 12pt is 12 * 4 / 3 = 16, and 2.54cm is an inch, so
    // 96. A percentage is taken of the viewBox, 50% of 30 being 15, and a missing height comes
    // from the viewBox too. A width of 0 is a valid size, not an error.
    const Case cases[] = {
        {R"~(width="12.5pt" height="12pt" viewBox="0 0 12.5 12")~", 12.5f * 4 / 3, 16},
        {R"~(viewBox="0 0 30 20")~", 30, 20},
        {R"~(width="50%" viewBox="0 0 30 20")~", 15, 20},
        {R"~(width="1in" height="2.54cm")~", 96, 96},
        {"", 100, 100},
        {R"~(width="0" height="7")~", 0, 7},
    };
    for (const Case& c : cases) {
        auto doc = parse_svg(svg("", c.attributes));
        ASSERT_TRUE(doc.ok()) << c.attributes;
        // Converting units rounds, as in 12.5 * 4 / 3, so the comparison allows a few units in the
        // last place.
        EXPECT_FLOAT_EQ(doc->width, c.width) << c.attributes;
        EXPECT_FLOAT_EQ(doc->height, c.height) << c.attributes;
    }
}

TEST(SvgReader, Refusals) {
    std::string deep;
    // 300 levels are well past the limit of 256 and still well-formed XML, so the refusal comes
    // from the depth check and not from a syntax error.
    for (int i = 0; i < 300; ++i) deep += "<g>";
    for (int i = 0; i < 300; ++i) deep += "</g>";
    // Each level draws the one below it twice: 2^30 paths if expanded.
    std::string bomb = R"~(<defs><path id="u0" d="M0 0H1V1z"/>)~";
    // Group i uses group i - 1 twice, so the number of paths doubles at each level while the text
    // grows by one short line. Level 20 would already give 1048576 paths, past the limit of
    // 1000000 nodes. The limit has to count nodes as they are produced, since the document itself
    // holds few elements.
    for (int i = 1; i <= 30; ++i)
        bomb += "<g id=\"u" + std::to_string(i) + "\"><use href=\"#u" + std::to_string(i - 1) + "\"/><use href=\"#u" +
                std::to_string(i - 1) + "\"/></g>";
    // Nothing inside defs is drawn by itself; this one use sets off the whole expansion.
    bomb += "</defs><use href=\"#u30\"/>";
    struct Case {
        const char* name;
        std::string svg;
        std::string error;
    };
    // The errors come from different stages: XML parsing, the check of the root element,
    // unsupported features, and building the tree. A use may not draw itself directly, nor through
    // a group that contains it, and the message names the reference that closes the loop. The
    // external entity has to end in an error, never in the content of the file it names.
    const Case cases[] = {
        {"not XML", "<svg><g></svg>", "XML error at line 1: mismatched tag"},
        {"empty text", "", "XML error at line 1: no element found"},
        {"another root", R"~(<html xmlns="http://www.w3.org/2000/svg"/>)~",
         "the root element is not an SVG <svg> element"},
        {"an SVG root in another namespace", R"~(<svg xmlns="urn:x"/>)~",
         "the root element is not an SVG <svg> element"},
        {"external entities are never read",
         R"~(<!DOCTYPE svg [<!ENTITY e SYSTEM "/etc/passwd">]><svg xmlns="http://www.w3.org/2000/svg">&e;</svg>)~",
         "XML error at line 1: error in processing external entity reference"},
        {"style sheets", svg("<style>path { fill: none }</style>"),
         "CSS style sheets are outside the supported SVG subset"},
        {"markers", svg(R"~(<marker id="m"/><path d="M0 0H9" marker-end="url(#m)"/>)~"),
         "SVG markers are outside the supported SVG subset"},
        {"a broken transform", svg(R"~(<g transform="translate(1 2"/>)~"), "invalid transform \"translate(1 2\""},
        {"a use that draws itself", svg(R"~(<use id="u" href="#u"/>)~"),
         "SVG use element refers to itself through \"#u\""},
        {"a use inside what it draws", svg(R"~(<g id="a"><path d="M0 0H1V1z"/><use href="#a"/></g>)~"),
         "SVG use element refers to itself through \"#a\""},
        {"nesting too deep", svg(deep), "elements are nested more than 256 deep"},
        {"exponential use expansion", svg(bomb), "the drawing has more than 1000000 nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse_svg(c.svg);
        // This stops the test before error() is read from a result that succeeded.
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().display(), c.error);
    }
}

TEST(SvgReader, EntityExpansionIsBounded) {
    // Ten levels of tenfold expansion would make 10^10 bytes.
    std::string doctype = "<!DOCTYPE svg [<!ENTITY a0 \"xxxxxxxxxx\">";
    // The entity a0 holds 10 bytes, and each further one is ten references to the one before, so
    // a1 stands for 100 bytes and a10 for 10^11. Declaring them is cheap, as the references are
    // kept unexpanded until something uses a10.
    for (int i = 1; i <= 10; ++i) {
        doctype += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) doctype += "&a" + std::to_string(i - 1) + ";";
        doctype += "\">";
    }
    doctype += "]>";
    // The reference stands in a desc element, which draws nothing, so limits on nodes or elements
    // would not help; the expansion has to be stopped while the text is being parsed.
    auto doc = parse_svg(doctype + R"~(<svg xmlns="http://www.w3.org/2000/svg"><desc>&a10;</desc></svg>)~");
    ASSERT_FALSE(doc.ok());
    // Just the prefix is checked, which shows that XML parsing failed without tying the test to
    // the parser's wording.
    EXPECT_NE(doc.error().message().find("XML error"), std::string::npos) << doc.error().display();
}

TEST(SvgReader, ElementLimit) {
    std::string many;
    // Twenty empty groups and the root make 21 elements. They are siblings and draw nothing, so
    // neither the depth limit nor the node limit is near, and the lowered element limit is what
    // refuses the document.
    for (int i = 0; i < 20; ++i) many += "<g/>";
    SvgReaderLimits limits;
    limits.max_elements = 10;
    auto doc = parse_svg(svg(many), limits);
    ASSERT_FALSE(doc.ok());
    // The message has to quote the limit passed in, not the built-in default.
    EXPECT_EQ(doc.error().message(), "the document has more than 10 elements");
}

}  // namespace
}  // namespace dorvel::wmf
