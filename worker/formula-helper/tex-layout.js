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
    // Characters missing from MathJax's fonts are written as <text>, which
    // dorvel outlines with a real font; their advance, height and depth in
    // em come with the request, measured in that font, so that the layout
    // leaves them the room they take.
    let textMetrics = {};
    class MeasuredSvg extends SVG {
        createRoot(wrapper) {
            const { w, h, d } = wrapper.getOuterBBox();
            lastBox = { w, h, d };
            return super.createRoot(wrapper);
        }
        measureTextNode(text) {
            let w = 0, h = 0, d = 0;
            for (const ch of adaptor.textContent(text)) {
                const m = textMetrics[ch.codePointAt(0)];
                // An unmeasured character: MathJax's own guess.
                const [advance, height, depth] = m || [/[\u1100-\u11ff\u2e80-\ua4cf\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/u.test(ch) ? 1 : 0.6, 0.75, 0.2];
                w += advance;
                h = Math.max(h, height);
                d = Math.max(d, depth);
            }
            return { w, h, d };
        }
    }
    const svg = new MeasuredSvg({ fontCache: 'none', mtextInheritFont: false, merrorInheritFont: false });
    const document = mathjax.document('', { InputJax: tex, OutputJax: svg });
    engine = {
        convert(latex, display, metrics) {
            lastBox = null;
            // Measured text is cached by MathJax per character run; the
            // metrics of a request are the same for every request of one
            // configuration, but a new set must not meet old entries.
            const key = JSON.stringify(metrics || {});
            if (key !== engine.metricsKey) {
                engine.metricsKey = key;
                textMetrics = metrics || {};
                svg.unknownCache.clear();
            }
            // ex matches the x-height of MathJax's own font, so nothing is
            // rescaled to fit a surrounding text font.
            const node = document.convert(latex, { display, em: 16, ex: 16 * 0.442, containerWidth: 80 * 16 });
            const box = lastBox;
            const root = adaptor.firstChild(node);
            applyStyles(adaptor, root, box);
            const inner = adaptor.innerHTML(root);
            document.clear();
            return { box, inner };
        },
    };
    return engine;
}

class ParseError extends Error {}

// MathJax leaves part of its drawing to a style sheet that a page would
// carry and a standalone picture does not: table rules are strokes of
// 70 units (the drawing's stroke width is 0 everywhere else), the table
// and label viewports of \tag show what overflows them, and nested
// viewports take their size from the root's. Those rules are written on
// the elements themselves, so the picture draws alone what MathJax meant.
function applyStyles(adaptor, root, box) {
    // A tagged equation's root is as wide as its container and has no
    // viewBox; its nested viewports then span the measured box, whose top
    // lies at the box's height above the baseline.
    const viewBox = (adaptor.getAttribute(root, 'viewBox') || '').trim().split(/\s+/);
    const fitted = viewBox.length === 4;
    const rootWidth = fitted ? viewBox[2] : box ? String(box.w * 1000) : null;
    const rootHeight = fitted ? viewBox[3] : box ? String((box.h + box.d) * 1000) : null;
    const rootTop = !fitted && box ? String(-box.h * 1000) : null;
    const attr = (n, name) => (n && adaptor.kind(n) !== '#text' ? adaptor.getAttribute(n, name) : null);
    const isTable = (n) => n && ((adaptor.kind(n) === 'g' && attr(n, 'data-mml-node') === 'mtable') ||
                                 (adaptor.kind(n) === 'svg' && attr(n, 'data-table') != null));
    const walk = (n, parent, grand) => {
        const kind = adaptor.kind(n);
        if (kind === '#text' || kind === '#comment') return;
        if (kind === 'svg' && n !== root) {
            if (attr(n, 'width') == null && rootWidth) adaptor.setAttribute(n, 'width', rootWidth);
            if (attr(n, 'height') == null && rootHeight) adaptor.setAttribute(n, 'height', rootHeight);
            if (attr(n, 'y') == null && rootTop) adaptor.setAttribute(n, 'y', rootTop);
            if (adaptor.kind(parent) === 'g' && grand && adaptor.kind(grand) === 'g' && attr(grand, 'data-mml-node') === 'mtable') {
                adaptor.setAttribute(n, 'overflow', 'visible');
            }
        }
        const tableChild = isTable(parent) || (parent && adaptor.kind(parent) === 'g' && grand &&
                                                adaptor.kind(grand) === 'svg' && attr(grand, 'data-table') != null);
        if (tableChild && ((kind === 'line' && attr(n, 'data-line') != null) || (kind === 'rect' && attr(n, 'data-frame') != null))) {
            adaptor.setAttribute(n, 'stroke-width', '70');
            adaptor.setAttribute(n, 'fill', 'none');
        }
        if (tableChild) {
            const classes = (attr(n, 'class') || '').split(/\s+/);
            if (classes.includes('mjx-dashed')) adaptor.setAttribute(n, 'stroke-dasharray', '140');
            if (classes.includes('mjx-dotted')) {
                adaptor.setAttribute(n, 'stroke-linecap', 'round');
                adaptor.setAttribute(n, 'stroke-dasharray', '0,140');
            }
        }
        for (const child of adaptor.childNodes(n)) walk(child, n, parent);
    };
    walk(root, null, null);
}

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
    const { box, inner } = load().convert(request.latex, request.display === true, request.text_metrics);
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
