'use strict';
// The formula helper's metrics from the page's one layout against the ones
// measured apart from the page: the same numbers to the last bit, the same
// picture and the same diagnostics, on formulas whose baseline, depth or
// size is awkward, in both math fonts and with a font file of the user's.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const fontDir = process.env.DORVEL_MATH_FONT_DIR ||
    path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'dorvel-setup', 'math-fonts');
const haveFonts = fs.existsSync(path.join(fontDir, 'XITSMath-Regular.otf'));
// A math font outside the built-in ones, when the machine has it.
const userFont = '/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf';

let typeset = null;
function helper() {
    if (!typeset) {
        process.env.DORVEL_MATH_FONT_DIR = fontDir;
        process.env.RAYON_NUM_THREADS = '1';
        typeset = require('../formula-helper/typeset').typeset;
    }
    return typeset;
}

// Engine markup as the converter prints it.
const FORMULAS = [
    ['inline letter', '$x$'],
    ['inline fraction taller than the text', '$frac(frac(1, 2), 3)$'],
    ['inline rows', '$a & = b \\ c & = d$'],
    ['inline cases', '$lr(\\{ mat(delim: #none, row-gap: #0em, column-gap: #0pt, arraycell(#"l", a, left: #0pt, right: #0pt, stretch: #1.2); arraycell(#"l", b, left: #0pt, right: #0pt, stretch: #1.2)), size: #(90.1% + 0.1em))$'],
    ['inline deep limits', '$attach(∑, b: i = 1, t: n) attach(e, t: attach(e, t: x))$'],
    ['inline CJK text in a script', '$attach(x, b: "下标") + "中文"$'],
    ['inline coloured text', '$text(fill: #rgb(0, 255, 0), "é")$'],
    ['inline without ink', '$thin$'],
    ['inline empty', '$$'],
    ['display single line', '$ E = m attach(c, t: 2) $'],
    ['display aligned rows', '$ a & = b + c \\ "" & = d \\ "" & = frac(e, f) $'],
    ['display rows with extra space and a number', '$ frac(a, b) & = c \\ d & = attach(∑, b: i = 1, t: n) i wide upright(\\( 3 \\. 1 \\)) $'],
    ['display gathered rows', '$ x = 1 \\ y = attach(∫, b: 0, t: 1) f \\ z $'],
    ['display first row without ink', '$ "" \\ a = b $'],
    ['display cases', '$ f = lr(\\{ mat(delim: #none, row-gap: #0em, column-gap: #0pt, arraycell(#"l", 1, left: #0pt, right: #1em, stretch: #1.2), arraycell(#"l", x > 0, left: #0pt, right: #0pt, stretch: #1.2); arraycell(#"l", 0, left: #0pt, right: #1em, stretch: #1.2), arraycell(#"l", "sonst", left: #0pt, right: #0pt, stretch: #1.2)), size: #(90.1% + 0.1em)) $'],
    ['display array with rules', '$ mat(delim: #none, row-gap: #0em, column-gap: #0pt, augment: #(hline: (0, 1, 2,), vline: (0, 1, 2,), stroke: 0.4pt), arraycell(#"c", a), arraycell(#"c", b); arraycell(#"c", frac(c, d)), arraycell(#"c", e)) $'],
    ['display substack limits', '$ attach(op("lim", limits: #true), b: mat(delim: #none, row-gap: #0em, substackcell(x → 0, below: #true); substackcell(y → 1, above: #true))) f $'],
    ['display CJK text', '$ "当 "x → 0" 时，"f \\( x \\) → 1 $'],
    ['display wide accent and calligraphic letters', '$ wideaccent(a b c, hat) mathcal(A) mathscr(B) frak(C) $'],
    ['display without ink', '$ thin $'],
    ['display nested styles', '$ display(attach(∑, b: i) inline(attach(∑, b: j) script(x))) $'],
];

function request(formula, font) {
    return {
        op: 'typeset', formula, size: font.size, math_font: font.family,
        calligraphic_font: 'New Computer Modern Math', engine: font.engine, fonts: font.fonts,
    };
}

function fontConfigurations() {
    const list = [
        { name: 'XITS Math 12 pt', family: 'XITS Math', size: 12, engine: 'default' },
        { name: 'STIX Two Math 10.5 pt', family: 'STIX Two Math', size: 10.5, engine: 'default' },
    ];
    if (fs.existsSync(userFont)) {
        list.push({
            name: 'a font file', family: 'Latin Modern Math', size: 12, engine: 'file:test-latin-modern',
            fonts: [fs.readFileSync(userFont).toString('base64')],
        });
    }
    return list;
}

