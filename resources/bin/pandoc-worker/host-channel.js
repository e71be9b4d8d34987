'use strict';
// The host side of the channel through which Lua filters start programs.
//
// Inside the WebAssembly Pandoc, pandoc.pipe fails with "unsupported
// operation": WASI has no processes. The client (lua/host_pipe.lua) writes
// the program's input and a JSON request into a private folder, then opens
// the FIFO "reply" there for reading, which blocks the whole main thread of
// this process (the WebAssembly code runs on it). The server therefore runs
// on a worker thread: while a conversion runs it polls for a reader on the
// FIFO (a non-blocking open for writing succeeds only once one waits), runs
// the program, stores its standard output in a file and writes a one-line
// JSON reply, which ends the client's read. The server takes the request
// file away when it answers it, so a client that is slow to close the FIFO
// after its answer is never served twice.
//
// The folder is created private (mode 0700) so no other user can place
// requests in it.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const CLIENT_LUA = path.join(__dirname, 'lua', 'host_pipe.lua');
const POLL_MS = 2;

class HostChannel {
    // The channel lives in its own folder `channel` inside the private
    // folder `parent`.
    constructor(parent) {
        const dir = path.join(parent, 'channel');
        fs.mkdirSync(dir, { mode: 0o700 });
        this.dir = dir;
        execFileSync('mkfifo', ['-m', '600', path.join(dir, 'reply')]);
        this.worker = new Worker(__filename, { workerData: { dir } });
        this.worker.unref();
        this.worker.on('error', (e) => process.stderr.write(`[pandoc-worker] host channel failed: ${e.message}\n`));
    }

    // The variables that tell the client where the channel is.
    environment() {
        return { DORVEL_HOST_PIPE: this.dir, DORVEL_HOST_PIPE_LUA: CLIENT_LUA };
    }

    // Serves requests until end() with this environment and working folder
    // for the programs it starts.
    begin(env, cwd) {
        this.worker.postMessage({ type: 'begin', env, cwd });
    }

    end() {
        this.worker.postMessage({ type: 'end' });
    }
}

// ---- server thread ----

function serve() {
    const dir = workerData.dir;
    const replyPath = path.join(dir, 'reply');
    let active = null;
    let timer = null;
    let busy = false;

    const schedule = () => {
        if (active && !busy && !timer) timer = setTimeout(poll, POLL_MS);
    };

    function poll() {
        timer = null;
        if (!active) return;
        let fd;
        try {
            fd = fs.openSync(replyPath, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
        } catch (e) {
            if (e.code !== 'ENXIO') process.stderr.write(`[pandoc-worker] host channel: ${e.message}\n`);
            schedule();
            return;
        }
        // A reader without a request is the client of the previous call,
        // which has its answer and has not closed the FIFO yet.
        const taken = path.join(dir, 'request.taken');
        try {
            fs.renameSync(path.join(dir, 'request'), taken);
        } catch {
            fs.closeSync(fd);
            schedule();
            return;
        }
        busy = true;
        handle(active, taken, (reply) => {
            try {
                fs.writeSync(fd, JSON.stringify(reply) + '\n');
            } catch (e) {
                process.stderr.write(`[pandoc-worker] host channel reply failed: ${e.message}\n`);
            }
            fs.closeSync(fd);
            busy = false;
            schedule();
        });
    }

    function handle(context, requestFile, done) {
        let request;
        let input;
        try {
            request = JSON.parse(fs.readFileSync(requestFile, 'utf8'));
            input = fs.readFileSync(path.join(dir, 'stdin'));
        } catch (e) {
            done({ status: 127, error: `invalid request: ${e.message}` });
            return;
        }
        const command = String(request.command || '');
        const args = Array.isArray(request.args) ? request.args.map(String) : [];
        const out = [];
        let finished = false;
        const finish = (reply) => {
            if (finished) return;
            finished = true;
            if (reply.status === 0) {
                try {
                    fs.writeFileSync(path.join(dir, 'stdout'), Buffer.concat(out));
                } catch (e) {
                    reply = { status: 127, error: `cannot store the output: ${e.message}` };
                }
            }
            done(reply);
        };
        let child;
        try {
            child = spawn(command, args, { cwd: context.cwd, env: context.env, stdio: ['pipe', 'pipe', 'inherit'] });
        } catch (e) {
            finish({ status: 127, error: `cannot run ${command}: ${e.message}` });
            return;
        }
        child.on('error', (e) => finish({ status: 127, error: `cannot run ${command}: ${e.message}` }));
        child.stdout.on('data', (chunk) => out.push(chunk));
        child.on('close', (code, signal) => {
            if (signal) finish({ status: 128, error: `${command} ended by signal ${signal}` });
            else finish({ status: code, error: null });
        });
        child.stdin.on('error', () => {}); // a program that ignores its input
        child.stdin.end(input);
    }

    parentPort.on('message', (message) => {
        if (message.type === 'begin') {
            active = { env: message.env, cwd: message.cwd };
            schedule();
        } else if (message.type === 'end') {
            active = null;
            if (timer) clearTimeout(timer);
            timer = null;
        }
    });
}

if (!isMainThread && workerData && workerData.dir) serve();

module.exports = { HostChannel, CLIENT_LUA };
