'use strict';
// Worker mode: one response line per request, in order; inputs and outputs
// confined to the project and work folders; per-request options; filter
// timings by name; nothing but responses on standard output.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { run, tempDir } = require('./helpers');

const CSL = '/usr/share/citation-style-language/styles/apa.csl';

function project() {
    const dir = tempDir();
    const p = (...parts) => path.join(dir, ...parts);
    fs.mkdirSync(p('project', 'filters'), { recursive: true });
    fs.mkdirSync(p('work'));
    fs.mkdirSync(p('outside'));
    for (const name of ['a', 'b', 'c', 'd', 'e']) {
        fs.writeFileSync(p('project', 'filters', `${name}.lua`),
            `function Meta(m) m["ran_${name}"] = true return m end\n`);
    }
    fs.writeFileSync(p('project', 'filters', 'noisy.lua'), [
        'function Str(s)',
        '  if s.text == "delimiter" then',
        '    print("printed by a filter")',
        '    return pandoc.Str(os.getenv("VQD_CITATION_NUMBER_RANGE_DELIMITER") or "unset")',
        '  end',
        'end', ''].join('\n'));
    fs.writeFileSync(p('project', 'bundle.lua'), 'function Meta(m) m.bundled = true return m end\n');
    const filters = ['pandoc-crossref', ...['a', 'b', 'c', 'd', 'e'].map((n) => `\${.}/filters/${n}.lua`),
        '${.}/filters/noisy.lua', 'citeproc'];
    fs.writeFileSync(p('project', 'defaults.yml'),
        `standalone: true\nfilters:\n${filters.map((f) => `  - ${f}\n`).join('')}`);
    fs.writeFileSync(p('project', 'in.md'), '![Cap](x.png){#fig:a}\n\nSee @fig:a and delimiter [@key].\n');
    fs.writeFileSync(p('project', 'meta.yml'),
        'references:\n- id: key\n  type: book\n  title: A Book\n  author:\n  - family: Writer\n');
    fs.writeFileSync(p('project', 'remote-meta.yml'),
        'csl: https://styles.invalid/apa.csl\nreferences:\n- id: key\n  type: book\n  title: A Book\n  issued: 2001\n  author:\n  - family: Writer\n');
    fs.symlinkSync(p('outside'), p('project', 'escape'));
    fs.writeFileSync(p('config.json'), JSON.stringify({
        pandocArgs: ['--defaults', p('project', 'defaults.yml'), '--metadata-file', p('project', 'meta.yml')],
        projectDir: p('project'),
        workDirs: [p('work')],
    }));
    return { dir, p };
}

// Sends the lines; returns the parsed responses and the raw streams.
function serve(p, lines) {
    const result = run(['--config', p('config.json')], { input: lines.map((l) => l + '\n').join('') });
    assert.equal(result.status, 0, result.stderr);
    const responses = result.stdout.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
    return { responses, stderr: result.stderr };
}

const req = (fields) => JSON.stringify(fields);

