'use strict';
// dorvel's formula helper: lays out formulas for the previews of equation
// objects, one JSON request per line on standard input, one JSON answer per
// line on standard output, in order. Both layout engines load on first use.
//
//   {"id":1,"op":"typeset","formula":"$x$","size":12,"math_font":...,"calligraphic_font":...,"engine":"default"}
//   {"id":2,"op":"tex","latex":"x^2","size":12,"display":false}
//   {"id":3,"op":"tex","latex":"\\text{é}","size":12,"display":true,"text_metrics":{"233":[0.444,0.683,0.011]}}
//   {"id":4,"op":"ping"}
//
// An answer has "ok"; a request the engine refused is still ok with the
// refusal inside it; "ok": false carries "error", the helper's own failure.
// "text_metrics" gives the advance, height and depth (em) of characters the
// TeX-style engine's fonts lack, which it writes as text for dorvel to outline.
const readline = require('readline');

// Requests longer than this are refused unread: nothing an author writes comes
// near it, and it bounds what a runaway caller can make the helper buffer.
const MAX_LINE = 16 * 1024 * 1024;

let engines = null;
function handlers() {
    if (!engines) {
        engines = { typeset: require('./typeset').typeset, tex: require('./tex-layout') };
    }
    return engines;
}

function handle(request) {
    switch (request.op) {
        case 'ping':
            return { ok: true };
        case 'typeset':
            return handlers().typeset(request);
        case 'tex': {
            const { texLayout, ParseError } = handlers().tex;
            try {
                return { ok: true, ...texLayout(request) };
            } catch (error) {
                if (error instanceof ParseError) return { ok: true, parse_error: error.message };
                throw error;
            }
        }
        default:
            return { ok: false, error: `unknown request ${JSON.stringify(request.op)}` };
    }
}

function answer(id, body) {
    process.stdout.write(JSON.stringify({ id, ...body }) + '\n');
}

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
    let request;
    if (line.length > MAX_LINE) return answer(null, { ok: false, error: 'request line exceeds the helper limit' });
    try {
        request = JSON.parse(line);
    } catch (error) {
        return answer(null, { ok: false, error: `invalid request JSON: ${error.message}` });
    }
    let body;
    try {
        body = handle(request);
    } catch (error) {
        body = { ok: false, error: error && error.message ? error.message : String(error) };
    }
    answer(request.id ?? null, body);
});
// The helper ends with its input: dorvel closed the pipe or is gone.
input.on('close', () => process.exit(0));
// A parent that died without closing the pipe (it cannot, but its pipe may
// be held by another child) is noticed within a second.
const parent = process.ppid;
setInterval(() => {
    if (process.ppid !== parent) process.exit(0);
}, 1000).unref();
