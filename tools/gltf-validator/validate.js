#!/usr/bin/env node
// Prints the glTF validator's verdict on one file as JSON:
// {"numErrors": n, "numWarnings": n, "numInfos": n, "messages": [...]}.
// Usage: node validate.js <file.glb>. Exit code 2 when the file cannot be read or validated.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const file = process.argv[2];
if (!file) {
    console.error('usage: validate.js <file.glb>');
    process.exit(2);
}
let bytes;
try {
    bytes = fs.readFileSync(file);
} catch (e) {
    console.error('cannot read ' + file + ': ' + e.message);
    process.exit(2);
}
validator.validateBytes(new Uint8Array(bytes), { uri: path.basename(file), maxIssues: 100 })
    .then((report) => {
        const issues = report.issues;
        console.log(JSON.stringify({
            numErrors: issues.numErrors,
            numWarnings: issues.numWarnings,
            numInfos: issues.numInfos,
            messages: issues.messages,
        }));
    })
    .catch((e) => {
        console.error('validation failed: ' + e);
        process.exit(2);
    });
