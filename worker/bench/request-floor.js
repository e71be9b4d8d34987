#!/usr/bin/env node
// What a worker request costs with everything of dorvel's removed: Pandoc
// alone, with the options of a defaults file (its filters and citation
// processing left out), on instances made ahead as the worker makes them.
// Medians of RUNS runs, each after a pause that lets its instance be made:
//   instance        making a fresh Pandoc instance (the worker does that
//                   ahead of each request, off its path)
//   fixed           a run that does nothing (`--version`) on a ready instance
//   read            the Markdown read and written as Pandoc's JSON tree
//   read+write      the Markdown converted with the defaults: the floor of
//                   a request of this manuscript
//   node worker/bench/request-floor.js RUNS DEFAULTS.yml MANUSCRIPT.md
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const BIN = path.resolve(__dirname, '..', '..', 'resources', 'bin', 'pandoc-worker');
const engine = require(path.join(BIN, 'engine'));
const { EngineThreads } = require(path.join(BIN, 'engine-threads'));
const { readPandocArgs } = require(path.join(BIN, 'worker-options'));

const [runsText, defaultsFile, manuscript] = process.argv.slice(2);
if (!runsText || !defaultsFile || !manuscript) {
    process.stderr.write('usage: request-floor.js RUNS DEFAULTS.yml MANUSCRIPT.md\n');
    process.exit(2);
}
const runs = Number(runsText);
const modules = engine.locateModules();
const module_ = engine.compiledModule(modules);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-floor-'));
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const options = readPandocArgs(['--defaults', path.resolve(defaultsFile)], engine.requireModule(modules, 'js-yaml'));
const plain = path.join(dir, 'defaults.json');
fs.writeFileSync(plain, JSON.stringify({ ...options.other, filters: [] }));
const input = path.resolve(manuscript);
const toJson = ['--from', options.other.from || 'markdown', '--to', 'json', '--output', path.join(dir, 'out.json'), input];
const toPage = ['--defaults', plain, ...options.extra, '--output', path.join(dir, 'out.html'), input];

const threads = new EngineThreads(module_);
const errFd = fs.openSync(path.join(dir, 'messages'), 'w');
const env = engine.withWorkingDirectory({ ...process.env });
function timed(run) {
    const start = performance.now();
    const code = run();
    if (code !== 0) throw new Error(`Pandoc exited ${code}; see ${path.join(dir, 'messages')}`);
    return performance.now() - start;
}
const times = { instance: [], fixed: [], read: [], 'read+write': [] };
const version = () => engine.runPandoc(module_, ['--version'], env, [0, errFd, errFd]);
for (let i = 0; i < runs; i += 1) {
    // A run in this thread makes its instance first; a ready one does not.
    const fresh = timed(version);
    pause(1000);
    const ready = timed(() => threads.run(['--version'], env, [0, errFd, errFd]));
    times.instance.push(fresh - ready);
    times.fixed.push(ready);
    for (const [name, args] of [['read', toJson], ['read+write', toPage]]) {
        pause(1000);
        times[name].push(timed(() => threads.run(args, env, [0, errFd, errFd])));
    }
}
for (const [name, values] of Object.entries(times)) {
    process.stdout.write(`   ${name.padEnd(11)} ${(median(values) / 1000).toFixed(3)} s\n`);
}
threads.close();
fs.rmSync(dir, { recursive: true, force: true });
process.exit(0);
