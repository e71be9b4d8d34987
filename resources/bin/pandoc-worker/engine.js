'use strict';
// Runs Pandoc's own main program from the Pandoc WebAssembly build under
// Node's WASI, with real arguments, environment and file system.
//
// Where the engine comes from: the runtime archive carries this code and the
// launcher (a few hundred kilobytes) but not pandoc.wasm (58 MB, about 16 MB
// deflated), which would make every runtime install and every test home
// extract it again. The npm packages of dorvel's worker/ folder (pandoc-wasm
// and js-yaml) are found at run time instead, first match wins:
//   1. DORVEL_WORKER_MODULES: a node_modules folder holding them; dorvel sets
//      it for the engines it starts to the lib/dorvel/node_modules of its
//      installation, or to the worker/node_modules of the tree it was built
//      from;
//   2. node_modules beside this file (an installation that copies them here);
//   3. worker/node_modules of the source tree, when this file runs from the
//      tree's resources/bin/pandoc-worker.
const fs = require('node:fs');
const path = require('node:path');
const { WASI } = require('node:wasi');

const WASM_RELATIVE = path.join('pandoc-wasm', 'src', 'pandoc.wasm');

class EngineError extends Error {}

function isFile(p) {
    try {
        return fs.statSync(p).isFile();
    } catch {
        return false;
    }
}

function locateModules(env = process.env) {
    const explicit = env.DORVEL_WORKER_MODULES;
    if (explicit) {
        if (isFile(path.join(explicit, WASM_RELATIVE))) return explicit;
        throw new EngineError(`DORVEL_WORKER_MODULES does not hold ${WASM_RELATIVE}: ${explicit}`);
    }
    const candidates = [
        path.join(__dirname, 'node_modules'),
        path.resolve(__dirname, '..', '..', '..', 'worker', 'node_modules'),
    ];
    for (const dir of candidates) {
        if (isFile(path.join(dir, WASM_RELATIVE))) return dir;
    }
    throw new EngineError(
        'The Pandoc WebAssembly engine (pandoc.wasm) was not found; run scripts/setup.sh in the ' +
        'dorvel source tree or set DORVEL_WORKER_MODULES to its worker/node_modules folder ' +
        `(looked in ${candidates.join(', ')})`);
}

let compiled = null;

// The compiled module is kept for the life of the process: compiling the
// 58 MB module is the fixed start cost, every run after that only makes a
// fresh instance.
function compiledModule(modulesDir) {
    if (!compiled) {
        compiled = new WebAssembly.Module(fs.readFileSync(path.join(modulesDir, WASM_RELATIVE)));
    }
    return compiled;
}

function requireModule(modulesDir, name) {
    return require(path.join(modulesDir, name));
}

// Strong references to the objects of the running instance. Node's WASI
// object can otherwise be collected while the instance still calls into it,
// which aborts or crashes the process on large documents.
let running = null;

// Runs Pandoc once. `args` are Pandoc's arguments (without the program name),
// `env` a plain object, `stdio` the descriptors Pandoc sees as 0, 1 and 2.
// Returns Pandoc's exit code. A trap of the WebAssembly code (for example a
// stack overflow) is thrown as an Error.
function runPandoc(module, args, env, stdio = [0, 1, 2]) {
    const wasi = new WASI({
        version: 'preview1',
        args: ['pandoc', ...args],
        env: withWorkingDirectory(env),
        preopens: { '/': '/' },
        stdin: stdio[0],
        stdout: stdio[1],
        stderr: stdio[2],
        returnOnExit: true,
    });
    const imports = wasi.getImportObject();
    const instance = new WebAssembly.Instance(module, imports);
    running = [wasi, imports, instance];
    try {
        return wasi.start(instance);
    } finally {
        running = null;
    }
}

// The Haskell runtime takes its working directory from PWD, not from the
// process, so relative paths would resolve against a stale PWD inherited
// from whoever started us (or against "/" when it is unset).
function withWorkingDirectory(env) {
    return { ...env, PWD: process.cwd() };
}

// The whole content of an open file, from its start, as UTF-8 text.
function readAll(fd) {
    const size = fs.fstatSync(fd).size;
    const buffer = Buffer.alloc(size);
    let position = 0;
    while (position < size) {
        const n = fs.readSync(fd, buffer, position, size - position, position);
        if (n === 0) break;
        position += n;
    }
    return buffer.toString('utf8');
}

module.exports = {
    EngineError,
    readAll,
    locateModules,
    compiledModule,
    requireModule,
    runPandoc,
    withWorkingDirectory,
    running: () => running,
};
