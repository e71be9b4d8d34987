'use strict';
// The embedded cross-reference filter on small documents: numbered
// captions, equations, sections and chapters, reference texts, Chinese
// numbering, LaTeX labels.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { run, tempDir, toJson, text, blocksOf, caption, identifier } = require('./helpers');

const CROSSREF = ['--filter', 'pandoc-crossref'];

const ENGLISH = `---
figureTitle: "Figure"
tableTitle: "Table"
titleDelim: ""
figPrefix: "Figure"
tblPrefix: "Table"
secPrefix: "Section"
eqnPrefix: "Equation"
linkReferences: true
autoSectionLabels: true
autoEqnLabels: true
numberSections: true
sectionsDepth: 3
---
`;

const BODY = `
# Intro

## Methods {#sec:methods}

![A cap](a.png){#fig:a}

| x |
|---|
| 1 |

: Tab cap {#tbl:b}

$$ E=mc^2 $$ {#eq:c}

$$ unlabelled $$

# Results {.unnumbered}

![Second](b.png){#fig:b}

![Third](c.png){#fig:c}

See @fig:a, [@tbl:b; @eq:c], [-@sec:methods], @Fig:b, [@fig:a; @fig:b; @fig:c] and @fig:nope.
`;

function lastPara(doc) {
    const paras = blocksOf(doc, 'Para');
    return text(paras[paras.length - 1].c);
}

test('captions, numbers and references with the base settings', () => {
    const doc = toJson(ENGLISH + BODY, CROSSREF);
    assert.deepEqual(blocksOf(doc, 'Header').map((h) => text(h.c[2])), ['1 Intro', '1.1 Methods', 'Results']);
    assert.deepEqual(blocksOf(doc, 'Header').map((h) => h.c[1][0]), ['sec:intro', 'sec:methods', 'sec:results']);
    assert.deepEqual(blocksOf(doc, 'Figure').map(caption), ['Figure 1 A cap', 'Figure 2 Second', 'Figure 3 Third']);
    assert.deepEqual(blocksOf(doc, 'Table').map(caption), ['Table 1 Tab cap']);
    const equations = blocksOf(doc, 'Span').filter((s) => identifier(s) === 'eq:c');
    assert.equal(text(equations[0].c[1]), '$ E=mc^2 \\qquad{(1)}$');
    assert.match(JSON.stringify(doc), /unlabelled \\\\qquad\{\(2\)\}/, 'autoEqnLabels numbers an unlabelled equation');
    assert.equal(lastPara(doc),
        'See Figure~[1](#fig:a), Table~[1](#tbl:b), Equation~[1](#eq:c), [1.1](#sec:methods), ' +
        'Figure~[2](#fig:b), Figure~[1](#fig:a)-[3](#fig:c) and ¿fig:nope?.');
});

test('defaults of the filter without settings', () => {
    const doc = toJson(BODY, CROSSREF);
    assert.deepEqual(blocksOf(doc, 'Header').map((h) => text(h.c[2])), ['Intro', 'Methods', 'Results']);
    assert.deepEqual(blocksOf(doc, 'Figure').map(caption), ['Figure 1: A cap', 'Figure 2: Second', 'Figure 3: Third']);
    assert.equal(lastPara(doc), 'See fig.~1, tbl.~1, eq.~1, 1.1, Fig.~2, figs.~1-3 and ¿fig:nope?.');
});

test('chapters and Chinese prefixes', () => {
    const doc = toJson(`---
figureTitle: "图"
tableTitle: "表"
titleDelim: ""
figPrefix: "图"
secPrefix: "节"
eqnPrefix: "式"
numberSections: true
chapters: True
chaptersDepth: 1
chapDelim: "-"
---

# 引言

## 方法 {#sec:method}

![甲](a.png){#fig:a}

# 结果

![乙](b.png){#fig:b}

$$ x $$ {#eq:x}

见 @fig:a、@fig:b、@eq:x 与 @sec:method。
`, CROSSREF);
    assert.deepEqual(blocksOf(doc, 'Header').map((h) => text(h.c[2])), ['1 引言', '1-1 方法', '2 结果']);
    assert.deepEqual(blocksOf(doc, 'Figure').map(caption), ['图 1-1 甲', '图 2-1 乙']);
    assert.equal(lastPara(doc), '见 图~1-1、图~2-1、式~2-1 与 节~1-1。');
});

