'use strict';
// Worker mode: "--config FILE", then one JSON request per line on standard
// input and exactly one JSON response line per request on standard output,
// in order. Pandoc's own output and messages, and every diagnostic of this
// program, go to standard error, so standard output carries responses only.
const fs = require('node:fs');
const path = require('node:path');
const engine = require('./engine');
const { EngineThreads } = require('./engine-threads');
const { readPandocArgs, applyBundle } = require('./worker-options');
const args = require('./pandoc-args');
const { luaString } = args;

const citeprocCache = require('./citeproc-cache');
const { bundleFilters, namesBundle } = require('./filter-bundle');

const CHAIN_LUA = path.join(__dirname, 'lua', 'filter_chain.lua');

const ALLOWED_FILTER_VARIABLES = new Set(['VQD_CITATION_NUMBER_RANGE_DELIMITER']);
const REMOTE_RESOURCES_LUA = path.join(__dirname, 'lua', 'remote_resources.lua');

class RequestError extends Error {}

// ---- configuration ----

function readConfig(file) {
    let config;
    try {
        config = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (e) {
        throw new Error(`Cannot read worker configuration ${file}: ${e.message}`);
    }
    const bad = (what) => new Error(`Invalid worker configuration ${file}: ${what}`);
    if (!config || typeof config !== 'object' || Array.isArray(config)) throw bad('not an object');
    if (!Array.isArray(config.pandocArgs) || !config.pandocArgs.every((a) => typeof a === 'string')) {
        throw bad('"pandocArgs" must be an array of texts');
    }
    if (typeof config.projectDir !== 'string' || config.projectDir === '') throw bad('"projectDir" must be a text');
    const workDirs = config.workDirs === undefined ? [] : config.workDirs;
    if (!Array.isArray(workDirs) || !workDirs.every((d) => typeof d === 'string')) {
        throw bad('"workDirs" must be an array of texts');
    }
    return { pandocArgs: config.pandocArgs, projectDir: config.projectDir, workDirs };
}

// ---- requests ----

const OPTIONAL_FIELDS = {
    mode: 'string',
    inputFormat: 'string',
    assetFingerprint: 'string',
    metadataFile: 'string',
    resourcePaths: 'strings',
    filterEnvironment: 'nullableStrings',
    luaBundle: 'string',
    luaBundlePaths: 'strings',
    remoteResources: 'stringMap',
};

function checkType(name, value, kind) {
    const fail = (expected) => { throw new RequestError(`invalid type for \`${name}\`: expected ${expected}`); };
    const isMap = value !== null && typeof value === 'object' && !Array.isArray(value);
    switch (kind) {
        case 'string': if (typeof value !== 'string') fail('a string'); break;
        case 'strings':
            if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) fail('an array of strings');
            break;
        case 'stringMap':
            if (!isMap || !Object.values(value).every((v) => typeof v === 'string')) fail('an object of strings');
            break;
        case 'nullableStrings':
            if (!isMap || !Object.values(value).every((v) => v === null || typeof v === 'string')) {
                fail('an object of strings or nulls');
            }
            break;
    }
}

function decodeRequest(line) {
    let value;
    try {
        value = JSON.parse(line);
    } catch (e) {
        throw new RequestError(`invalid request JSON: ${e.message}`);
    }
    if (!value || typeof value !== 'object' || Array.isArray(value)) {
        throw new RequestError('invalid request: expected a JSON object');
    }
    for (const name of ['input', 'output']) {
        if (!(name in value)) throw new RequestError(`missing field \`${name}\``);
        checkType(name, value[name], 'string');
    }
    for (const [name, kind] of Object.entries(OPTIONAL_FIELDS)) {
        if (name in value && value[name] !== null) checkType(name, value[name], kind);
    }
    return value;
}

// ---- confinement of inputs and outputs ----

function realpathOrSelf(p) {
    try {
        return fs.realpathSync(p);
    } catch {
        return path.resolve(p);
    }
}

// The real location of a path that may not exist yet: the real path of its
// nearest existing ancestor followed by the rest, so that a symbolic link
// cannot carry a write outside the allowed folders.
function realLocation(p) {
    let current = p;
    const rest = [];
    for (;;) {
        try {
            return path.join(fs.realpathSync(current), ...rest);
        } catch {
            const parent = path.dirname(current);
            if (parent === current) return p;
            rest.unshift(path.basename(current));
            current = parent;
        }
    }
}

