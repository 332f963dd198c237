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
  // A small file read ahead (see readAhead) is served from its bytes.
  const read = workerfs.stream_ops.read;
  workerfs.stream_ops.read = function (stream, buffer, offset, length, position) {
    const ahead = stream.node.contents && prefetched.get(stream.node.contents);
    if (ahead) {
      const n = Math.max(0, Math.min(length, ahead.length - position));
      buffer.set(ahead.subarray(position, position + n), offset);
      return n;
    }
    try { return read.apply(this, arguments); } catch (e) { throw new m.FS.ErrnoError(29); }  // EIO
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

// The image: in memory while it is small, then a Blob, which the browser
// may keep on disk, with only the last writes in the module's reach. Writes
// at the end (all the packer makes but for a cut after a failure) are
// appended; any other write or a cut makes a new Blob of slices, which
// copies nothing.
const IN_MEMORY = 64 << 20;
const TAIL = 16 << 20;
function blobFile(path) {
  const FS = module.FS;
  const node = FS.create(path, 0o666);
  let memory = new Uint8Array(1 << 16);  // null once the image is a Blob
  let blob = null;
  const tail = new Uint8Array(TAIL);
  let tailLength = 0;
  let size = 0;
  const settle = () => {
    if (tailLength) blob = new Blob([blob, tail.slice(0, tailLength)]);
    tailLength = 0;
  };
  // Room for `length` bytes in memory, or the change to a Blob.
  const room = (length) => {
    if (!memory || length <= memory.length) return;
    if (length > IN_MEMORY) {
      blob = new Blob([memory.subarray(0, size)]);
      memory = null;
      return;
    }
    const grown = new Uint8Array(Math.min(IN_MEMORY, Math.max(length, 2 * memory.length)));
    grown.set(memory.subarray(0, size));
    memory = grown;
  };
  const resize = (length) => {
    room(length);
    if (memory) {
      if (length > size) memory.fill(0, size, length);
    } else {
      settle();
      blob = length <= blob.size ? blob.slice(0, length) : new Blob([blob, new Uint8Array(length - blob.size)]);
    }
    size = node.usedBytes = length;
  };
  const memfs = node.node_ops;
  node.node_ops = { ...memfs, setattr(n, attr) {
    const { size: length, ...rest } = attr;
    if (length !== undefined) resize(length);
    memfs.setattr(n, rest);
  } };
  node.stream_ops = { ...node.stream_ops,
    write(stream, buffer, offset, length, position) {
      const bytes = buffer.subarray(offset, offset + length);
      if (position > size) resize(position);
      room(position + length);
      if (memory) {
        memory.set(bytes, position);
      } else if (position !== size) {
        settle();
        blob = new Blob([blob.slice(0, position), bytes.slice(), blob.slice(position + length)]);
      } else if (length > TAIL) {
        settle();
        blob = new Blob([blob, bytes.slice()]);
      } else {
        if (tailLength + length > TAIL) settle();
        tail.set(bytes, tailLength);
        tailLength += length;
      }
      size = node.usedBytes = Math.max(size, position + length);
      node.timestamp = Date.now();
      return length;
    },
    read(stream, buffer, offset, length, position) {
      if (position >= size) return 0;
      if (memory) {
        const n = Math.min(length, size - position);
        buffer.set(memory.subarray(position, position + n), offset);
        return n;
      }
      settle();
      const got = new FileReaderSync().readAsArrayBuffer(blob.slice(position, position + length));
      buffer.set(new Uint8Array(got), offset);
      return got.byteLength;
    },
    mmap() { throw new FS.ErrnoError(43); },  // ENODEV
  };
  return () => {
    if (memory) return new Blob([memory.subarray(0, size)], { type: 'application/octet-stream' });
    settle();
    return blob;
  };
}

// Reads every chosen file once before a run, all at a time: whether it can
// still be read as it was chosen (a file changed on disk since, a folder or
// a file gone cannot), and the small ones whole, so that the tools get their
// bytes without a synchronous read each, which costs a millisecond. Reads
// ahead at most AHEAD bytes; the others are read in the tools' pieces.
const AHEAD = 64 << 20;
const SMALL = 2 << 20;
const prefetched = new WeakMap();  // Blob -> its bytes
async function readAhead(blobs) {
  let budget = AHEAD;
  const refused = [];
  const one = async ({ name, data }) => {
    const whole = data.size <= SMALL && data.size <= budget;
    if (whole) budget -= data.size;
    try {
      const bytes = new Uint8Array(await (whole ? data : data.slice(data.size - 1)).arrayBuffer());
      if (whole && bytes.length === data.size) prefetched.set(data, bytes);
    } catch (e) {
      refused.push({ path: name, name: data.name || name, why: e.name || String(e) });
    }
  };
  // A few at a time: as fast as all at once, and bounded.
  const queue = [...blobs];
  await Promise.all(Array.from({ length: 16 }, async () => { while (queue.length) await one(queue.shift()); }));
  return refused;
}

function listing(argv, dir, id) {
  const result = run('_dudozivo_web_list', dir, argv, id, false);
  const out = result.lines.filter((l) => l.stream === 'stdout').map((l) => l.text).join('\n');
  let json = null;
  try { json = out ? JSON.parse(out) : null; } catch (e) { json = null; }
  return { argv, status: result.status, json, text: out,
    errors: result.lines.filter((l) => l.stream === 'stderr').map((l) => l.text) };
}

async function build(req) {
  const FS = module.FS;
  clear('/job');
  const t = performance.now();
  const blobs = req.inputs.map(({ path, file }) => ({ name: path, data: file }));
  const refused = await readAhead(blobs);
  if (refused.length) return { refused };
  FS.mkdir('/job/in');
  FS.mount(FS.filesystems.WORKERFS, { blobs }, '/job/in');
  const made = blobFile('/job/' + req.image);
  const t0 = performance.now();
  const pack = run('_dudozivo_web_pack', '/job', req.argv, req.id, true);
  const ms = performance.now() - t0;
  let image = null;
  let list = null;
  const t1 = performance.now();
  if (pack.status === 0) {
    list = listing(req.listArgv, '/job', req.id);
    image = made();
  }
  clear('/job');
  return { pack, ms, image, list, times: { check: t0 - t, pack: ms, list: performance.now() - t1 } };
}

async function list(req) {
  const FS = module.FS;
  clear('/look');
  const refused = await readAhead(req.blobs);
  if (refused.length) return { refused };
  FS.mkdir('/look/m');
  if (req.blobs.length) FS.mount(FS.filesystems.WORKERFS, { blobs: req.blobs }, '/look/m');
  const result = listing(req.argv, '/look/m', req.id);
  clear('/look');
  return { list: result };
}

// What each input becomes, by the packer's own rules: its header's name and
// extension fields (bytes, as %XX text like the lister's document) and the
// bytes its entry takes; and what the end record takes.
function entries(req) {
  const FIELDS = 64;
  const out = module._malloc(2 * FIELDS);
  const field = (p, n) => {
    const bytes = module.HEAPU8.subarray(p, p + n);
    const end = bytes.indexOf(0);
    return [...bytes.subarray(0, end < 0 ? n : end)].map((b) => (b >= 0x20 && b <= 0x7e && b !== 0x25 ? String.fromCharCode(b)
      : '%' + b.toString(16).toUpperCase().padStart(2, '0'))).join('');
  };
  const list = req.inputs.map(({ path, size }) => {
    const n = module.lengthBytesUTF8(path) + 1;
    const p = module._malloc(n);
    module.stringToUTF8(path, p, n);
    const length = module._dudozivo_web_entry(p, size, out, out + FIELDS);
    module._free(p);
    return { name: field(out, FIELDS), ext: field(out + FIELDS, FIELDS), length };
  });
  module._free(out);
  return { entries: list, endRecord: module._dudozivo_web_end_record_size() };
}

onmessage = async (ev) => {
  await ready;
  const req = ev.data;
  let answer;
  try {
    answer = await (req.kind === 'build' ? build(req) : req.kind === 'entries' ? entries(req) : list(req));
  } catch (e) {
    answer = { failed: String(e && e.message || e) };
  }
  postMessage({ id: req.id, kind: 'done', ...answer });
};
postMessage({ kind: 'loading' });
ready.then(() => postMessage({ kind: 'ready' }));
