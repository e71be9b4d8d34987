'use strict';
// Citation results reused across runs: a run whose citations, bibliography
// and style are those of an earlier run puts the earlier results in place
// and gives the very output citation processing gives; any change to one
// of those inputs processes the citations again; a damaged entry is made
// anew; the folder stays bounded; the worker mode reports its reuse.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, run, tempDir } = require('./helpers');

const cache = require(path.join(ROOT, 'resources', 'bin', 'pandoc-worker', 'citeproc-cache.js'));

const FILTERS = path.join(ROOT, 'resources', 'pandoc', 'filters');
const STYLES = '/usr/share/citation-style-language/styles';

const BIB = `@article{alpha, author = {Alpha, Ann and Beta, Bo and Gamma, Cy}, title = {First Things},
  journal = {Journal}, year = {2001}, volume = {3}, pages = {1--10}}
@book{beta, author = {Beta, Bo}, title = {A Book Ending in Abbrev.}, publisher = {Press}, year = {2005}}
@article{gamma, author = {Gamma, Cy}, title = {Third}, journal = {Letters}, year = {2010}}
`;

// Manuscripts: what around the Cites the citation processing changes.
const DOCUMENTS = {
    refs: `# Intro

Text [see @alpha, p. 3; @beta] and @gamma said [@alpha]. Again [-@beta].

A table:

| a | b |
|---|---|
| x [@gamma] | y |

::: {#refs}
:::
`,
    tail: `Sentence one [@alpha]. Sentence two [@beta, chap. 2].
Words @gamma and more.^[A note with [@alpha].]

# References
`,
    // Cites as items of a paragraph's own list (with texts that hold
    // quotes, backslashes and brackets), and deeper: in emphasis, a note,
    // a list, a heading.
    places: `# On [@gamma]

Quoted "a \\"b\\" [c]" and $\\alpha_{[0]}$ [@alpha; @beta, p. 2], then @gamma [p. 4] too [-@beta].

*As [@alpha] wrote* and [@beta].^[See [@gamma].]

- item [@alpha]
- item @beta

Text without citations.

Two [@alpha] and [@gamma; @beta].

Last [@gamma].
`,
    titled: `---
reference-section-title: Works Cited
---
First [@beta]. Second [@beta].
`,
};

// In a few bytes, a style whose citation is a superscript number and one
// whose citation ends with a full stop (the stop after it then goes).
const STYLE_FILES = {
    'super.csl': `<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Super</title><id>super</id><updated>2020-01-01T00:00:00+00:00</updated></info>
  <citation><layout vertical-align="sup" delimiter=","><text variable="citation-number"/></layout></citation>
  <bibliography><layout><text variable="citation-number" suffix=". "/><text variable="title"/></layout></bibliography>
</style>
`,
    'stop.csl': `<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Stop</title><id>stop</id><updated>2020-01-01T00:00:00+00:00</updated></info>
  <citation><layout delimiter="; "><text variable="title"/></layout></citation>
  <bibliography><layout><text variable="title"/></layout></bibliography>
</style>
`,
};

function project(documentName, style) {
    const dir = tempDir();
    fs.writeFileSync(path.join(dir, 'refs.bib'), BIB);
    for (const [name, text] of Object.entries(STYLE_FILES)) fs.writeFileSync(path.join(dir, name), text);
    fs.writeFileSync(path.join(dir, 'in.md'), DOCUMENTS[documentName]);
    fs.writeFileSync(path.join(dir, 'meta.yml'), `bibliography: refs.bib\ncsl: ${style}\nlink-citations: true\n`);
    // Our filters on both sides of citeproc, as in the DOCX chain.
    fs.writeFileSync(path.join(dir, 'defaults.yml'), [
        'filters:',
        `  - ${path.join(FILTERS, 'shared', 'merge_table_cells.lua')}`,
        `  - ${path.join(FILTERS, 'docx', 'inline_math_spacing.lua')}`,
        '  - citeproc',
        `  - ${path.join(FILTERS, 'docx', 'citation_number_range_delimiter.lua')}`,
        `  - ${path.join(FILTERS, 'docx', 'italic_to_emphasis_style.lua')}`,
        ''].join('\n'));
    return dir;
}

