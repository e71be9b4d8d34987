'use strict';
// Command-line mode: Pandoc's own command line, exit codes and messages.
// The only rewriting: a JSON filter named pandoc-crossref (on the command
// line or in a defaults file) becomes the embedded Lua cross-reference
// filter, since no program can be started from inside WebAssembly.
const fs = require('node:fs');
const path = require('node:path');
const args = require('./pandoc-args');

// Returns {args, usesFilters}: the rewritten arguments and whether any filter
// may run (so that the host channel is needed). `scratch()` gives the private
// folder for rewritten defaults files.
function rewriteCommandLine(argv, yaml, scratch) {
    const out = [];
    let usesFilters = false;
    let copies = 0;
    for (const group of args.tokenize(argv)) {
        let changed = false;
        const words = [];
        for (const token of group.tokens) {
            if (token.option === 'filter' || token.option === 'lua-filter') {
                usesFilters = true;
                if (token.option === 'filter' && args.isCrossrefName(token.value)) {
                    words.push('--lua-filter', args.CROSSREF_LUA);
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
                    if (filters.some((f) => args.filterEntry(f).path === args.CROSSREF_LUA)) {
                        data.filters = filters.map((f) => args.pandocFilterValue(args.filterEntry(f)));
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