test('the page metrics are the measured metrics, bit for bit', { skip: !haveFonts && 'no built-in math fonts' }, () => {
    const typesetFormula = helper();
    for (const font of fontConfigurations()) {
        for (const [name, formula] of FORMULAS) {
            const r = request(formula, font);
            const page = typesetFormula(r);
            const measured = typesetFormula(r, { measured: true });
            const where = `${name} (${font.name})`;
            assert.strictEqual(page.compiled, true, `${where}: ${JSON.stringify(page.errors)}`);
            // The page form served it: no second layout.
            assert.strictEqual(page.measured, undefined, where);
            assert.deepStrictEqual(Object.keys(page.metrics).sort(), Object.keys(measured.metrics).sort(), where);
            for (const key of Object.keys(measured.metrics)) {
                assert.ok(Object.is(page.metrics[key], measured.metrics[key]),
                    `${where}: ${key} ${page.metrics[key]} against ${measured.metrics[key]}`);
            }
            assert.strictEqual(page.svg, measured.svg, where);
            assert.deepStrictEqual(page.warnings, measured.warnings, where);
        }
    }
});

test('what the page metrics cannot serve is measured apart; failures are the same in both forms',
    { skip: !haveFonts && 'no built-in math fonts' }, () => {
        const typesetFormula = helper();
        const font = fontConfigurations()[0];
        // Markup that is no equation has no baseline mark.
        const text = typesetFormula(request('plain words', font));
        assert.strictEqual(text.measured, true);
        assert.deepStrictEqual(text.metrics, typesetFormula(request('plain words', font), { measured: true }).metrics);
        const broken = request('$attach(x, b: $', font);
        const a = typesetFormula(broken), b = typesetFormula(broken, { measured: true });
        assert.strictEqual(a.compiled, false);
        assert.deepStrictEqual(a.errors.map((e) => e.message), b.errors.map((e) => e.message));
        // The strut of a font and size first met in a failed compilation is
        // measured with the next one.
        const fresh = { ...font, size: 9.25 };
        assert.strictEqual(typesetFormula(request('$attach(x, b: $', fresh)).compiled, false);
        const next = typesetFormula(request('$x$', fresh)), check = typesetFormula(request('$x$', fresh), { measured: true });
        assert.strictEqual(next.metrics.strut_height, check.metrics.strut_height);
        assert.strictEqual(next.metrics.strut_baseline, check.metrics.strut_baseline);
    });

test('formulas set in turn each get their own characters', { skip: !haveFonts && 'no built-in math fonts' }, () => {
    const typesetFormula = helper();
    const font = fontConfigurations()[0];
    // Pairs that differ in one bit of a three-byte character; the engine
    // once laid out the second as the first.
    const glyphs = (formula) => {
        const answer = typesetFormula(request(formula, font));
        assert.strictEqual(answer.compiled, true, formula);
        return [...answer.svg.matchAll(/xlink:href="#(g[0-9A-F]+)"/g)].map((m) => m[1]).join(' ');
    };
    for (const [first, second] of [['ℓ', '↓'], ['∑', '⊑'], ['ℒ', '→'], ['ℑ', '↑']]) {
        for (const display of [false, true]) {
            const wrap = (c) => (display ? `$ ${c} $` : `$${c}$`);
            const a = glyphs(wrap(first)), b = glyphs(wrap(second));
            assert.notStrictEqual(b, a, `${second} after ${first}`);
            assert.strictEqual(glyphs(wrap(first)), a, `${first} again`);
            assert.strictEqual(glyphs(wrap(second)), b, `${second} again`);
        }
    }
});

test('formulas set in turn in different fonts each get their own fonts', { skip: !haveFonts && 'no built-in math fonts' }, () => {
    const typesetFormula = helper();
    const [xits, stix] = fontConfigurations();
    const formula = '$ wideaccent(a b c, hat) mathcal(L) = attach(∑, b: i) x $';
    const first = typesetFormula(request(formula, { ...xits, size: 12 }));
    const other = typesetFormula(request(formula, { ...stix, size: 12 }));
    const again = typesetFormula(request(formula, { ...xits, size: 12 }));
    assert.notStrictEqual(other.svg, first.svg);
    assert.strictEqual(again.svg, first.svg);
    assert.deepStrictEqual(again.metrics, first.metrics);
    // The calligraphic font alone changes too.
    const calligraphic = typesetFormula({ ...request(formula, { ...xits, size: 12 }), calligraphic_font: 'XITS Math' });
    assert.notStrictEqual(calligraphic.svg, first.svg);
});