// Converts the project to Pandoc's native form; with `cached`, reusing
// results from the project's cache folder. Returns the output and, for a
// cached run, what the citation step reported ("hit", "miss" or "off").
function convert(dir, cached) {
    const report = path.join(dir, 'report');
    fs.rmSync(report, { force: true });
    const env = cached ? { DORVEL_CITEPROC_CACHE: path.join(dir, 'cache'), DORVEL_CITEPROC_REPORT: report } : {};
    const result = run(['--defaults', 'defaults.yml', '--metadata-file', 'meta.yml', 'in.md', '-t', 'native'],
        { cwd: dir, env });
    assert.equal(result.status, 0, result.stderr);
    const said = cached && fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split(' ')[0].trim() : null;
    return { output: result.stdout, report: said, stderr: result.stderr };
}

function entries(dir) {
    return fs.readdirSync(path.join(dir, 'cache')).filter((n) => n.endsWith('.entry'));
}

test('a repeated run reuses the results and gives the processed output exactly', () => {
    const cases = [
        { document: 'refs', style: path.join(STYLES, 'apa.csl') },
        // Superscript numbers: the blank before each goes.
        { document: 'tail', style: path.join(STYLES, 'nature.csl') },
        // Citations ending in a full stop: the stop after them goes.
        { document: 'titled', style: 'stop.csl' },
        { document: 'tail', style: 'stop.csl' },
        { document: 'places', style: path.join(STYLES, 'apa.csl') },
        { document: 'places', style: path.join(STYLES, 'nature.csl') },
        { document: 'places', style: 'stop.csl' },
    ];
    for (const c of cases) {
        const name = `${c.document} with ${path.basename(c.style)}`;
        const dir = project(c.document, c.style);
        const processed = convert(dir, false).output;
        const first = convert(dir, true);
        const second = convert(dir, true);
        assert.equal(first.report, 'miss', name);
        assert.equal(second.report, 'hit', name);
        assert.equal(first.output, processed, name);
        assert.equal(second.output, processed, name);
    }
});

test('the citation step hands on the very text forms of the blocks it gives', () => {
    // The chain decides from the forms which blocks later filters look at,
    // so a form handed on that is not the block's own would skip work.
    const filter = `local cache = dofile(${JSON.stringify(path.join(ROOT, 'resources', 'bin', 'pandoc-worker', 'lua', 'citeproc_cache.lua'))})
local forms = setmetatable({}, { __mode = "k" })
function Pandoc(doc)
  local handed, wrong = 0, 0
  local function form(b)
    forms[b] = forms[b] or tostring(b)
    return forms[b]
  end
  local result = cache.process(doc, {
    form = form,
    known = function(b) return forms[b] end,
    keep = function(b, f)
      handed = handed + 1
      if tostring(b) ~= f then wrong = wrong + 1 end
    end,
  })
  io.stderr:write("handed " .. handed .. " wrong " .. wrong .. "\\n")
  return result
end
`;
    // Superscript numbers take the blank before them: those paragraphs are
    // walked and get no form; the one without citations keeps its own.
    const cases = [{ style: path.join(STYLES, 'apa.csl'), least: 3 }, { style: path.join(STYLES, 'nature.csl'), least: 1 }];
    for (const { style, least } of cases) {
        const dir = project('places', style);
        fs.writeFileSync(path.join(dir, 'forms.lua'), filter);
        const processed = convert(dir, false).output;
        const env = { DORVEL_CITEPROC_CACHE: path.join(dir, 'cache'), DORVEL_CITEPROC_REPORT: path.join(dir, 'report') };
        // Outside a bundle nothing makes the folder.
        fs.mkdirSync(env.DORVEL_CITEPROC_CACHE);
        for (const expected of ['miss', 'hit']) {
            const result = run(['--metadata-file', 'meta.yml', '--lua-filter', 'forms.lua', 'in.md', '-t', 'native'],
                { cwd: dir, env });
            assert.equal(result.status, 0, result.stderr);
            assert.equal(fs.readFileSync(path.join(dir, 'report'), 'utf8').split(' ')[0], expected, style);
            const [, handed, wrong] = /handed (\d+) wrong (\d+)/.exec(result.stderr);
            assert.ok(Number(handed) >= least, `${style} ${expected}: ${result.stderr}`);
            assert.equal(wrong, '0', `${style} ${expected}`);
        }
    }
});

