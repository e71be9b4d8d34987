'use strict';
// Shared helpers of the engine's tests: running the launcher, reading
// Pandoc's JSON tree as plain text.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const WORKER = path.join(ROOT, 'resources', 'bin', 'vqd-pandoc-worker');
const SVG = path.join(ROOT, 'resources', 'bin', 'dorvel-svg');

// Folders made by tempDir, removed when the test file's process ends.
const madeDirs = [];
process.on('exit', () => {
    for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-worker-test-'));
    madeDirs.push(dir);
    return dir;
}

// Runs the engine; returns {status, stdout, stderr} (texts).
function run(args, options = {}) {
    const result = spawnSync(WORKER, args, {
        cwd: options.cwd,
        input: options.input ?? '',
        env: { ...process.env, ...(options.env || {}) },
        encoding: options.encoding ?? 'utf8',
        maxBuffer: 256 * 1024 * 1024,
    });
    if (result.error) throw result.error;
    return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr };
}

// Converts Markdown to Pandoc's JSON tree with the given extra arguments.
function toJson(markdown, args = [], options = {}) {
    const dir = options.cwd || tempDir();
    fs.writeFileSync(path.join(dir, 'in.md'), markdown);
    const result = run(['in.md', '-t', 'json', ...args], { cwd: dir, env: options.env });
    if (result.status !== 0) throw new Error(`engine failed (${result.status}): ${result.stderr}`);
    return JSON.parse(result.stdout);
}

// Plain text of inlines (or blocks), a no-break space shown as "~".
function text(nodes) {
    if (!Array.isArray(nodes)) nodes = [nodes];
    let out = '';
    for (const n of nodes) {
        if (!n || typeof n !== 'object') continue;
        switch (n.t) {
            case 'Str': out += n.c.replace(/\u00a0/g, '~'); break;
            case 'Space': case 'SoftBreak': case 'LineBreak': out += ' '; break;
            case 'Math': out += `$${n.c[1]}$`; break;
            case 'RawInline': out += `{${n.c[0]}:${n.c[1]}}`; break;
            case 'Link': out += `[${text(n.c[1])}](${n.c[2][0]})`; break;
            case 'Strong': case 'Emph': case 'Plain': case 'Para': out += text(n.c); break;
            case 'Span': out += text(n.c[1]); break;
            default: break;
        }
    }
    return out;
}

// Every block of a kind, depth first.
function blocksOf(doc, kind) {
    const found = [];
    const visit = (value) => {
        if (Array.isArray(value)) return value.forEach(visit);
        if (!value || typeof value !== 'object') return;
        if (value.t === kind) found.push(value);
        if ('c' in value) visit(value.c);
    };
    visit(doc.blocks);
    return found;
}

function caption(block) {
    // Figure: [attr, caption, content]; Table: [attr, caption, ...]
    return text(block.c[1][1]);
}

function identifier(block) {
    return block.c[0][0];
}

module.exports = { ROOT, WORKER, SVG, tempDir, run, toJson, text, blocksOf, caption, identifier };