test('equations laid out by the block template', () => {
    const doc = toJson(`---
tableEqns: true
eqnBlockInlineMath: true
---

Before $$ a+b $$ {#eq:sum} after.
`, CROSSREF);
    const [div] = blocksOf(doc, 'Div');
    assert.equal(identifier(div), 'eq:sum');
    const [table] = blocksOf(doc, 'Table');
    const cells = table.c[4][0][3][0][1].map((cell) => text(cell[4]));
    assert.deepEqual(cells, ['', '$ a+b $', '(1)']);
    assert.equal(JSON.stringify(table).includes('"InlineMath"'), true, 'eqnBlockInlineMath makes the equation inline');
    assert.deepEqual(blocksOf(doc, 'Para').map((p) => text(p.c)), ['Before', 'after.']);
});

test('subfigures and their references', () => {
    const doc = toJson(`---
figPrefix: "Figure"
subfigureChildTemplate: ($$i$$) $$t$$
subfigureTemplate: $$figureTitle$$ $$i$$$$titleDelim$$ $$t$$
linkReferences: false
---

<div id="fig:group">
![left](l.png){#fig:l}

![right](r.png){#fig:r}

Both sides
</div>

See @fig:r and @fig:group.
`, CROSSREF);
    const figures = blocksOf(doc, 'Figure');
    assert.deepEqual(figures.map(identifier), ['fig:group', 'fig:l', 'fig:r']);
    assert.deepEqual(figures[0].c[0][1], ['subfigures']);
    assert.deepEqual(figures.map(caption), ['Figure 1: Both sides', '(a) left', '(b) right']);
    assert.equal(text(blocksOf(doc, 'Para').pop().c), 'See Figure~1 (b) and Figure~1.');
});

