'use strict';
// Session mode: one process runs several Pandoc command lines one after
// another, so that a command needing several runs (a reply letter's probe
// of the manuscript, then the letter itself) pays for compiling the engine
// once. Standard input carries one JSON request per line,
//   {"args": [...], "cwd": "...", "env": {"NAME": "text" or null}},
// and standard output one answer per request,
//   {"code": n, "out": "...", "err": "..."},
// after a first line {"ready": true} that tells the caller the engine speaks
// this mode. Each run is the command line a one-shot run would make of the
// same arguments (filters rewritten and bundled the same way), with its
// standard input empty; "out" and "err" are what it printed.
const fs = require('node:fs');
const path = require('node:path');
const engine = require('./engine');
const { rewriteCommandLine } = require('./cli');
const { namesBundle } = require('./filter-bundle');
const { HostChannel } = require('./host-channel');
const { readLines } = require('./worker-mode');

// An answer line must stay well below the caller's line limit (1 MiB): a
// run that prints more keeps the start and the end of it.
const TEXT_LIMIT = 256 * 1024;

function clipped(text) {
    if (text.length <= TEXT_LIMIT) return text;
    const half = TEXT_LIMIT / 2;
    return `${text.slice(0, half)}\n[... ${text.length - TEXT_LIMIT} characters left out ...]\n${text.slice(-half)}`;
}

function held(scratch, name) {
    return fs.openSync(path.join(scratch(), name), 'w+');
}


function runOnce(module, args, env, scratch, devNull) {
    const out = held(scratch, 'session-stdout');
    const err = held(scratch, 'session-stderr');
    try {
        const code = engine.runPandoc(module, args, env, [devNull, out, err]);
        // This Pandoc build prints its fatal errors on standard output.
        if (code !== 0) return { code, out: '', err: engine.readAll(err) + engine.readAll(out) };
        return { code, out: engine.readAll(out), err: engine.readAll(err) };
    } finally {
        fs.closeSync(out);
        fs.closeSync(err);
    }
}

function serveSession(scratch) {
    const modules = engine.locateModules();
    const yaml = engine.requireModule(modules, 'js-yaml');
    const base = { ...process.env };
    const devNull = fs.openSync('/dev/null', 'r');
    let channel = null;
    fs.writeSync(1, JSON.stringify({ ready: true }) + '\n');
    for (const line of readLines(0)) {
        if (line === '') break;
        let answer;
        try {
            answer = runRequest(JSON.parse(line));
        } catch (e) {
            answer = { code: 1, out: '', err: `vqd-pandoc-worker: ${e instanceof engine.EngineError ? e.message : e.stack || e}` };
        }
        answer.out = clipped(answer.out);
        answer.err = clipped(answer.err);
        fs.writeSync(1, JSON.stringify(answer) + '\n');
    }
    return 0;

    function runRequest(request) {
        if (!request || !Array.isArray(request.args) || typeof request.cwd !== 'string') {
            throw new engine.EngineError('a session request needs "args" and "cwd"');
        }
        const env = { ...base };
        for (const [name, value] of Object.entries(request.env || {})) {
            if (value === null) delete env[name];
            else env[name] = String(value);
        }
        process.chdir(request.cwd);
        const { args, usesFilters, fallback } = rewriteCommandLine(request.args.map(String), yaml, scratch);
        if (usesFilters) {
            if (!channel) channel = new HostChannel(scratch());
            Object.assign(env, channel.environment());
            channel.begin(env, process.cwd());
        }
        const module = engine.compiledModule(modules);
        try {
            const first = runOnce(module, args, env, scratch, devNull);
            // As on the command line: a failure inside a bundle is run again
            // unbundled, so that its messages name the filter that failed.
            if (fallback && first.code !== 0 && namesBundle(first.out + first.err)) {
                return runOnce(module, fallback, env, scratch, devNull);
            }
            return first;
        } finally {
            if (usesFilters) channel.end();
        }
    }
}

module.exports = { serveSession };