test('a changed citation, bibliography entry or style processes the citations again', () => {
    const dir = project('refs', path.join(STYLES, 'apa.csl'));
    const edit = (name, change) => {
        const file = path.join(dir, name);
        fs.writeFileSync(file, change(fs.readFileSync(file, 'utf8')));
    };
    convert(dir, true);
    // A word changed away from the citations keeps the results.
    edit('in.md', (t) => t.replace('A table:', 'One table:'));
    let last = convert(dir, true);
    assert.equal(last.report, 'hit');
    assert.equal(last.output, convert(dir, false).output);
    const changes = [
        { name: 'citation prefix', file: 'in.md', change: (t) => t.replace('[see @alpha', '[compare @alpha') },
        { name: 'cited key', file: 'in.md', change: (t) => t.replace('said [@alpha]', 'said [@gamma]') },
        { name: 'bibliography entry', file: 'refs.bib', change: (t) => t.replace('{Third}', '{Third Edition}') },
        { name: 'style', file: 'meta.yml', change: (t) => t.replace(/csl: .*/, 'csl: stop.csl') },
        { name: 'bytes of the style file', file: 'stop.csl', change: (t) => t.replace('delimiter="; "', 'delimiter=", "') },
    ];
    for (const c of changes) {
        edit(c.file, c.change);
        const again = convert(dir, true);
        assert.equal(again.report, 'miss', c.name);
        assert.notEqual(again.output, last.output, c.name);
        last = again;
    }
    assert.equal(last.output, convert(dir, false).output);
});

test('documents the reuse cannot repeat exactly are processed every time', () => {
    const cases = [
        { name: 'note style', document: 'tail', style: path.join(STYLES, 'chicago-fullnote-bibliography.csl'), report: 'off' },
        { name: 'a csl- class of the author', document: 'refs', style: 'stop.csl', report: 'off',
            edit: (t) => t.replace('A table:', '[A]{.csl-quoted} table:') },
        { name: 'a citation not found warns each time', document: 'refs', style: 'stop.csl', report: 'miss',
            edit: (t) => t.replace('@gamma said', '@nowhere said') },
    ];
    for (const c of cases) {
        const dir = project(c.document, c.style);
        const file = path.join(dir, 'in.md');
        if (c.edit) fs.writeFileSync(file, c.edit(fs.readFileSync(file, 'utf8')));
        const processed = convert(dir, false);
        for (let i = 0; i < 2; i += 1) {
            const cached = convert(dir, true);
            assert.equal(cached.report, c.report, c.name);
            assert.equal(cached.output, processed.output, c.name);
            assert.equal(cached.stderr, processed.stderr, c.name);
        }
    }
});

test('a damaged entry is found, removed and made anew', () => {
    const damages = [
        { name: 'truncated', damage: (t) => t.slice(0, Math.floor(t.length / 2)) },
        { name: 'header of another key', damage: (t) => t.replace(/ [0-9a-f]{40} /, ` ${'0'.repeat(40)} `) },
        { name: 'not JSON', damage: (t) => t.replace(/\n[\s\S]*$/, `\n${'x'.repeat(t.length - t.indexOf('\n') - 1)}`) },
        { name: 'empty', damage: () => '' },
    ];
    const dir = project('refs', path.join(STYLES, 'apa.csl'));
    const processed = convert(dir, true).output;
    const [name] = entries(dir);
    const file = path.join(dir, 'cache', name);
    const good = fs.readFileSync(file, 'latin1');
    for (const d of damages) {
        fs.writeFileSync(file, d.damage(good), 'latin1');
        const repaired = convert(dir, true);
        assert.equal(repaired.report, 'miss', d.name);
        assert.equal(repaired.output, processed, d.name);
        assert.equal(fs.readFileSync(file, 'latin1'), good, d.name);
    }
    assert.equal(convert(dir, true).report, 'hit');
});

