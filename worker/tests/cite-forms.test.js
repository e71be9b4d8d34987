'use strict';
// The reader of Cites in blocks' text forms that the cross-reference filter
// and the citation step share (lua/cite_forms.lua), checked in the engine
// against the elements themselves (lua/cite_forms_check.lua).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, run, tempDir } = require('./helpers');

test('Cites read off text forms are the elements a walk finds, at their places', () => {
    const dir = tempDir();
    fs.writeFileSync(path.join(dir, 'in.md'), '');
    const result = run(['in.md', '-t', 'plain', '--lua-filter', path.join(__dirname, 'lua', 'cite_forms_check.lua')], {
        cwd: dir,
        env: { DORVEL_CITE_FORMS: path.join(ROOT, 'resources', 'bin', 'pandoc-worker', 'lua', 'cite_forms.lua') },
    });
    assert.equal(result.status, 0, result.stderr);
});