function isInside(p, root) {
    return p === root || p.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

// ---- one conversion ----

// Lua code that appends "index seconds" (processor time) to the file named
// by DORVEL_FILTER_TIMES.
function stampLua(index) {
    return 'do local f = io.open(os.getenv("DORVEL_FILTER_TIMES"), "a") ' +
        `if f then f:write("${index} ", string.format("%.6f", os.clock()), "\\n") f:close() end end\n`;
}

class Worker {
    constructor(config, modules, scratch, channel) {
        this.projectDir = path.resolve(config.projectDir);
        // Every relative path of a request (input, output, metadata file,
        // resource paths) is taken from the project folder.
        process.chdir(this.projectDir);
        this.roots = [config.projectDir, ...config.workDirs].map((d) => realpathOrSelf(path.resolve(config.projectDir, d)));
        this.pandocArgs = config.pandocArgs;
        this.yaml = engine.requireModule(modules, 'js-yaml');
        // Each run on an instance made ahead of it (engine-threads.js).
        this.engine = new EngineThreads(engine.compiledModule(modules));
        this.scratch = scratch;
        this.channel = channel;
        this.options = null;
        this.fingerprint = undefined;
        // Reused citation results: the folder DORVEL_CITEPROC_CACHE names
        // (kept across workers), else a private one that lives as long as
        // this process and is emptied with the configured options.
        this.sharedCiteprocCache = Boolean(process.env.DORVEL_CITEPROC_CACHE);
        this.citeprocCache = process.env.DORVEL_CITEPROC_CACHE || path.join(scratch, 'citeproc-cache');
        // The citation step: Pandoc's citation processing, or an earlier
        // result put in place.
        this.citeprocStep = path.join(scratch, 'citeproc-step.lua');
        fs.writeFileSync(this.citeprocStep,
            `return dofile(${luaString(CHAIN_LUA)})({ { mode = "citeproc", scripts = {} } }, {})\n`);
        this.devNull = fs.openSync('/dev/null', 'r');
    }

    confine(what, p, mustExist) {
        const full = path.resolve(this.projectDir, p);
        const real = mustExist ? realpathOrSelf(full) : realLocation(full);
        if (!this.roots.some((root) => isInside(real, root))) {
            throw new RequestError(`${what} is outside the project and work directories: ${p}`);
        }
        return full;
    }

    // The configured options, read again when the asset fingerprint changes
    // or is absent.
    currentOptions(fingerprint) {
        if (!this.options || fingerprint === undefined || fingerprint !== this.fingerprint) {
            this.options = readPandocArgs(this.pandocArgs, this.yaml);
            if (!this.sharedCiteprocCache) fs.rmSync(this.citeprocCache, { recursive: true, force: true });
        }
        this.fingerprint = fingerprint;
        return this.options;
    }

    environment(request) {
        const env = { ...process.env };
        for (const [name, value] of Object.entries(request.filterEnvironment || {})) {
            if (!ALLOWED_FILTER_VARIABLES.has(name)) {
                throw new RequestError(`filterEnvironment may only set VQD_CITATION_NUMBER_RANGE_DELIMITER, not ${name}`);
            }
            if (value === null) delete env[name];
            else env[name] = value;
        }
        return env;
    }

    // Builds the defaults file and arguments of one request. The filters are
    // wrapped so that each records the processor clock when it starts; a
    // stamp before every filter that is not Lua, and one at the end, close
    // the intervals.
    prepare(request, input, output) {
        const options = this.currentOptions(request.assetFingerprint === null ? undefined : request.assetFingerprint);
        const defaults = { ...options.other };
        let chain = options.chain;
        let metadataFiles = request.metadataFile ? [request.metadataFile] : options.metadataFiles;
        let bibliography = options.bibliography;
        const resourcePath = request.resourcePaths || options.resourcePath;
        const remote = request.remoteResources || {};
        if (request.mode === 'ast') {
            chain = [];
            metadataFiles = [];
            bibliography = [];
            delete defaults.csl;
            delete defaults['citation-abbreviations'];
            if (defaults.metadata) {
                defaults.metadata = { ...defaults.metadata };
                delete defaults.metadata.csl;
                delete defaults.metadata.bibliography;
            }
            defaults.to = 'json';
        } else if (request.mode === 'preview') {
            defaults.to = 'html';
            defaults.standalone = false;
            delete defaults.template;
            if (request.inputFormat) defaults.from = request.inputFormat;
        }
        const local = (value) => (typeof value === 'string' && remote[value] !== undefined ? remote[value] : value);
        for (const key of ['csl', 'citation-abbreviations']) {
            if (defaults[key] !== undefined) defaults[key] = local(defaults[key]);
        }
        bibliography = bibliography.map(local);
        defaults['metadata-files'] = metadataFiles;
        if (bibliography.length > 0) defaults.bibliography = bibliography;
        if (resourcePath) defaults['resource-path'] = resourcePath;

        // Runs of this runtime's audited filters, the citation step among
        // them, run as one filter each (filter-bundle.js), as on the command
        // line; the five filters a request's Lua bundle stands for are among
        // those. Where nothing is bundled, the request's bundle replaces them.
        const plain = applyBundle(chain, request.luaBundle, request.luaBundlePaths);
        const bundled = chain.length > 0 ? bundleFilters(chain, this.scratch, this.projectDir, { citeprocCache: true }) : null;
        const run = (entries, name) => {
            const { filters, timed } = this.filterList(entries, remote, name);
            const defaultsFile = path.join(this.scratch, `${name}-defaults.yaml`);
            fs.writeFileSync(defaultsFile, JSON.stringify({ ...defaults, filters }));
            return { argv: ['--defaults', defaultsFile, ...options.extra, '--output', output, input], timed };
        };
        const first = run(bundled || plain, 'request');
        return { ...first, fallback: bundled ? run(plain, 'unbundled') : null, remote };
    }

    // The filters of one conversion, each wrapped so that it records the
    // processor clock when it starts; a stamp before every filter that is
    // not Lua, and one at the end, close the intervals. Returns the filters
    // and, per interval, the name it is counted under (for a bundle, the
    // names of the filters it runs). The wrappers' names start with `prefix`.
    filterList(chain, remote, prefix) {
        const filters = [];
        const timed = [];
        if (Object.keys(remote).length > 0 && chain.length > 0) {
            filters.push({ type: 'lua', path: REMOTE_RESOURCES_LUA });
        }
        chain.forEach((entry, index) => {
            if (entry.type === 'json') {
                entry = { type: 'lua', path: args.jsonFilterWrapper(entry.path, this.scratch, index), name: entry.name };
            }
            const wrapper = path.join(this.scratch, `${prefix}-filter-${index}.lua`);
            const stamp = stampLua(index);
            if (entry.type === 'citeproc') entry = { type: 'lua', path: this.citeprocStep, name: entry.name };
            if (entry.type === 'lua') {
                fs.writeFileSync(wrapper, stamp + `PANDOC_SCRIPT_FILE = ${luaString(entry.path)}\n` +
                    `return dofile(${luaString(entry.path)})\n`);
                filters.push({ type: 'lua', path: wrapper });
            } else {
                fs.writeFileSync(wrapper, stamp);
                filters.push({ type: 'lua', path: wrapper }, args.pandocFilterValue(entry));
            }
            timed.push(entry.name);
        });
        if (chain.length > 0) {
            const last = path.join(this.scratch, `${prefix}-filter-end.lua`);
            fs.writeFileSync(last, stampLua(chain.length));
            filters.push({ type: 'lua', path: last });
        }
        return { filters, timed };
    }

    // Runs Pandoc once; returns the exit code and the messages.
    runOnce(argv, env, errFile) {
        const errFd = fs.openSync(errFile, 'w');
        let code;
        this.channel.begin(env, this.projectDir);
        try {
            // Standard output belongs to the responses; what Pandoc prints
            // there (this build prints its fatal errors there) is kept with
            // its messages.
            code = this.engine.run(argv, engine.withWorkingDirectory(env), [this.devNull, errFd, errFd]);
        } catch (e) {
            throw new RequestError(`Pandoc stopped: ${e.message}`);
        } finally {
            this.channel.end();
            fs.closeSync(errFd);
        }
        return { code, messages: fs.readFileSync(errFile) };
    }

    convert(request) {
        const started = performance.now();
        const input = this.confine('input', request.input, true);
        const output = this.confine('output', request.output, false);
        const env = this.environment(request);
        const prepared = this.prepare(request, input, output);
        const { remote } = prepared;

        const timesFile = path.join(this.scratch, 'filter-times');
        const stepsFile = path.join(this.scratch, 'filter-step-times');
        const errFile = path.join(this.scratch, 'pandoc-stderr');
        env.DORVEL_FILTER_TIMES = timesFile;
        env.DORVEL_FILTER_STEP_TIMES = stepsFile;
        env.DORVEL_REMOTE_RESOURCES = JSON.stringify(remote);
        Object.assign(env, this.channel.environment());
        env.DORVEL_CITEPROC_CACHE = this.citeprocCache;
        delete env.DORVEL_CITEPROC_REPORT;
        const report = citeprocCache.prepare(env, this.scratch);

        const attempt = (run) => {
            fs.writeFileSync(timesFile, '');
            fs.writeFileSync(stepsFile, '');
            return { run, ...this.runOnce(run.argv, env, errFile) };
        };
        let done = attempt(prepared);
        // A failure inside a bundle is repeated unbundled, so that the
        // messages are those of the filter that failed.
        if (done.code !== 0 && prepared.fallback && namesBundle(done.messages.toString('utf8'))) {
            done = attempt(prepared.fallback);
        }
        const { code, messages } = done;
        const citeprocHit = citeprocCache.finish(env, report);
        if (messages.length > 0) fs.writeSync(2, messages);
        if (code !== 0) {
            throw new RequestError(`Pandoc failed (exit code: ${code}): ${messages.toString('utf8').trim()}`);
        }
        if (!fs.existsSync(output)) throw new RequestError(`Pandoc did not write ${request.output}`);
        return {
            elapsed_ms: Math.round(performance.now() - started),
            citeproc_cache_hit: citeprocHit,
            filters_ms: filterTimes(fs.readFileSync(timesFile, 'utf8'), done.run.timed,
                fs.readFileSync(stepsFile, 'utf8')),
        };
    }

    respond(line) {
        let response;
        try {
            const request = decodeRequest(line);
            const result = this.convert(request);
            response = {
                ok: true, error: null, elapsed_ms: result.elapsed_ms,
                citeproc_cache_hit: result.citeproc_cache_hit, filters_ms: result.filters_ms,
            };
        } catch (e) {
            if (!(e instanceof RequestError)) fs.writeSync(2, `[pandoc-worker] ${e.stack || e.message}\n`);
            response = { ok: false, error: e.message, elapsed_ms: 0, citeproc_cache_hit: false, filters_ms: {} };
        }
        return JSON.stringify(response) + '\n';
    }
}

// The name a filter of a bundle's step is counted under.
function stepName(script) {
    if (script === 'citeproc') return args.CITEPROC_NAME;
    if (script === args.CROSSREF_LUA) return args.CROSSREF_NAME;
    return path.basename(script);
}

// Milliseconds per filter name from the stamps "index seconds": each filter
// runs from its own stamp to the next one. A filter that runs twice is
// counted once with both times added. A bundle's interval is shown as the
// times of its steps, from the lines "bundle seconds script..." (tab
// separated) of `steps`; a step of several scripts is shared among them.
function filterTimes(text, names, steps = '') {
    const stamps = new Map();
    for (const line of text.split('\n')) {
        const [index, seconds] = line.trim().split(/\s+/);
        if (index !== undefined && seconds !== undefined) stamps.set(Number(index), Number(seconds));
    }
    const inside = new Map();
    for (const line of steps.split('\n')) {
        const [bundle, seconds, ...scripts] = line.split('\t');
        if (scripts.length === 0 || !Number.isFinite(Number(seconds))) continue;
        if (!inside.has(bundle)) inside.set(bundle, []);
        for (const script of scripts) inside.get(bundle).push([stepName(script), (Number(seconds) * 1000) / scripts.length]);
    }
    const out = {};
    const add = (name, ms) => {
        out[name] = (out[name] || 0) + Math.max(0, ms);
    };
    names.forEach((name, index) => {
        const begin = stamps.get(index);
        const end = stamps.get(index + 1);
        if (begin === undefined || end === undefined) return;
        if (inside.has(name)) {
            for (const [step, ms] of inside.get(name)) add(step, ms);
        } else {
            add(name, (end - begin) * 1000);
        }
    });
    for (const name of Object.keys(out)) out[name] = Math.round(out[name] * 1000) / 1000;
    return out;
}

// Yields the lines of a descriptor, without their line feed (and a carriage
// return before it), reading synchronously.
function* readLines(fd) {
    const chunk = Buffer.alloc(1 << 16);
    let pending = Buffer.alloc(0);
    const pause = new Int32Array(new SharedArrayBuffer(4));
    for (;;) {
        let n;
        try {
            n = fs.readSync(fd, chunk, 0, chunk.length, null);
        } catch (e) {
            if (e.code === 'EAGAIN') {
                Atomics.wait(pause, 0, 0, 5);
                continue;
            }
            if (e.code === 'EOF') n = 0;
            else throw e;
        }
        if (n === 0) {
            if (pending.length > 0) yield pending.toString('utf8');
            return;
        }
        pending = Buffer.concat([pending, chunk.subarray(0, n)]);
        let newline;
        while ((newline = pending.indexOf(10)) >= 0) {
            let end = newline;
            if (end > 0 && pending[end - 1] === 13) end -= 1;
            yield pending.subarray(0, end).toString('utf8');
            pending = pending.subarray(newline + 1);
        }
    }
}

// Serves requests until an empty line or the end of input.
function serve(configFile, modules, scratch, channel) {
    const worker = new Worker(readConfig(configFile), modules, scratch, channel);
    for (const line of readLines(0)) {
        if (line === '') return;
        fs.writeSync(1, worker.respond(line));
    }
}

module.exports = { serve, decodeRequest, filterTimes, readLines, RequestError };
