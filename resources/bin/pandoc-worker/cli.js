'use strict';
// Command-line mode: Pandoc's own command line, exit codes and messages.
// The rewriting concerns filters (on the command line or in a defaults
// file). No program can be started from inside WebAssembly: a JSON filter
// named pandoc-crossref becomes the embedded Lua cross-reference filter,
// any other runs through the host channel. And runs of this runtime's own
// Lua filters run as one filter (filter-bundle.js).
const fs = require('node:fs');
const path = require('node:path');
const args = require('./pandoc-args');
const { bundleFilters } = require('./filter-bundle');
const citeprocCache = require('./citeproc-cache');

// Options after which Pandoc reports every filter's time: a bundle would
// hide the filters it holds.
const VERBOSE_OPTIONS = new Set(['verbose', 'trace']);

// Returns {args, usesFilters, fallback}: the rewritten arguments, whether
// any filter may run (so that the host channel is needed), and, when the
// arguments bundle filters, the arguments without bundles. `scratch()`
// gives the private folder for rewritten defaults files.
function rewriteCommandLine(argv, yaml, scratch) {
    let wrappers = 0;
    let copies = 0;
    // JSON filters other than the cross-reference filter run through the
    // host channel, wrapped in a generated Lua filter.
    const runnable = (entry) => {
        if (entry.type !== 'json') return entry;
        wrappers += 1;
        return { type: 'lua', path: args.jsonFilterWrapper(entry.path, scratch(), wrappers), name: entry.name };
    };
    // A copy of a defaults file with other filters, written as JSON (which
    // Pandoc reads as YAML).
    const defaultsCopy = (file, data) => {
        copies += 1;
        const copy = path.join(scratch(), `defaults-${copies}-${path.basename(file)}`);
        fs.writeFileSync(copy, JSON.stringify(data));
        return copy;
    };

    const groups = args.tokenize(argv).map((group) => ({
        ...group,
        tokens: group.tokens.map((token) => {
            if (token.option !== 'defaults' || token.value === undefined) return { token };
            const file = args.findDefaultsFile(token.value);
            return file ? { token, file, data: args.readDefaultsFile(file, yaml) } : { token };
        }),
    }));
    const filtersOf = (data) => (Array.isArray(data.filters) ? data.filters : []).map((f) => args.filterEntry(f));
    const entryOf = (token) => {
        if (token.option === 'filter') return args.filterEntry({ type: 'json', path: token.value });
        if (token.option === 'lua-filter') return args.filterEntry({ type: 'lua', path: token.value });
        if (token.option === 'citeproc') return args.filterEntry('citeproc');
        return null;
    };

    let usesFilters = false;
    for (const group of groups) {
        for (const { token, data } of group.tokens) {
            if (entryOf(token) || (data && filtersOf(data).length > 0)) usesFilters = true;
        }
    }

    const plain = [];
    for (const group of groups) {
        let changed = false;
        const words = [];
        for (const { token, file, data } of group.tokens) {
            if (token.option === 'filter') {
                words.push('--lua-filter', runnable(entryOf(token)).path);
                changed = true;
                continue;
            }
            if (data) {
                const entries = filtersOf(data);
                if (entries.some((e) => e.type === 'json' || e.path === args.CROSSREF_LUA)) {
                    const copy = defaultsCopy(file, { ...data, filters: entries.map((e) => args.pandocFilterValue(runnable(e))) });
                    words.push('--defaults', copy);
                    changed = true;
                    continue;
                }
            }
            words.push(...args.tokenWords(token));
        }
        plain.push(...(changed ? words : group.raw));
    }

    const bundled = bundledCommandLine(groups, filtersOf, entryOf, runnable, defaultsCopy, scratch);
    return { args: bundled || plain, usesFilters, fallback: bundled ? plain : null };
}

// The command line with every filter given once, in Pandoc's order, after
// the last defaults file (the defaults copies name none), and runs of this
// runtime's filters bundled; null when nothing is bundled.
function bundledCommandLine(groups, filtersOf, entryOf, runnable, defaultsCopy, scratch) {
    const entries = [];
    for (const group of groups) {
        for (const { token, data } of group.tokens) {
            if (VERBOSE_OPTIONS.has(token.option)) return null;
            // A defaults file that Pandoc finds in its data folder may name
            // filters of its own.
            if (token.option === 'defaults' && !data) return null;
            const entry = entryOf(token);
            if (entry) entries.push(entry);
            if (data) {
                // citeproc: true adds a filter where Pandoc alone knows.
                if (data.citeproc !== undefined || String(data.verbosity).toUpperCase() === 'INFO') return null;
                entries.push(...filtersOf(data));
            }
        }
    }
    const chain = bundleFilters(entries, scratch(), process.cwd(), { citeprocCache: citeprocCache.enabled() });
    if (!chain) return null;
    const filterWords = [];
    for (const entry of chain) {
        if (entry.type === 'citeproc') filterWords.push('--citeproc');
        else filterWords.push('--lua-filter', runnable(entry).path);
    }
    const out = [];
    let insertAt = -1;
    for (const group of groups) {
        let changed = false;
        const words = [];
        for (const { token, file, data } of group.tokens) {
            if (entryOf(token)) {
                if (insertAt < 0) insertAt = out.length + words.length;
                changed = true;
                continue;
            }
            if (data) {
                const copy = filtersOf(data).length > 0 ? defaultsCopy(file, { ...data, filters: [] }) : file;
                words.push('--defaults', copy);
                changed = true;
                insertAt = out.length + words.length;
                continue;
            }
            words.push(...args.tokenWords(token));
        }
        out.push(...(changed ? words : group.raw));
    }
    out.splice(insertAt < 0 ? 0 : insertAt, 0, ...filterWords);
    return out;
}

module.exports = { rewriteCommandLine };
