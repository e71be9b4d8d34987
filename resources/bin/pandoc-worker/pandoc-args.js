'use strict';
// Pandoc's command line as this program needs to see it: which options take
// a value, where filters and defaults files are named, and how a defaults
// file is read so that the filters it lists can be rewritten.
const fs = require('node:fs');
const path = require('node:path');

const CROSSREF_LUA = path.join(__dirname, 'lua', 'crossref.lua');
const CROSSREF_NAME = 'dorvel-embedded-crossref';
const CITEPROC_NAME = 'dorvel-embedded-citeproc';

// Options of Pandoc 3 that take a required value (given as the next argument
// or after "="). Options with an optional value (--mathjax[=URL] and the
// like) only take it after "=", so they need no entry here.
const LONG_WITH_VALUE = new Set([
    'from', 'read', 'to', 'write', 'output', 'data-dir', 'defaults', 'metadata', 'metadata-file',
    'variable', 'variable-json', 'template', 'wrap', 'columns', 'tab-stop', 'track-changes',
    'extract-media', 'resource-path', 'include-in-header', 'include-before-body',
    'include-after-body', 'request-header', 'shift-heading-level-by', 'base-header-level',
    'indented-code-classes', 'default-image-extension', 'filter', 'lua-filter', 'abbreviations',
    'csl', 'bibliography', 'citation-abbreviations', 'highlight-style', 'syntax-highlighting',
    'syntax-definition', 'dpi', 'eol', 'toc-depth', 'number-offset', 'top-level-division',
    'reference-location', 'markdown-headings', 'id-prefix', 'title-prefix', 'css',
    'epub-cover-image', 'epub-title-page', 'epub-metadata', 'epub-embed-font', 'split-level',
    'epub-chapter-level', 'chunk-template', 'epub-subdirectory', 'ipynb-output', 'pdf-engine',
    'pdf-engine-opt', 'reference-doc', 'email-obfuscation', 'slide-level', 'log',
    'print-default-template', 'print-default-data-file', 'print-highlight-style', 'link-images',
]);
const SHORT_WITH_VALUE = new Set(['f', 'r', 't', 'w', 'o', 'd', 'M', 'V', 'F', 'L', 'D', 'c', 'H', 'B', 'A', 'T']);
const SHORT_TO_LONG = {
    f: 'from', r: 'read', t: 'to', w: 'write', o: 'output', d: 'defaults', M: 'metadata',
    V: 'variable', F: 'filter', L: 'lua-filter', D: 'print-default-template', c: 'css',
    H: 'include-in-header', B: 'include-before-body', A: 'include-after-body', T: 'title-prefix',
    s: 'standalone', N: 'number-sections', C: 'citeproc', p: 'preserve-tabs', i: 'incremental',
    v: 'version', h: 'help',
};

// Splits a command line into groups, one per original word or option with
// its value: {raw, tokens}. `raw` holds the original words; each token is
// {option, value} (the long name, and the value when it takes one) or
// {input}. A cluster of short options ("-sN") is one group of several
// tokens. "--" ends the options.
function tokenize(args) {
    const groups = [];
    let i = 0;
    let optionsEnded = false;
    while (i < args.length) {
        const arg = args[i];
        if (optionsEnded || arg === '-' || !arg.startsWith('-')) {
            groups.push({ raw: [arg], tokens: [{ input: arg }] });
            i += 1;
        } else if (arg === '--') {
            groups.push({ raw: [arg], tokens: [] });
            optionsEnded = true;
            i += 1;
        } else if (arg.startsWith('--')) {
            const eq = arg.indexOf('=');
            const name = eq < 0 ? arg.slice(2) : arg.slice(2, eq);
            if (eq >= 0) {
                groups.push({ raw: [arg], tokens: [{ option: name, value: arg.slice(eq + 1) }] });
                i += 1;
            } else if (LONG_WITH_VALUE.has(name) && i + 1 < args.length) {
                groups.push({ raw: [arg, args[i + 1]], tokens: [{ option: name, value: args[i + 1] }] });
                i += 2;
            } else {
                groups.push({ raw: [arg], tokens: [{ option: name }] });
                i += 1;
            }
        } else {
            // The first short option that takes a value takes the rest of
            // the cluster, or the next argument.
            const group = { raw: [arg], tokens: [] };
            for (let j = 1; j < arg.length; j++) {
                const letter = arg[j];
                const name = SHORT_TO_LONG[letter] || letter;
                if (SHORT_WITH_VALUE.has(letter)) {
                    let value = arg.slice(j + 1);
                    if (value === '' && i + 1 < args.length) {
                        i += 1;
                        value = args[i];
                        group.raw.push(value);
                    }
                    group.tokens.push({ option: name, value });
                    break;
                }
                group.tokens.push({ option: name });
            }
            groups.push(group);
            i += 1;
        }
    }
    return groups;
}

// The words of one token, written out in full.
function tokenWords(token) {
    if ('input' in token) return [token.input];
    return token.value === undefined ? [`--${token.option}`] : [`--${token.option}`, token.value];
}

function isCrossrefName(name) {
    const base = path.basename(String(name));
    return base === 'pandoc-crossref' || base === 'pandoc-crossref.exe';
}