test('requests are answered one line each, in order', () => {
    const { p } = project();
    const bundlePaths = ['a', 'b', 'c', 'd', 'e'].map((n) => p('project', 'filters', `${n}.lua`));
    const { responses, stderr } = serve(p, [
        req({ input: 'in.md', output: p('work', 'out.html'), filterEnvironment: { VQD_CITATION_NUMBER_RANGE_DELIMITER: '~' } }),
        req({ input: '/etc/hostname', output: 'out.html' }),
        req({ input: 'in.md', output: 'escape/out.html' }),
        'not json',
        req({ output: 'out.html' }),
        req({ input: 'in.md', output: 'x.html', filterEnvironment: { PATH: '/bin' } }),
        req({ input: 'in.md', output: 'bundled.html', luaBundle: p('project', 'bundle.lua'), luaBundlePaths: bundlePaths }),
        req({ input: 'in.md', output: 'four.html', luaBundle: p('project', 'bundle.lua'), luaBundlePaths: bundlePaths.slice(0, 4) }),
        req({ input: 'in.md', output: p('work', 'ast.json'), mode: 'ast' }),
        req({ input: 'missing.md', output: 'y.html' }),
        '   ',
        req({ input: 'in.md', output: 'remote.html', metadataFile: 'remote-meta.yml', remoteResources: { 'https://styles.invalid/apa.csl': CSL } }),
        '',
        req({ input: 'in.md', output: 'never.html' }),
    ]);
    assert.equal(responses.length, 12, 'an empty line ends the worker');

    const [converted, outsideInput, linkedOutput, badJson, missingField, badVariable, bundled, notBundled, ast, pandocFailure, blank, remote] = responses;
    assert.equal(converted.ok, true, converted.error);
    assert.deepEqual(Object.keys(converted.filters_ms),
        ['dorvel-embedded-crossref', 'a.lua', 'b.lua', 'c.lua', 'd.lua', 'e.lua', 'noisy.lua', 'dorvel-embedded-citeproc']);
    assert.ok(Object.values(converted.filters_ms).every((ms) => ms >= 0));
    const html = fs.readFileSync(p('work', 'out.html'), 'utf8');
    assert.match(html, /Figure 1: Cap/);
    assert.match(html, /See fig\.\u00a01 and/);
    assert.match(html, /and ~ <span class="citation"/, 'the allowed variable reaches the filters');
    assert.match(stderr, /printed by a filter/, 'what a filter prints goes to standard error');

    assert.equal(outsideInput.ok, false);
    assert.equal(outsideInput.error, 'input is outside the project and work directories: /etc/hostname');
    assert.equal(linkedOutput.error, 'output is outside the project and work directories: escape/out.html');
    assert.equal(fs.existsSync(p('outside', 'out.html')), false);
    assert.match(badJson.error, /^invalid request JSON: /);
    assert.equal(missingField.error, 'missing field `input`');
    assert.equal(badVariable.error, 'filterEnvironment may only set VQD_CITATION_NUMBER_RANGE_DELIMITER, not PATH');

    assert.equal(bundled.ok, true, bundled.error);
    assert.deepEqual(Object.keys(bundled.filters_ms), ['dorvel-embedded-crossref', 'bundle.lua', 'noisy.lua', 'dorvel-embedded-citeproc']);
    assert.deepEqual(Object.keys(notBundled.filters_ms).length, 8, 'four paths never replace anything');

    assert.equal(ast.ok, true, ast.error);
    assert.deepEqual(ast.filters_ms, {});
    const tree = JSON.parse(fs.readFileSync(p('work', 'ast.json'), 'utf8'));
    assert.deepEqual(tree.meta, {}, 'no filters, no metadata files');

    assert.equal(pandocFailure.ok, false);
    assert.match(pandocFailure.error, /^Pandoc failed \(exit code: 1\): .*missing\.md: withBinaryFile: does not exist/);
    assert.match(blank.error, /^invalid request JSON/);
    assert.equal(remote.ok, true, remote.error);
    assert.match(fs.readFileSync(p('project', 'remote.html'), 'utf8'), /Writer,\s+2001/);
});

// Talks to one worker process request by request, so that files can change
// between requests.
function interactive(p) {
    const { spawn } = require('node:child_process');
    const { WORKER } = require('./helpers');
    const child = spawn(WORKER, ['--config', p('config.json')], { stdio: ['pipe', 'pipe', 'inherit'] });
    let buffered = '';
    const waiting = [];
    child.stdout.on('data', (chunk) => {
        buffered += chunk;
        let newline;
        while ((newline = buffered.indexOf('\n')) >= 0) {
            const line = buffered.slice(0, newline);
            buffered = buffered.slice(newline + 1);
            waiting.shift()(JSON.parse(line));
        }
    });
    return {
        send(fields) {
            return new Promise((resolve) => {
                waiting.push(resolve);
                child.stdin.write(JSON.stringify(fields) + '\n');
            });
        },
        close() {
            return new Promise((resolve) => {
                child.on('close', resolve);
                child.stdin.end('\n');
            });
        },
    };
}

test('the configured options are read again only when the asset fingerprint changes', async () => {
    const { p } = project();
    const worker = interactive(p);
    const names = async (fields) => Object.keys((await worker.send(fields)).filters_ms).length;
    assert.equal(await names({ input: 'in.md', output: '1.html', assetFingerprint: 'one' }), 8);
    fs.writeFileSync(p('project', 'defaults.yml'), 'standalone: true\nfilters:\n  - pandoc-crossref\n');
    assert.equal(await names({ input: 'in.md', output: '2.html', assetFingerprint: 'one' }), 8, 'same fingerprint');
    assert.equal(await names({ input: 'in.md', output: '3.html', assetFingerprint: 'two' }), 1, 'changed fingerprint');
    fs.writeFileSync(p('project', 'defaults.yml'), 'standalone: true\n');
    assert.equal(await names({ input: 'in.md', output: '4.html' }), 0, 'no fingerprint');
    assert.equal(await worker.close(), 0);
});
