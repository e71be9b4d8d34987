'use strict';
// The worker's reading of its configured Pandoc arguments: one merged set of
// defaults-file options with the filter chain as a list, so that a request
// can replace the metadata files, the resource path or a run of filters, and
// the filters can be timed one by one. Options the worker never changes are
// kept as command-line words and passed on unchanged after the defaults.
const args = require('./pandoc-args');

function asList(value) {
    if (value === undefined || value === null) return [];
    return Array.isArray(value) ? value : [value];
}

function splitSearchPath(value) {
    if (Array.isArray(value)) return value.map(String);
    return String(value).split(':');
}

// Pandoc's merge of a defaults file into the options read so far: lists of
// filters, metadata files and bibliographies grow, maps of metadata and
// variables are merged key by key, everything else is replaced.
function mergeDefaults(options, data, yaml) {
    for (const [key, value] of Object.entries(data)) {
        switch (key) {
            case 'filters':
                for (const entry of asList(value)) options.chain.push(args.filterEntry(entry));
                break;
            case 'citeproc':
                if (value === true) options.chain.push(args.filterEntry('citeproc'));
                break;
            case 'metadata-files':
            case 'metadata-file':
                options.metadataFiles.push(...asList(value).map(String));
                break;
            case 'bibliography':
                options.bibliography.push(...asList(value).map(String));
                break;
            case 'resource-path':
                options.resourcePath = splitSearchPath(value);
                break;
            case 'input-files':
            case 'input-file':
            case 'output-file':
                break; // every request names its own input and output
            case 'defaults':
                for (const name of asList(value)) loadDefaults(options, String(name), yaml);
                break;
            case 'metadata':
            case 'variables':
                options.other[key] = { ...(options.other[key] || {}), ...(value || {}) };
                break;
            default:
                options.other[key] = value;
        }
    }
}

function loadDefaults(options, name, yaml) {
    const file = args.findDefaultsFile(name);
    if (!file) throw new Error(`Defaults file not found: ${name}`);
    mergeDefaults(options, args.readDefaultsFile(file, yaml), yaml);
}

// Reads the configured arguments. Defaults files are read now, so a request
// that keeps its asset fingerprint reuses what was read here.
function readPandocArgs(pandocArgs, yaml) {
    const options = { other: {}, chain: [], metadataFiles: [], bibliography: [], resourcePath: null, extra: [] };
    for (const group of args.tokenize(pandocArgs)) {
        for (const token of group.tokens) {
            if ('input' in token) continue; // the request names the input
            const { option, value } = token;
            switch (option) {
                case 'defaults': loadDefaults(options, value, yaml); break;
                case 'filter': options.chain.push(args.filterEntry({ type: 'json', path: value })); break;
                case 'lua-filter': options.chain.push(args.filterEntry({ type: 'lua', path: value })); break;
                case 'citeproc': options.chain.push(args.filterEntry('citeproc')); break;
                case 'metadata-file': options.metadataFiles.push(value); break;
                case 'bibliography': options.bibliography.push(value); break;
                case 'resource-path': options.resourcePath = splitSearchPath(value); break;
                case 'from': case 'read': options.other.from = value; break;
                case 'to': case 'write': options.other.to = value; break;
                case 'standalone': options.other.standalone = true; break;
                case 'template': options.other.template = value; break;
                case 'csl': options.other.csl = value; break;
                case 'output': break;
                default: options.extra.push(...args.tokenWords(token));
            }
        }
    }
    return options;
}

function normalizeSlashes(p) {
    return String(p).replace(/\\/g, '/');
}

// Replaces the five filters of a bundle by the bundle, only where exactly
// those five Lua filters stand together and in that order.
function applyBundle(chain, bundle, bundlePaths) {
    if (!bundle || !Array.isArray(bundlePaths) || bundlePaths.length !== 5) return chain;
    const wanted = bundlePaths.map(normalizeSlashes);
    for (let start = 0; start + wanted.length <= chain.length; start++) {
        const run = chain.slice(start, start + wanted.length);
        if (run.every((entry, i) => entry.type === 'lua' && normalizeSlashes(entry.path) === wanted[i])) {
            const replaced = args.filterEntry({ type: 'lua', path: bundle });
            return [...chain.slice(0, start), replaced, ...chain.slice(start + wanted.length)];
        }
    }
    return chain;
}

module.exports = { readPandocArgs, applyBundle, normalizeSlashes };