// Pandoc looks for a defaults file as given, then with ".yaml" added, then in
// its data directory; the last case is left to Pandoc itself.
function findDefaultsFile(name, cwd = process.cwd()) {
    for (const candidate of [name, `${name}.yaml`]) {
        const full = path.resolve(cwd, candidate);
        try {
            if (fs.statSync(full).isFile()) return full;
        } catch {
            // not there
        }
    }
    return null;
}

// Reads a defaults file into a plain object. "${.}" (the folder of the file)
// is replaced in every text outside "metadata" and "variables", since the
// rewritten copy lives elsewhere; Pandoc still expands the other variables.
function readDefaultsFile(file, yaml) {
    const text = fs.readFileSync(file, 'utf8');
    let data;
    try {
        data = yaml.load(text, { schema: yaml.CORE_SCHEMA, filename: file });
    } catch (e) {
        throw new Error(`Cannot read defaults file ${file}: ${e.message}`);
    }
    if (data === null || data === undefined) data = {};
    if (typeof data !== 'object' || Array.isArray(data)) {
        throw new Error(`Defaults file ${file} does not hold a mapping`);
    }
    const dir = path.dirname(file);
    const expand = (value) => {
        if (typeof value === 'string') return value.split('${.}').join(dir);
        if (Array.isArray(value)) return value.map(expand);
        if (value && typeof value === 'object') {
            const out = {};
            for (const [k, v] of Object.entries(value)) out[k] = expand(v);
            return out;
        }
        return value;
    };
    const out = {};
    for (const [key, value] of Object.entries(data)) {
        out[key] = key === 'metadata' || key === 'variables' ? value : expand(value);
    }
    return out;
}

// A filter entry of a defaults file or command line in one shape:
// {type: 'lua'|'json'|'citeproc', path, name}. `name` is what worker
// responses report it as.
function filterEntry(entry) {
    let type;
    let file;
    if (typeof entry === 'string') {
        file = entry;
        if (entry === 'citeproc') type = 'citeproc';
        else type = entry.toLowerCase().endsWith('.lua') ? 'lua' : 'json';
    } else if (entry && typeof entry === 'object') {
        type = entry.type || (String(entry.path || '').toLowerCase().endsWith('.lua') ? 'lua' : 'json');
        file = entry.path;
        if (type === 'citeproc') file = 'citeproc';
    } else {
        throw new Error(`Invalid filter entry: ${JSON.stringify(entry)}`);
    }
    if (type === 'json' && isCrossrefName(file)) {
        return { type: 'lua', path: CROSSREF_LUA, name: CROSSREF_NAME };
    }
    if (type === 'citeproc') return { type, path: 'citeproc', name: CITEPROC_NAME };
    return { type, path: String(file), name: path.basename(String(file)) };
}

// A Lua string literal of any text.
function luaString(text) {
    return '"' + String(text).replace(/[\\"\x00-\x1f\x7f]/g, (c) => {
        if (c === '\\') return '\\\\';
        if (c === '"') return '\\"';
        return '\\' + String(c.charCodeAt(0)).padStart(3, '0');
    }) + '"';
}

// Interpreters Pandoc uses for a JSON filter file that is not executable.
const INTERPRETERS = { '.py': ['python3'], '.hs': ['runhaskell'], '.pl': ['perl'], '.rb': ['ruby'],
    '.php': ['php'], '.js': ['node'], '.r': ['Rscript'] };
const JSON_FILTER_LUA = path.join(__dirname, 'lua', 'json_filter.lua');

// The program and first words of a JSON filter, found as Pandoc finds it: a
// file as given (run by its interpreter when not executable), else a program
// on the search path.
function jsonFilterCommand(name, cwd = process.cwd()) {
    const file = path.resolve(cwd, name);
    let isFile = false;
    try {
        isFile = fs.statSync(file).isFile();
    } catch {
        // not a file here: a program on the search path
    }
    if (!isFile) return { program: name, words: [] };
    try {
        fs.accessSync(file, fs.constants.X_OK);
        return { program: file, words: [] };
    } catch {
        const interpreter = INTERPRETERS[path.extname(file).toLowerCase()];
        return interpreter ? { program: interpreter[0], words: [...interpreter.slice(1), file] } : { program: file, words: [] };
    }
}

// A Lua filter (written into `dir`) that runs the JSON filter `name` through
// the host channel.
function jsonFilterWrapper(name, dir, index) {
    const { program, words } = jsonFilterCommand(name);
    const wrapper = path.join(dir, `json-filter-${index}.lua`);
    fs.writeFileSync(wrapper, `return dofile(${luaString(JSON_FILTER_LUA)})(${luaString(program)}, {` +
        `${words.map(luaString).join(', ')}})\n`);
    return wrapper;
}

// The entry as Pandoc reads it in a defaults file.
function pandocFilterValue(entry) {
    return entry.type === 'citeproc' ? 'citeproc' : { type: entry.type, path: entry.path };
}

module.exports = {
    CROSSREF_LUA,
    CROSSREF_NAME,
    CITEPROC_NAME,
    tokenize,
    tokenWords,
    isCrossrefName,
    findDefaultsFile,
    readDefaultsFile,
    filterEntry,
    pandocFilterValue,
    jsonFilterWrapper,
    luaString,
};
