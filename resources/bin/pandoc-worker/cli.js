'use strict';
// Command-line mode: Pandoc's own command line, exit codes and messages.
// The only rewriting concerns JSON filters (on the command line or in a
// defaults file), since no program can be started from inside WebAssembly:
// one named pandoc-crossref becomes the embedded Lua cross-reference
// filter, any other runs through the host channel.
const fs = require('node:fs');
const path = require('node:path');
const args = require('./pandoc-args');

// Returns {args, usesFilters}: the rewritten arguments and whether any filter
// may run (so that the host channel is needed). `scratch()` gives the private
// folder for rewritten defaults files.
function rewriteCommandLine(argv, yaml, scratch) {
    let wrappers = 0;
    // JSON filters other than the cross-reference filter run through the
    // host channel, wrapped in a generated Lua filter.
    const runnable = (entry) => {
        if (entry.type !== 'json') return entry;
        wrappers += 1;
        return { type: 'lua', path: args.jsonFilterWrapper(entry.path, scratch(), wrappers), name: entry.name };
    };
    const out = [];
    let usesFilters = false;
    let copies = 0;
    for (const group of args.tokenize(argv)) {
        let changed = false;
        const words = [];
        for (const token of group.tokens) {
            if (token.option === 'filter' || token.option === 'lua-filter') {
                usesFilters = true;
                if (token.option === 'filter') {
                    const entry = args.filterEntry({ type: 'json', path: token.value });
                    words.push('--lua-filter', runnable(entry).path);
                    changed = true;
                    continue;
                }
            } else if (token.option === 'citeproc') {
                usesFilters = true;
            } else if (token.option === 'defaults' && token.value !== undefined) {
                const file = args.findDefaultsFile(token.value);
                if (file) {
                    const data = args.readDefaultsFile(file, yaml);
                    const filters = Array.isArray(data.filters) ? data.filters : [];
                    if (filters.length > 0) usesFilters = true;
                    const entries = filters.map((f) => args.filterEntry(f));
                    if (entries.some((e) => e.type === 'json' || e.path === args.CROSSREF_LUA)) {
                        data.filters = entries.map((e) => args.pandocFilterValue(runnable(e)));
                        copies += 1;
                        const copy = path.join(scratch(), `defaults-${copies}-${path.basename(file)}`);
                        // JSON is YAML, so Pandoc reads the copy as it is.
                        fs.writeFileSync(copy, JSON.stringify(data));
                        words.push('--defaults', copy);
                        changed = true;
                        continue;
                    }
                }
            }
            words.push(...args.tokenWords(token));
        }
        out.push(...(changed ? words : group.raw));
    }
    return { args: out, usesFilters };
}

module.exports = { rewriteCommandLine };