test('LaTeX output gets labels and references for LaTeX to number', () => {
    const dir = tempDir();
    fs.writeFileSync(path.join(dir, 'in.md'), ENGLISH + BODY);
    const latex = run(['in.md', '-t', 'latex', ...CROSSREF], { cwd: dir });
    assert.equal(latex.status, 0, latex.stderr);
    assert.match(latex.stdout, /\\begin\{equation\} E=mc\^2 \\label\{eq:c\}\\end\{equation\}/);
    assert.match(latex.stdout, /\\caption\{A cap\}\\label\{fig:a\}/);
    assert.match(latex.stdout, /See Figure~\\ref\{fig:a\}, Table~\\ref\{tbl:b\}, Equation~\\ref\{eq:c\}/);
    assert.doesNotMatch(latex.stdout, /section\{1 Intro/);
});

test('templates from the metadata', () => {
    const doc = toJson(`---
figureTemplate: "Fig. $$i$$ — $$t$$"
refIndexTemplate: "<$$i$$>"
---

![Cap](a.png){#fig:a}

See @fig:a.
`, CROSSREF);
    assert.deepEqual(blocksOf(doc, 'Figure').map(caption), ['Fig. 1 — Cap']);
    assert.equal(text(blocksOf(doc, 'Para').pop().c), 'See fig.~<1>.');

    // A delimiter for each header level: each level gets its own, however
    // often the levels alternate.
    const levels = toJson(`---
numberSections: true
secHeaderDelim: [":", "-", "/"]
---

# One

## Two

### Three

## Four

# Five
`, CROSSREF);
    assert.deepEqual(blocksOf(levels, 'Header').map((h) => text(h.c[2])),
        ['1:One', '1.1-Two', '1.1.1/Three', '1.2-Four', '2:Five']);
});

test('references and equations wherever they stand', () => {
    const doc = toJson(`---
abstract: As @fig:a shows.
linkReferences: false
tableEqns: true
eqnBlockTemplate: |
  | $$t$$ | $$i$$ see @fig:a |
  |:--|--:|
---

![Cap with @tbl:t](a.png){#fig:a}

| cell @fig:a |
|---|
| $$ c $$ {#eq:cell} |

: Table {#tbl:t}

- item @eq:two
- $$ b $$ {#eq:two}

> quote @fig:a

::: note
div @tbl:t and note^[note @eq:one.]
:::

$$ a $$ {#eq:one}

Term
:   definition @eq:cell

# Head @fig:a
`, CROSSREF);
    assert.equal(text(doc.meta.abstract.c), 'As fig.~1 shows.');
    assert.deepEqual(blocksOf(doc, 'Figure').map(caption), ['Figure 1: Cap with tbl.~1']);
    const shown = blocksOf(doc, 'Plain').concat(blocksOf(doc, 'Para')).map((b) => text(b.c));
    for (const expected of ['cell fig.~1', 'item eq.~2', 'quote fig.~1', 'div tbl.~1 and note', 'note eq.~3.',
        'definition eq.~1']) {
        assert.ok(shown.includes(expected), `${expected} in ${JSON.stringify(shown)}`);
    }
    assert.equal(text(blocksOf(doc, 'Header')[0].c[2]), 'Head fig.~1');
    // Each equation's block carries its own number, and the template's own
    // reference is resolved too.
    const numbers = blocksOf(doc, 'Div').filter((d) => identifier(d).startsWith('eq:'))
        .map((d) => `${identifier(d)}: ${blocksOf({ blocks: [d] }, 'Plain').map((p) => text(p.c)).join(' | ')}`);
    assert.deepEqual(numbers, ['eq:cell: $ c $ | $(1)$ see fig.~1', 'eq:two: $ b $ | $(2)$ see fig.~1',
        'eq:one: $ a $ | $(3)$ see fig.~1']);
});

test('references among other inlines, nested, with affixes and beside other citations', () => {
    const doc = toJson(`---
linkReferences: false
autoSectionLabels: true
numberSections: true
---

# Methods {#sec:m}

## Extra {.x .unnumbered}

# 结果 {#sec:结果 .x}

![Cap](a.png){#fig:a}

| x |
|---|
| 1 |

: Tab {#tbl:t}

Mixed @fig:a and *nested @tbl:t* here.

Text "with \\"quotes\\"" and \\\\ back [brackets] (a, b) {c} 中文, then @fig:a, [see @tbl:t, p. 3] and [-@fig:a].

Keys [@fig:a; @smith] stay, [@fig:a; @tbl:t] go, @sec:结果 and @sec:m too.

First [@smith; @jones] and [@doe], then @fig:a.
`, CROSSREF);
    assert.deepEqual(blocksOf(doc, 'Header').map((h) => `${h.c[1][0]} ${text(h.c[2])}`),
        ['sec:m 1 Methods', 'sec:extra Extra', 'sec:结果 2 结果']);
    const cases = [
        ['Mixed', 'Mixed fig.~1 and nested tbl.~1 here.'],
        // (text() leaves out the quoted words)
        ['Text', 'Text  and \\ back [brackets] (a, b) {c} 中文, then fig.~1, see tbl.~1, p.~3 and 1.'],
        ['Keys', 'Keys  stay, fig.~1, tbl.~1 go, sec.~2 and sec.~1 too.'],
        // A reference after citations of the bibliography only.
        ['First', 'First  and , then fig.~1.'],
    ];
    const paras = blocksOf(doc, 'Para').map((p) => text(p.c));
    for (const [start, expected] of cases) {
        assert.deepEqual(paras.filter((p) => p.startsWith(start)), [expected]);
    }
    // A citation of the bibliography keeps the whole group as it was.
    const keys = blocksOf(doc, 'Para').find((p) => text(p.c).startsWith('Keys'));
    const cites = keys.c.filter((el) => el.t === 'Cite');
    assert.deepEqual(cites.map((c) => c.c[0].map((citation) => citation.citationId)), [['fig:a', 'smith']]);
});