test('the folder keeps the most recently used entries and leaves other files alone', () => {
    const dir = tempDir();
    const name = (i) => `${i.toString(16).padStart(40, '0')}.entry`;
    const total = cache.MAX_ENTRIES + 4;
    for (let i = 0; i < total; i += 1) {
        const file = path.join(dir, name(i));
        fs.writeFileSync(file, 'x');
        const time = new Date(Date.UTC(2020, 0, 1) + i * 1000);
        fs.utimesSync(file, time, time);
    }
    const stale = path.join(dir, `${name(1)}.tmp-1-2`);
    fs.writeFileSync(stale, 'x');
    fs.utimesSync(stale, new Date(0), new Date(0));
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'mine');
    cache.prune(dir);
    const left = fs.readdirSync(dir).sort();
    const kept = [];
    for (let i = total - cache.MAX_ENTRIES; i < total; i += 1) kept.push(name(i));
    assert.deepEqual(left, [...kept, 'notes.txt'].sort());
});

test('the worker reports reuse per request', () => {
    const dir = project('refs', path.join(STYLES, 'apa.csl'));
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({
        pandocArgs: ['--defaults', path.join(dir, 'defaults.yml'), '--metadata-file', path.join(dir, 'meta.yml'),
            '--to', 'native'],
        projectDir: dir,
        workDirs: [],
    }));
    const request = (output, fingerprint) => JSON.stringify({ input: 'in.md', output, assetFingerprint: fingerprint });
    const result = run(['--config', path.join(dir, 'config.json')], {
        input: [request('1.native', 'a'), request('2.native', 'a'), request('3.native', 'b')].join('\n') + '\n',
        env: { DORVEL_CITEPROC_CACHE: '' },
    });
    assert.equal(result.status, 0, result.stderr);
    const hits = result.stdout.trim().split('\n').map((l) => JSON.parse(l)).map((r) => r.ok && r.citeproc_cache_hit);
    // A new fingerprint empties the worker's own cache.
    assert.deepEqual(hits, [false, true, false]);
    const processed = convert(dir, false).output;
    for (const out of ['1.native', '2.native', '3.native']) {
        assert.equal(fs.readFileSync(path.join(dir, out), 'utf8'), processed, out);
    }
});

test('with reuse on, the DOCX chain runs as one bundle with the citation step inside', () => {
    const { rewriteCommandLine } = require(path.join(ROOT, 'resources', 'bin', 'pandoc-worker', 'cli.js'));
    const yaml = require(path.join(ROOT, 'worker', 'node_modules', 'js-yaml'));
    const dir = tempDir();
    const argv = ['in.md', '--defaults', path.join(ROOT, 'resources', 'pandoc', 'pandoc-docx.yml'),
        '--lua-filter', path.join(FILTERS, 'docx', 'docx_metadata.lua'), '-o', 'out.docx'];
    const saved = process.env.DORVEL_CITEPROC_CACHE;
    try {
        process.env.DORVEL_CITEPROC_CACHE = path.join(dir, 'cache');
        const { args } = rewriteCommandLine(argv, yaml, () => dir);
        assert.ok(!args.includes('--citeproc'), args.join(' '));
        const bundles = args.filter((a, i) => args[i - 1] === '--lua-filter');
        assert.equal(bundles.length, 1, args.join(' '));
        const plan = fs.readFileSync(bundles[0], 'utf8');
        assert.match(plan, /inline_math_spacing\.lua".*\{ mode = "citeproc", scripts = \{  \} \}.*citation_number_range_delimiter/s);
        assert.ok(!plan.includes('give_forms'), plan);
    } finally {
        if (saved === undefined) delete process.env.DORVEL_CITEPROC_CACHE;
        else process.env.DORVEL_CITEPROC_CACHE = saved;
    }
});
