// The page's worker: it holds the WebAssembly module (dudozivo-web.js,
// bundled before this file) and runs the packer and the lister on request,
// so that the page itself never waits. The chosen files are mounted with
// WORKERFS, which reads the slices of a File that the tools ask for; the
// image is made in the module's in-memory file system.
//
// Requests: {id, kind: 'build', inputs: [{path, file}], argv, listArgv, image}
//           {id, kind: 'list', blobs: [{name, data}], argv}
// Answers:  {id, kind: 'line', stream, text}  while a tool prints
//           {id, kind: 'done', ...}            at the end of a request
'use strict';

let module = null;
let current = null;  // the request whose lines are being printed
const ready = createDudozivo({
  stdin: () => null,
  stdout: (byte) => take('stdout', byte),
  stderr: (byte) => take('stderr', byte),
}).then((m) => {
  module = m;
  const workerfs = m.FS.filesystems.WORKERFS;
  // A File that changed or went away since it was chosen cannot be read: the
  // tool sees an input/output error, as for a failing disk, and says so.
  const read = workerfs.stream_ops.read;
  workerfs.stream_ops.read = function (...args) {
    try { return read.apply(this, args); } catch (e) { throw new m.FS.ErrnoError(29); }  // EIO
  };
  m.FS.mkdir('/job');
  m.FS.mkdir('/look');
});

// The tools' bytes, a line at a time: a UTF-8 terminal shows what does not
// decode as U+FFFD, and so does TextDecoder.
const decoder = new TextDecoder('utf-8');
const pending = { stdout: [], stderr: [] };
function take(stream, byte) {
  if (byte === null || byte === undefined || !current) return;
  if (byte === 10) flush(stream, true); else pending[stream].push(byte & 255);
}
function flush(stream, always) {
  const bytes = pending[stream];
  if (!always && bytes.length === 0) return;
  pending[stream] = [];
  const text = decoder.decode(Uint8Array.from(bytes));
  current.lines.push({ stream, text });
  if (current.live) postMessage({ id: current.id, kind: 'line', stream, text });
}

// Runs one tool's entry point with argv (program name first) in `dir`.
function run(entry, dir, argv, id, live) {
  const FS = module.FS;
  current = { id, live, lines: [] };
  FS.chdir(dir);
  const pointers = argv.map((arg) => {
    const n = module.lengthBytesUTF8(arg) + 1;
    const p = module._malloc(n);
    module.stringToUTF8(arg, p, n);
    return p;
  });
  const vector = module._malloc(4 * (argv.length + 1));
  pointers.forEach((p, i) => module.setValue(vector + 4 * i, p, 'i32'));
  module.setValue(vector + 4 * argv.length, 0, 'i32');
  let status;
  try {
    status = module[entry](argv.length, vector);
  } finally {
    pointers.forEach((p) => module._free(p));
    module._free(vector);
    FS.chdir('/');
  }
  flush('stdout', false);
  flush('stderr', false);
  const lines = current.lines;
  current = null;
  return { status, lines };
}

// Empties a folder of the in-memory file system, a mounted one unmounted.
function clear(path) {
  const FS = module.FS;
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const p = path + '/' + name;
    const node = FS.lookupPath(p, { follow_mount: false }).node;
    if (FS.isMountpoint(node)) { FS.unmount(p); FS.rmdir(p); continue; }
    if (FS.isDir(node.mode)) { clear(p); FS.rmdir(p); } else FS.unlink(p);
  }
}

// Whether a chosen File can still be read as it was chosen: a file changed on
// disk since, a folder, or a file gone cannot.
function unreadable(file) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    if (file.size > 1) new FileReaderSync().readAsArrayBuffer(file.slice(file.size - 1));
    return null;
  } catch (e) {
    return e.name || String(e);
  }
}

function listing(argv, dir, id) {
  const result = run('_dudozivo_web_list', dir, argv, id, false);
  const out = result.lines.filter((l) => l.stream === 'stdout').map((l) => l.text).join('\n');
  let json = null;
  try { json = out ? JSON.parse(out) : null; } catch (e) { json = null; }
  return { argv, status: result.status, json, text: out,
    errors: result.lines.filter((l) => l.stream === 'stderr').map((l) => l.text) };
}

function build(req) {
  const FS = module.FS;
  clear('/job');
  const refused = [];
  for (const { path, file } of req.inputs) {
    const why = unreadable(file);
    if (why) refused.push({ path, name: file.name, why });
  }
  if (refused.length) return { refused };
  FS.mkdir('/job/in');
  FS.mount(FS.filesystems.WORKERFS, { blobs: req.inputs.map(({ path, file }) => ({ name: path, data: file })) }, '/job/in');
  const t0 = performance.now();
  const pack = run('_dudozivo_web_pack', '/job', req.argv, req.id, true);
  const ms = performance.now() - t0;
  let image = null;
  let list = null;
  const made = FS.analyzePath('/job/' + req.image);
  if (pack.status === 0 && made.exists && FS.isFile(made.object.mode)) {
    list = listing(req.listArgv, '/job', req.id);
    // A Blob, made here: the page gets it without a copy of its own, and the
    // browser may keep a large one on disk.
    const node = made.object;
    image = new Blob([node.contents.subarray(0, node.usedBytes)], { type: 'application/octet-stream' });
  }
  clear('/job');
  return { pack, ms, image, list };
}

function list(req) {
  const FS = module.FS;
  clear('/look');
  const refused = [];
  for (const { name, data } of req.blobs) {
    const why = unreadable(data);
    if (why) refused.push({ path: name, name: data.name || name, why });
  }
  if (refused.length) return { refused };
  FS.mkdir('/look/m');
  if (req.blobs.length) FS.mount(FS.filesystems.WORKERFS, { blobs: req.blobs }, '/look/m');
  const result = listing(req.argv, '/look/m', req.id);
  clear('/look');
  return { list: result };
}

onmessage = async (ev) => {
  await ready;
  const req = ev.data;
  let answer;
  try {
    answer = req.kind === 'build' ? build(req) : list(req);
  } catch (e) {
    answer = { failed: String(e && e.message || e) };
  }
  postMessage({ id: req.id, kind: 'done', ...answer });
};
postMessage({ kind: 'loading' });
ready.then(() => postMessage({ kind: 'ready' }));
