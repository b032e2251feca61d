// Prints the Khronos validator's report of one .gltf or .glb file as JSON:
// {"errors": n, "warnings": n, "infos": n, "messages": [{code, severity, pointer, message}]}.
// Resources named by URIs are read from the file's folder.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const file = process.argv[2];
const folder = path.dirname(file);
validator
  .validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.join(folder, decodeURIComponent(uri)), (err, data) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(data)));
      }),
  })
  .then((report) => {
    const severity = ['error', 'warning', 'info', 'hint'];
    console.log(JSON.stringify({
      errors: report.issues.numErrors,
      warnings: report.issues.numWarnings,
      infos: report.issues.numInfos,
      messages: report.issues.messages.map((m) => ({
        code: m.code, severity: severity[m.severity], pointer: m.pointer || '', message: m.message,
      })),
    }));
  })
  .catch((error) => {
    console.error('validation failed: ' + error);
    process.exit(2);
  });
