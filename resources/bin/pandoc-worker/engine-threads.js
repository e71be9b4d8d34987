'use strict';
// Pandoc runs of worker mode, each on a WebAssembly instance made ahead of
// it on a thread of its own.
//
// Making an instance of the Pandoc module (a function table of some 700,000
// entries and 30 MB of data to lay out) takes about a third of a second,
// longer than converting a short manuscript. Every run still gets a fresh
// instance, as on the command line, but two threads take turns: while one
// runs a conversion, the other has its instance made and waits; after its
// run a thread makes its next instance at once, so the next request does
// not wait for one.
//
// An instance is made before its arguments, environment and standard
// descriptors are known: its WASI functions call through to the WASI
// object of the run that uses it, made when that run starts.
//
// The calling thread waits for the answer (worker mode answers one request
// at a time), woken through a shared word and reading the answer from the
// thread's port without going back to its event loop.
const path = require('node:path');
const { WASI } = require('node:wasi');
const {
    Worker, MessageChannel, isMainThread, parentPort, workerData, receiveMessageOnPort,
} = require('node:worker_threads');

const WASI_MODULE = 'wasi_snapshot_preview1';
// How long the caller sleeps between looks at a thread that has not
// answered; a thread that ended without an answer is found this way.
const WAIT_MS = 200;
// The shared words: whether the run asked for is answered (ANSWERED: 0
// while pending, 1 once answered), and whether the thread has ended
// (ENDED: 1 then). The caller's event loop does not run while it waits
// (worker mode reads its requests synchronously), so the thread's 'exit'
// event alone would never reach it.
const ANSWERED = 0;
const ENDED = 1;

class EngineThreads {
    // `module`: the compiled Pandoc module, shared with the threads.
    constructor(module, count = 2) {
        this.module = module;
        this.threads = [];
        for (let i = 0; i < count; i += 1) this.threads.push(this.spawn());
        this.next = 0;
    }

    spawn() {
        const { port1, port2 } = new MessageChannel();
        const done = new Int32Array(new SharedArrayBuffer(8));
        const worker = new Worker(__filename, {
            workerData: { engineModule: this.module, port: port2, done },
            transferList: [port2],
        });
        const thread = { worker, port: port1, done, exited: false };
        worker.on('exit', () => {
            thread.exited = true;
        });
        worker.on('error', () => {});
        worker.unref();
        port1.unref();
        return thread;
    }

    // Runs Pandoc once, as engine.runPandoc does: returns the exit code,
    // throws an Error for a trap of the WebAssembly code.
    run(args, env, stdio) {
        const index = this.next;
        this.next = (this.next + 1) % this.threads.length;
        let thread = this.threads[index];
        if (!threadAlive(thread)) {
            thread = this.spawn();
            this.threads[index] = thread;
        }
        Atomics.store(thread.done, ANSWERED, 0);
        thread.port.postMessage({ args, env, stdio });
        for (;;) {
            Atomics.wait(thread.done, ANSWERED, 0, WAIT_MS);
            const answer = receiveMessageOnPort(thread.port);
            if (answer) {
                const { code, error } = answer.message;
                if (error !== undefined) throw new Error(error);
                return code;
            }
            if (!threadAlive(thread)) {
                this.threads[index] = this.spawn();
                throw new Error('the engine thread ended during the run');
            }
        }
    }

    close() {
        for (const thread of this.threads) thread.worker.terminate();
        this.threads = [];
    }
}

// Whether a thread still runs, as far as its caller can tell.
function threadAlive(thread) {
    return !thread.exited && Atomics.load(thread.done, ENDED) === 0;
}

// ---- engine thread ----

// An instance whose WASI functions call those of `target.wasi`.
function makeInstance(module, target) {
    const forward = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (from !== WASI_MODULE || kind !== 'function') continue;
        forward[name] = (...values) => target.wasi[name](...values);
    }
    return new WebAssembly.Instance(module, { [WASI_MODULE]: forward });
}

function serveThread() {
    const { engineModule, port, done } = workerData;
    const target = { wasi: null };
    let instance = null;
    const prepare = () => {
        try {
            instance = makeInstance(engineModule, target);
        } catch {
            // made again, with its error answered, by the run that needs it
            instance = null;
        }
    };
    // A thread that ends says so, and wakes a caller waiting for it.
    process.on('exit', () => {
        Atomics.store(done, ENDED, 1);
        Atomics.notify(done, ANSWERED);
    });
    prepare();
    port.on('message', ({ args, env, stdio }) => {
        let answer;
        try {
            if (!instance) instance = makeInstance(engineModule, target);
            const wasi = new WASI({
                version: 'preview1',
                args: ['pandoc', ...args],
                env,
                preopens: { '/': '/' },
                stdin: stdio[0],
                stdout: stdio[1],
                stderr: stdio[2],
                returnOnExit: true,
            });
            target.wasi = wasi.wasiImport;
            const running = instance;
            instance = null;
            answer = { code: wasi.start(running) };
        } catch (e) {
            answer = { error: e && e.message ? e.message : String(e) };
        } finally {
            target.wasi = null;
        }
        port.postMessage(answer);
        Atomics.store(done, ANSWERED, 1);
        Atomics.notify(done, ANSWERED);
        prepare();
    });
}

if (!isMainThread && workerData && workerData.engineModule) serveThread();

module.exports = { EngineThreads, THREAD_FILE: path.resolve(__filename) };
