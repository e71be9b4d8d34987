'use strict';
// The typesetting engine: Typst compilers whose main document is the render
// template, kept between formulas. The default compiler has no fonts of the
// user's; up to four more are kept for font-file configurations, the most
// recently used first.
const fs = require('fs');
const path = require('path');
const { requireModule } = require('./modules');

const ROOT = '/dorvel-formula';
const FALLBACK_FAMILIES = ['Noto Serif SC', 'Noto Serif CJK SC', 'Source Han Serif SC', 'SimSun', 'Songti SC', 'STSong'];
const FORMULA_LABEL = 'latex2wmf-formula';
const METRICS_LABEL = 'latex2wmf-metrics';
const BASELINE_LABEL = 'latex2wmf-baseline';
// The source file that holds one formula's inputs, replaced per compilation,
// and the one that holds the fonts, replaced when they change.
const INPUTS_FILE = 'formula-inputs.typ';
const FONTS_FILE = 'formula-fonts.typ';
const MAX_FILE_ENGINES = 4;
// Every eighth compilation drops the memoised results unused in the last
// eight. Evicting after each compilation also cost the picture export a
// third of its time, redoing what the next formula mostly needs again.
const CACHE_AGE = 8;
const EVICT_EVERY = 8;
let compilations = 0;
// Strut metrics kept, one entry per engine, math font and size; a document
// has few, and the map is emptied when full.
const MAX_STRUTS = 256;

let compilerClass = null;
let builtinFonts = null;
let sources = null;
const fileEngines = [];  // { key, compiler }, most recently used first
let defaultEngine = null;
// The fonts source each compiler holds now.
const fontsHeld = new WeakMap();
// The hidden strut's height and baseline, by strutKey.
const struts = new Map();

function typstDir() {
    return path.join(__dirname, 'typst');
}

function loadSources() {
    if (sources) return sources;
    const read = (name) => fs.readFileSync(path.join(typstDir(), name), 'utf8');
    const quoted = FALLBACK_FAMILIES.map((f) => JSON.stringify(f)).join(', ');
    const template = read('template.typ')
        .replaceAll('@FORMULA_LABEL@', FORMULA_LABEL)
        .replaceAll('@METRICS_LABEL@', METRICS_LABEL)
        .replaceAll('@BASELINE_LABEL@', BASELINE_LABEL)
        .replace('@INPUTS_FILE@', INPUTS_FILE);
    const scope = read('scope.typ').replace('@FALLBACK_FAMILIES@', quoted).replace('@FONTS_FILE@', FONTS_FILE);
    sources = {
        main: template,
        files: [...['formula.typ', 'prelude.typ', 'commands.typ'].map((name) => [name, read(name)]), ['scope.typ', scope]],
    };
    return sources;
}

// The built-in math fonts, read once: DORVEL_MATH_FONT_DIR, else the fonts
// folder of the runtime this helper was installed with.
function loadBuiltinFonts() {
    if (builtinFonts) return builtinFonts;
    const dir = process.env.DORVEL_MATH_FONT_DIR || path.resolve(__dirname, '..', '..', 'fonts', 'math');
    builtinFonts = ['XITSMath-Regular.otf', 'STIXTwoMath-Regular.otf'].map((name) => {
        const file = path.join(dir, name);
        try {
            return fs.readFileSync(file);
        } catch (error) {
            throw new Error(`cannot read the built-in math font ${file}: ${error.message}`);
        }
    });
    return builtinFonts;
}

function buildCompiler(givenFonts) {
    if (!compilerClass) {
        compilerClass = requireModule('@myriaddreamin/typst-ts-node-compiler').NodeCompiler;
    }
    const { main, files } = loadSources();
    // The catalog: the given fonts, the built-in math fonts, then the
    // engine's own fonts and the fonts installed on the system.
    const compiler = compilerClass.create({
        workspace: ROOT,
        fontArgs: [{ fontBlobs: [...givenFonts, ...loadBuiltinFonts()] }],
    });
    for (const [name, text] of files) compiler.addSource(`${ROOT}/${name}`, text);
    compiler.addSource(`${ROOT}/main.typ`, main);
    return compiler;
}

// The compiler for a request: "default", or a font-file key with the fonts'
// data (base64) when this helper may not have built it yet.
function engineFor(request) {
    if (request.engine === 'default') {
        if (!defaultEngine) defaultEngine = buildCompiler([]);
        return defaultEngine;
    }
    const index = fileEngines.findIndex((entry) => entry.key === request.engine);
    if (index >= 0) {
        const [entry] = fileEngines.splice(index, 1);
        fileEngines.unshift(entry);
        return entry.compiler;
    }
    if (!Array.isArray(request.fonts)) return null;
    const compiler = buildCompiler(request.fonts.map((data) => Buffer.from(data, 'base64')));
    fileEngines.unshift({ key: request.engine, compiler });
    fileEngines.length = Math.min(fileEngines.length, MAX_FILE_ENGINES);
    return compiler;
}

function diagnostic(d) {
    return {
        severity: d.severity === 1 || d.severity === 'error' ? 'error' : 'warning',
        message: String(d.message ?? ''),
        path: d.path ? String(d.path) : '',
        range: d.range ?? null,
    };
}

function diagnostics(nodeError) {
    if (!nodeError) return [];
    return (nodeError.shortDiagnostics || []).map(diagnostic);
}

