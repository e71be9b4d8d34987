#!/usr/bin/env node
// Writes a deterministic manuscript of about the requested size (default
// 100 KB) with sections, figures, tables, labelled equations, cross-references
// and citations, plus the small PNG its figures show. Used by the benchmark
// and by the repeated-run check.
//   node make-manuscript.js OUTDIR [KILOBYTES]
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const outDir = process.argv[2];
const kilobytes = Number(process.argv[3] || 100);
if (!outDir) {
    process.stderr.write('usage: make-manuscript.js OUTDIR [KILOBYTES]\n');
    process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

// A 2x2 grey PNG, enough for the DOCX writer to embed a real image.
const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVQI12NgYGBgYAAAAAUAAXpeqz8AAAAASUVORK5CYII=',
    'base64');
fs.writeFileSync(path.join(outDir, 'figure.png'), png);

const words = ('the of model data we results method analysis sample measured value ' +
    'temperature pressure response signal error estimate during across between ' +
    'observed proposed shows higher lower significant effect range baseline').split(' ');
let seed = 12345;
function next() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed;
}
function sentence(n) {
    const out = [];
    for (let i = 0; i < n; i++) out.push(words[next() % words.length]);
    out[0] = out[0][0].toUpperCase() + out[0].slice(1);
    return out.join(' ') + '.';
}
function paragraph() {
    const parts = [];
    for (let i = 0; i < 5; i++) parts.push(sentence(12 + (next() % 8)));
    return parts.join(' ');
}

const refs = [];
for (let i = 1; i <= 12; i++) {
    refs.push(`- id: ref${i}\n  type: article-journal\n  title: Study number ${i} of measured values\n` +
        `  author:\n  - family: Author${i}\n    given: A.\n  container-title: Journal of Tests\n` +
        `  issued:\n    date-parts:\n    - [${2000 + i}]\n  volume: ${i}\n  page: ${i * 10}-${i * 10 + 9}`);
}
let text = `---\ntitle: A generated manuscript\nreferences:\n${refs.join('\n')}\n---\n\n`;
let section = 0, fig = 0, tbl = 0, eq = 0;
while (section === 0 || Buffer.byteLength(text) < kilobytes * 1024) {
    section++;
    text += `# Section ${section} {#sec:s${section}}\n\n${paragraph()} [@ref${1 + section % 12}]\n\n`;
    text += `## Details of part ${section}\n\n${paragraph()}\n\n`;
    fig++;
    text += `![Measured values of part ${section}.](figure.png){#fig:f${fig} width=40%}\n\n`;
    tbl++;
    text += `| Item | Value | Error |\n|:-----|------:|------:|\n`;
    for (let r = 1; r <= 4; r++) text += `| row ${r} | ${r * section}.5 | 0.${r} |\n`;
    text += `\n: Values of part ${section}. {#tbl:t${tbl}}\n\n`;
    eq++;
    text += `$$ y_{${eq}} = \\frac{a_${eq} x^2 + b}{\\sqrt{c + ${eq}}} $$ {#eq:e${eq}}\n\n`;
    text += `${paragraph()} As @fig:f${fig} and [@tbl:t${tbl}; @eq:e${eq}] show, see also @sec:s${section} ` +
        `and [@ref${1 + (section * 7) % 12}; @ref${1 + (section * 5) % 12}].\n\n`;
    text += `### A closer look ${section}\n\n${paragraph()}\n\n${paragraph()}\n\n`;
}
fs.writeFileSync(path.join(outDir, 'manuscript.md'), text);
process.stdout.write(`${path.join(outDir, 'manuscript.md')} ${Buffer.byteLength(text)} bytes, ` +
    `${section} sections\n`);
