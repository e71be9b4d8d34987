'use strict';
// Runs on instances made ahead on the engine threads: each gives what a run
// in the calling thread gives (output, messages, exit code), run after run,
// and a thread that ended between runs is replaced.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('./helpers');

const BIN = path.resolve(__dirname, '..', '..', 'resources', 'bin', 'pandoc-worker');
const engine = require(path.join(BIN, 'engine'));
const { EngineThreads } = require(path.join(BIN, 'engine-threads'));

const module_ = engine.compiledModule(engine.locateModules());

// One run: its exit code, output file and messages.
function convert(runner, dir, name, input) {
    const out = path.join(dir, `${name}.html`);
    const errFile = path.join(dir, `${name}.err`);
    const errFd = fs.openSync(errFile, 'w');
    let code;
    try {
        code = runner(['--standalone', '--metadata', 'title=T', '-o', out, input],
            engine.withWorkingDirectory({ ...process.env }), [0, errFd, errFd]);
    } finally {
        fs.closeSync(errFd);
    }
    return {
        code,
        output: fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : null,
        messages: fs.readFileSync(errFile, 'utf8'),
    };
}

test('runs in a row give what a run in the calling thread gives', (t) => {
    const dir = tempDir();
    const cases = [
        { name: 'plain', text: '# One\n\nSome *text* and $x^2$.\n' },
        { name: 'warning', text: '# A\n\n# A\n\n[@missing]\n\n<div>\n' },
        { name: 'missing', text: null },
        { name: 'after-failure', text: 'Text after a failed run.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n' },
        { name: 'fifth', text: '- a\n- b\n\n> quoted\n' },
    ];
    const threads = new EngineThreads(module_);
    t.after(() => threads.close());
    const inThread = (args, env, stdio) => engine.runPandoc(module_, args, env, stdio);
    const onThreads = (args, env, stdio) => threads.run(args, env, stdio);
    for (const { name, text } of cases) {
        const input = path.join(dir, `${name}.md`);
        if (text !== null) fs.writeFileSync(input, text);
        const expected = convert(inThread, dir, `${name}-direct`, input);
        const got = convert(onThreads, dir, `${name}-threads`, input);
        assert.equal(got.code, expected.code, name);
        assert.equal(got.output, expected.output, name);
        assert.equal(got.messages, expected.messages, name);
        assert.equal(got.code === 0, text !== null, name);
    }
});

test('a thread that ended between runs is replaced', async (t) => {
    const dir = tempDir();
    const input = path.join(dir, 'in.md');
    fs.writeFileSync(input, 'Hello.\n');
    const threads = new EngineThreads(module_);
    t.after(() => threads.close());
    await Promise.all(threads.threads.map((thread) => thread.worker.terminate()));
    for (const name of ['first', 'second', 'third']) {
        const got = convert((args, env, stdio) => threads.run(args, env, stdio), dir, name, input);
        assert.equal(got.code, 0, got.messages);
        assert.match(got.output, /<p>Hello\.<\/p>/);
    }
});
