'use strict';
// Checks that the metrics the page gives in its one layout are the measured
// ones, to the last bit, with the same picture, warnings and errors: every
// request of a JSON-lines file (as build/src/latex2wmf/dorvel_typeset_requests
// writes them) runs in both forms, once per font configuration.
//
//   node check-metrics.js REQUESTS.jsonl [--math-font FAMILY]... [--font-file PATH=FAMILY]... [--size PT]...
//                         [--reference DIR]
//
// --math-font sets the math font by family (default: the requests' own);
// --font-file gives the engine a font file and takes its family as the math
// font; --size replaces the requests' size. Every combination runs.
// --reference compares with the answers of another formula helper (its
// folder, say the one of another checkout) instead of the measured form.
// Prints each difference and a summary; exits 1 when any is found.
const fs = require('fs');
const path = require('path');
const { typeset } = require('./typeset');

function parseArgs(argv) {
    const options = { file: null, fonts: [], sizes: [], reference: null };
    for (let i = 0; i < argv.length; i++) {
        const arg = argv[i];
        const value = () => {
            if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
            return argv[++i];
        };
        if (arg === '--math-font') options.fonts.push({ family: value() });
        else if (arg === '--font-file') {
            const spec = value();
            const at = spec.lastIndexOf('=');
            if (at <= 0) throw new Error(`--font-file takes PATH=FAMILY, not ${spec}`);
            const file = spec.slice(0, at);
            options.fonts.push({ family: spec.slice(at + 1), file, data: fs.readFileSync(file).toString('base64') });
        } else if (arg === '--size') options.sizes.push(Number(value()));
        else if (arg === '--reference') options.reference = require(path.resolve(value(), 'typeset')).typeset;
        else if (!options.file) options.file = arg;
        else throw new Error(`unexpected argument ${arg}`);
    }
    if (!options.file) throw new Error('usage: node check-metrics.js REQUESTS.jsonl [options]');
    return options;
}

function variants(request, options) {
    const fonts = options.fonts.length ? options.fonts : [null];
    const sizes = options.sizes.length ? options.sizes : [request.size];
    const out = [];
    for (const font of fonts) {
        for (const size of sizes) {
            const v = { ...request, size };
            if (font) {
                v.math_font = font.family;
                if (font.file) {
                    v.engine = `file:${font.file}`;
                    v.fonts = [font.data];
                }
            }
            out.push(v);
        }
    }
    return out;
}

// The fields of two answers that differ, by name.
function differences(page, measured) {
    const out = [];
    for (const field of ['ok', 'compiled', 'pages', 'svg', 'unknown_engine']) {
        if (page[field] !== measured[field]) out.push(field);
    }
    for (const field of ['warnings', 'errors']) {
        if (JSON.stringify(page[field]) !== JSON.stringify(measured[field])) out.push(field);
    }
    const a = page.metrics || {}, b = measured.metrics || {};
    for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
        if (!Object.is(a[key], b[key])) out.push(`${key} ${a[key]} against ${b[key]}`);
    }
    return out;
}

function main() {
    const options = parseArgs(process.argv.slice(2));
    const requests = fs.readFileSync(options.file, 'utf8').split('\n').filter((line) => line.trim())
        .map((line) => JSON.parse(line)).filter((r) => r.op === 'typeset');
    let runs = 0, differing = 0, remeasured = 0, failed = 0;
    for (const request of requests) {
        for (const v of variants(request, options)) {
            const page = typeset(v);
            const measured = options.reference ? options.reference(v) : typeset(v, { measured: true });
            runs++;
            if (page.measured) remeasured++;
            if (!measured.compiled) failed++;
            const found = differences(page, measured);
            if (found.length) {
                differing++;
                console.log(`${v.math_font} ${v.size}pt ${v.formula}: ${found.join('; ')}`);
            }
        }
    }
    console.log(`${runs} compilations of ${requests.length} formulas: ${differing} differ, ` +
        `${remeasured} measured apart, ${failed} failed in both forms`);
    process.exitCode = differing ? 1 : 0;
}

main();
