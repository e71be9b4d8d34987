#!/usr/bin/env node
// Wall times of the engine on a small and a 100 KB manuscript converted to
// DOCX with cross-references and citations: one-shot runs, requests to the
// long-lived worker (after one warm-up request), and Debian's native Pandoc
// (without the cross-reference filter, which it lacks) as a reference.
//   node worker/bench/engine-times.js [RUNS]
'use strict';
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ENGINE = path.resolve(__dirname, '..', '..', 'resources', 'bin', 'vqd-pandoc-worker');
const runs = Number(process.argv[2] || 5);

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function timed(program, args, cwd) {
    const start = process.hrtime.bigint();
    const result = spawnSync(program, args, { cwd, stdio: ['ignore', 'ignore', 'ignore'] });
    if (result.status !== 0) throw new Error(`${program} ${args.join(' ')} exited ${result.status}`);
    return Number(process.hrtime.bigint() - start) / 1e6;
}

async function workerTimes(dir, count) {
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({
        pandocArgs: ['--filter', 'pandoc-crossref', '--citeproc'], projectDir: dir, workDirs: [],
    }));
    const child = spawn(ENGINE, ['--config', path.join(dir, 'config.json')], { stdio: ['pipe', 'pipe', 'ignore'] });
    let buffered = '';
    let pending = null;
    child.stdout.on('data', (chunk) => {
        buffered += chunk;
        const newline = buffered.indexOf('\n');
        if (newline >= 0 && pending) {
            const line = buffered.slice(0, newline);
            buffered = buffered.slice(newline + 1);
            const resolve = pending;
            pending = null;
            resolve(JSON.parse(line));
        }
    });
    const request = () => new Promise((resolve) => {
        pending = resolve;
        child.stdin.write(JSON.stringify({ input: 'manuscript.md', output: 'worker.docx' }) + '\n');
    });
    const times = [];
    for (let i = 0; i <= count; i++) {
        const start = process.hrtime.bigint();
        const response = await request();
        if (!response.ok) throw new Error(response.error);
        if (i > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    child.stdin.end('\n');
    return times;
}

async function main() {
    const rows = [];
    for (const kilobytes of [5, 100]) {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-engine-times-'));
        execFileSync('node', [path.join(__dirname, 'make-manuscript.js'), dir, String(kilobytes)]);
        const size = fs.statSync(path.join(dir, 'manuscript.md')).size;
        const oneShot = [];
        const native = [];
        for (let i = 0; i < runs; i++) {
            oneShot.push(timed(ENGINE, ['manuscript.md', '-o', 'out.docx', '--filter', 'pandoc-crossref', '--citeproc'], dir));
            native.push(timed('pandoc', ['manuscript.md', '-o', 'native.docx', '--citeproc'], dir));
        }
        const worker = await workerTimes(dir, runs);
        rows.push({ size, oneShot: median(oneShot), worker: median(worker), native: median(native) });
        fs.rmSync(dir, { recursive: true, force: true });
    }
    const nativeVersion = execFileSync('pandoc', ['--version'], { encoding: 'utf8' }).split('\n')[0];
    console.log(`median of ${runs} runs, DOCX with citations; native: ${nativeVersion}`);
    console.log('manuscript | one-shot engine | worker request | native Pandoc');
    for (const r of rows) {
        console.log(`${(r.size / 1024).toFixed(0)} KB | ${r.oneShot.toFixed(0)} ms | ${r.worker.toFixed(0)} ms | ${r.native.toFixed(0)} ms`);
    }
}

main().catch((e) => {
    console.error(e.message);
    process.exit(1);
});
