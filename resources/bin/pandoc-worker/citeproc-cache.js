'use strict';
// The folder of reused citation results (lua/citeproc_cache.lua reads and
// writes its entries): named by DORVEL_CITEPROC_CACHE, made before a run,
// bounded after it. The Lua side writes what it did to the report file
// DORVEL_CITEPROC_REPORT: "hit NAME", "miss NAME ..." or "off REASON".
const fs = require('node:fs');
const path = require('node:path');

const ENTRY = /^[0-9a-f]{40}\.entry$/;
const TEMPORARY = /^[0-9a-f]{40}\.entry\.tmp-/;
// At most this many entries and bytes are kept, the most recently used
// first; a thesis's entry is about a megabyte.
const MAX_ENTRIES = 16;
const MAX_BYTES = 64 * 1024 * 1024;
// A temporary file this old belongs to no run any more.
const STALE_TEMPORARY_MS = 60 * 60 * 1000;

function enabled(env = process.env) {
    return Boolean(env.DORVEL_CITEPROC_CACHE);
}

// Makes the folder and names a fresh report file in `scratch` unless the
// caller named one. Returns the report path, or null when the cache is off
// or its folder cannot be made (the run then processes citations anew).
function prepare(env, scratch) {
    if (!enabled(env)) return null;
    try {
        fs.mkdirSync(env.DORVEL_CITEPROC_CACHE, { recursive: true, mode: 0o700 });
    } catch {
        delete env.DORVEL_CITEPROC_CACHE;
        return null;
    }
    if (!env.DORVEL_CITEPROC_REPORT) env.DORVEL_CITEPROC_REPORT = path.join(scratch, 'citeproc-report');
    try {
        fs.writeFileSync(env.DORVEL_CITEPROC_REPORT, '');
    } catch {
        // the Lua side reports nothing then; reuse still works
    }
    return env.DORVEL_CITEPROC_REPORT;
}

// Reads the report of a run, marks a reused entry as just used and bounds
// the folder. Returns whether the run reused a result.
function finish(env, report) {
    if (!report) return false;
    let text = '';
    try {
        text = fs.readFileSync(report, 'utf8');
    } catch {
        // no report: nothing was reused
    }
    const dir = env.DORVEL_CITEPROC_CACHE;
    const hit = /^hit ([0-9a-f]{40}\.entry)\b/.exec(text);
    if (hit) {
        const now = new Date();
        try {
            fs.utimesSync(path.join(dir, hit[1]), now, now);
        } catch {
            // removed meanwhile
        }
    }
    prune(dir);
    return Boolean(hit);
}

// Keeps the most recently used entries within the bounds and removes
// stale temporary files; other files are left alone.
function prune(dir, maxEntries = MAX_ENTRIES, maxBytes = MAX_BYTES) {
    let names;
    try {
        names = fs.readdirSync(dir);
    } catch {
        return;
    }
    const entries = [];
    const now = Date.now();
    for (const name of names) {
        const file = path.join(dir, name);
        let stat;
        try {
            stat = fs.lstatSync(file);
        } catch {
            continue;
        }
        if (!stat.isFile()) continue;
        if (ENTRY.test(name)) entries.push({ file, size: stat.size, time: stat.mtimeMs });
        else if (TEMPORARY.test(name) && now - stat.mtimeMs > STALE_TEMPORARY_MS) remove(file);
    }
    entries.sort((a, b) => b.time - a.time);
    let bytes = 0;
    entries.forEach((entry, index) => {
        bytes += entry.size;
        if (index >= maxEntries || (index > 0 && bytes > maxBytes)) remove(entry.file);
    });
}

function remove(file) {
    try {
        fs.rmSync(file, { force: true });
    } catch {
        // left for the next run
    }
}

module.exports = { enabled, prepare, finish, prune, MAX_ENTRIES };
