'use strict';
// Where the helper's npm packages are: DORVEL_WORKER_MODULES (set by dorvel
// for the helpers it starts), else the worker/node_modules folder beside this
// one in a source checkout.
const fs = require('fs');
const path = require('path');

function modulesDir() {
    const explicit = process.env.DORVEL_WORKER_MODULES;
    if (explicit) return explicit;
    return path.resolve(__dirname, '..', 'node_modules');
}

function requireModule(relative) {
    const dir = modulesDir();
    const target = path.join(dir, relative);
    if (!fs.existsSync(path.join(dir, relative.split('/').slice(0, relative.startsWith('@') ? 2 : 1).join('/')))) {
        throw new Error(`the npm package ${relative} is not installed in ${dir}; run scripts/setup.sh`);
    }
    return require(target);
}

module.exports = { modulesDir, requireModule };
