'use strict';
// The TeX-style layout engine: MathJax's TeX input and SVG output, glyphs
// written as outline paths (no font cache, no text for known characters).
const { requireModule } = require('./modules');

// Packages that load code at run time, report errors as rendered text instead
// of failing, or need a browser are left out: an undefined command must fail
// the formula with the engine's own message.
const EXCLUDED = new Set(['autoload', 'require', 'noerrors', 'noundefined', 'setoptions', 'bussproofs', 'html']);

let engine = null;

function load() {
    if (engine) return engine;
    const base = 'mathjax-full/js/';
    const { mathjax } = requireModule(base + 'mathjax.js');
    const { TeX } = requireModule(base + 'input/tex.js');
    const { SVG } = requireModule(base + 'output/svg.js');
    const { liteAdaptor } = requireModule(base + 'adaptors/liteAdaptor.js');
    const { RegisterHTMLHandler } = requireModule(base + 'handlers/html.js');
    const { AllPackages } = requireModule(base + 'input/tex/AllPackages.js');

    const adaptor = liteAdaptor();
    RegisterHTMLHandler(adaptor);
    const tex = new TeX({
        packages: AllPackages.filter((name) => !EXCLUDED.has(name)),
        formatError: (jax, error) => {
            throw new ParseError(error.message);
        },
    });
    // The box of the root as the output jax measured it, in em.
    let lastBox = null;
    class MeasuredSvg extends SVG {
        createRoot(wrapper) {
            const { w, h, d } = wrapper.getOuterBBox();
            lastBox = { w, h, d };
            return super.createRoot(wrapper);
        }
    }
    const svg = new MeasuredSvg({ fontCache: 'none', mtextInheritFont: false, merrorInheritFont: false });
    const document = mathjax.document('', { InputJax: tex, OutputJax: svg });
    engine = {
        convert(latex, display) {
            lastBox = null;
            // ex matches the x-height of MathJax's own font, so nothing is
            // rescaled to fit a surrounding text font.
            const node = document.convert(latex, { display, em: 16, ex: 16 * 0.442, containerWidth: 80 * 16 });
            const box = lastBox;
            const root = adaptor.firstChild(node);
            const viewBox = adaptor.getAttribute(root, 'viewBox');
            const inner = adaptor.innerHTML(root);
            document.clear();
            return { box, viewBox, inner };
        },
    };
    return engine;
}

class ParseError extends Error {}

// MathJax draws the middle of a stretched brace, arrow or delimiter as a
// straight extender glyph cut to length by a nested <svg> viewport, a clip
// that a metafile cannot express. Such an extender is an axis-aligned
// rectangle, so the cut is done here: the rectangle is intersected with the
// viewport and drawn as a plain <rect>. Anything else is left for the
// metafile conversion to refuse.
const EXTENDER = /<svg width="([-\d.]+)" height="([-\d.]+)" x="([-\d.]+)" y="([-\d.]+)" viewBox="([-\d. ]+)">(<path[^>]*><\/path>)<\/svg>/g;
const RECTANGLE = /^M([-\d.]+) ([-\d.]+)V([-\d.]+)H([-\d.]+)V([-\d.]+)H([-\d.]+)Z$/;

function cutExtenders(svg) {
    return svg.replace(EXTENDER, (whole, width, height, x, y, viewBox, path) => {
        const d = /\sd="([^"]*)"/.exec(path);
        const rect = d && RECTANGLE.exec(d[1]);
        if (!rect) return whole;
        const [vx, vy, vw, vh] = viewBox.trim().split(/\s+/).map(Number);
        const scale = /transform="scale\(([-\d.]+)(?:,([-\d.]+))?\)"/.exec(path);
        const sx = scale ? Number(scale[1]) : 1;
        const sy = scale ? Number(scale[2] ?? scale[1]) : 1;
        const xs = [Number(rect[1]), Number(rect[4]), Number(rect[6])].map((v) => v * sx);
        const ys = [Number(rect[2]), Number(rect[3]), Number(rect[5])].map((v) => v * sy);
        const left = Math.max(Math.min(...xs), vx), right = Math.min(Math.max(...xs), vx + vw);
        const top = Math.max(Math.min(...ys), vy), bottom = Math.min(Math.max(...ys), vy + vh);
        if (!(right > left && bottom > top) || !(vw > 0 && vh > 0)) return '';
        const kx = Number(width) / vw, ky = Number(height) / vh;
        return `<rect x="${Number(x) + (left - vx) * kx}" y="${Number(y) + (top - vy) * ky}" ` +
            `width="${(right - left) * kx}" height="${(bottom - top) * ky}"></rect>`;
    });
}

// Lays the formula out and returns its box (em) and an SVG in points: the
// box's left edge at x 0, its top at y 0, glyphs opaque black.
function texLayout(request) {
    const size = request.size;
    const { box, inner } = load().convert(request.latex, request.display === true);
    if (!box) throw new Error('the TeX layout engine reported no box');
    const k = size / 1000;  // MathJax draws in thousandths of an em
    const width = box.w * size;
    const height = (box.h + box.d) * size;
    const svg =
        `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}" ` +
        `width="${width}pt" height="${height}pt">` +
        `<g color="#000000" transform="scale(${k}) translate(0 ${box.h * 1000})">${cutExtenders(inner)}</g></svg>`;
    return { w: box.w, h: box.h, d: box.d, svg };
}

module.exports = { texLayout, ParseError };
