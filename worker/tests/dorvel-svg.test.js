'use strict';
// The SVG renderer helper: sizes from dpi, scale and width, decompression,
// the identity line, refused arguments.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { SVG, tempDir } = require('./helpers');

function svg(args, input) {
    return spawnSync(SVG, args, { input, maxBuffer: 64 * 1024 * 1024 });
}

function pngSize(bytes) {
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
    return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('render sizes', () => {
    const dir = tempDir();
    fs.writeFileSync(path.join(dir, 'child.png'), Buffer.from(
        'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVQI12NgYGBgYAAAAAUAAXpeqz8AAAAASUVORK5CYII=', 'base64'));
    const source = path.join(dir, 'figure.svg');
    const text = '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="48">' +
        '<image href="child.png" width="10" height="10"/><rect width="50" height="20"/></svg>';
    fs.writeFileSync(source, text);
    const cases = [
        { name: 'intrinsic size at 96 dpi', args: ['--dpi', '96', '--scale', '1'], size: [96, 48] },
        { name: 'dpi and scale multiply', args: ['--dpi', '192', '--scale', '1.5'], size: [288, 144] },
        { name: 'an explicit width wins', args: ['--dpi', '300', '--scale', '2', '--width', '500'], size: [500, 250] },
    ];
    for (const c of cases) {
        const result = svg(['render', '--source', source, ...c.args], text);
        assert.equal(result.status, 0, `${c.name}: ${result.stderr}`);
        assert.deepEqual(pngSize(result.stdout), c.size, c.name);
    }
    assert.deepEqual(fs.readdirSync(dir).sort(), ['child.png', 'figure.svg'], 'no temporary file is left beside the source');
});

test('gunzip, version and refused arguments', () => {
    const text = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>';
    assert.equal(svg(['gunzip'], zlib.gzipSync(text)).stdout.toString(), text);
    const version = svg(['--version'], '');
    assert.match(version.stdout.toString(), /^dorvel-svg \d+ \(rsvg-convert version [\d.]+\)\n$/);
    for (const args of [['render', '--dpi', 'x'], ['render', '--width', '0'], ['render', '--scale'], ['convert']]) {
        const refused = svg(args, text);
        assert.equal(refused.status, 2, args.join(' '));
        assert.match(refused.stderr.toString(), /^dorvel-svg: /);
    }
    assert.notEqual(svg(['render', '--dpi', '96', '--scale', '1'], '<svg').status, 0, 'a broken SVG fails');
});