// A Typst string literal of any text in ASCII alone: quotes and
// backslashes escaped, control and non-ASCII characters as \u{...}. The
// engine takes a source file replaced by text that differs from the old
// only in certain bits of a multi-byte character for unchanged: after
// "ℓ", a formula "↓" was laid out as "ℓ" (and "→" after "ℒ", "⊑" after
// "∑"), whichever came first in a helper winning. In ASCII the two texts
// differ where it sees them.
function typstString(text) {
    let escaped = '';
    for (const c of String(text)) {
        const code = c.codePointAt(0);
        if (c === '\\' || c === '"') escaped += `\\${c}`;
        else if (code < 0x20 || code >= 0x7f) escaped += `\\u{${code.toString(16)}}`;
        else escaped += c;
    }
    return `"${escaped}"`;
}

// The inputs file of one request: `measured` selects the template's metrics
// measured apart from the page, `measureStrut` asks the page metrics for
// the strut.
function inputsSource(request, measured, measureStrut) {
    return `#let inputs = (formula: ${typstString(request.formula)}, ` +
        `font_size_pt: ${typstString(String(request.size))}, measured: ${measured}, measure_strut: ${measureStrut})\n`;
}

// The fonts of a request as their source file's text.
function fontsSource(request) {
    return `#let fonts = (math_font: ${typstString(request.math_font)}, ` +
        `calligraphic_font: ${typstString(request.calligraphic_font)})\n`;
}

// Gives the compiler the request's inputs; the fonts only when they differ
// from the ones it holds, so that it keeps the scope built for them.
function setInputs(compiler, request, measured, measureStrut) {
    const fonts = fontsSource(request);
    if (fontsHeld.get(compiler) !== fonts) {
        compiler.addSource(`${ROOT}/${FONTS_FILE}`, fonts);
        fontsHeld.set(compiler, fonts);
    }
    compiler.addSource(`${ROOT}/${INPUTS_FILE}`, inputsSource(request, measured, measureStrut));
}

// The strut depends on the engine's fonts, the math font and the size only.
function strutKey(request) {
    return JSON.stringify([request.engine, request.math_font, String(request.size)]);
}

// The exported SVG without the line breaks and indentation between its
// tags, which carry nothing in a picture of paths and make a fifth of the
// text that is sent, escaped, read and parsed for every formula. Text and
// style content, where white space counts, leaves the picture as it is.
const BETWEEN_TAGS = />\n\s*</g;
const WHITESPACE_MATTERS = /<(?:text|style|foreignObject)\b|xml:space/;
function compactSvg(svg) {
    return WHITESPACE_MATTERS.test(svg) ? svg : svg.replace(BETWEEN_TAGS, '><');
}

// The page's size from the root of its exported SVG, which the engine
// writes with every digit of the lengths.
function pageSize(svg) {
    const found = /^<svg [^>]*?viewBox="0 0 ([^ "]+) ([^ "]+)"/.exec(svg);
    return found ? { width: Number(found[1]), height: Number(found[2]) } : null;
}

// One compilation with the chosen metrics; `metrics` is absent when the
// document did not give them. Null when the page metrics cannot stand for
// the measured ones: the formula then goes to the measured form.
function compileWith(compiler, request, measured) {
    const known = measured ? null : struts.get(strutKey(request));
    setInputs(compiler, request, measured, !measured && !known);
    const result = compiler.compile({ mainFilePath: `${ROOT}/main.typ` });
    const warnings = diagnostics(result.takeWarnings());
    const error = result.takeError();
    try {
        if (error) return { ok: true, compiled: false, warnings, errors: diagnostics(error) };
        const doc = result.result;
        const answer = { ok: true, compiled: true, warnings, pages: doc.numOfPages };
        if (answer.pages !== 1) return answer;
        const found = compiler.query(doc, { selector: `<${METRICS_LABEL}>` });
        const values = found.length === 1 ? found[0].value : null;
        if (!values) return answer;
        const svg = compactSvg(compiler.plainSvg(doc));
        if (measured) return { ...answer, metrics: values, svg };
        const page = pageSize(svg);
        // A formula without its one baseline mark, or a box whose bottom is
        // not the page's, is not what the page metrics assume.
        if (!page || typeof values.baseline !== 'number' || values.bottom !== page.height) {
            return null;
        }
        let strut = known;
        if (!strut) {
            strut = { strut_height: values.strut_height, strut_baseline: values.strut_baseline };
            if (struts.size >= MAX_STRUTS) struts.clear();
            struts.set(strutKey(request), strut);
        }
        const metrics = { width: page.width, height: page.height, baseline: values.baseline, ...strut };
        return { ...answer, metrics, svg };
    } finally {
        if (++compilations % EVICT_EVERY === 0) compiler.evictCache(CACHE_AGE);
    }
}

// Compiles one formula. The answer carries the warnings, and either the
// compiler's errors or the page count, the metrics and the page SVG. The
// page gives the metrics of most formulas in its one layout; the rest are
// measured apart and say so (`measured`). `options.measured` measures every
// formula apart.
function typeset(request, options = {}) {
    const compiler = engineFor(request);
    if (!compiler) return { ok: false, unknown_engine: true };
    if (options.measured) return compileWith(compiler, request, true);
    const answer = compileWith(compiler, request, false);
    return answer || { ...compileWith(compiler, request, true), measured: true };
}

module.exports = { typeset };
