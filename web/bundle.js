// Makes dudozivo-worker.js: the module (dudozivo-web.js) and worker.js as
// one string, from which the page starts its worker through a blob: URL.
// A page opened from disk may start no worker from a file of its folder.
//   node bundle.js OUT IN...
'use strict';
const fs = require('fs');
const [out, ...inputs] = process.argv.slice(2);
const source = inputs.map((f) => fs.readFileSync(f, 'utf8')).join('\n');
fs.writeFileSync(out, `// The page's worker, made by web/bundle.js from ${inputs.map((f) => require('path').basename(f)).join(' and ')}.\n` +
  `var DUDOZIVO_WORKER_SOURCE = ${JSON.stringify(source)};\n`);
