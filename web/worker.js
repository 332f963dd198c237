// The page's worker: it holds the WebAssembly module (dudozivo-web.js,
// bundled before this file) and runs the packer and the lister on request,
// so that the page itself never waits. The chosen files are mounted with
// WORKERFS, which reads the slices of a File that the tools ask for; the
// image is made in a file of the worker's own (imageFile), and handed to the
// page as the Blob of its parts and the bytes still in memory.
//
// Requests: {id, kind: 'build', inputs: [{path, file}], argv, listArgv, image}
//           {id, kind: 'list', blobs: [{name, data}], argv}
// Answers:  {id, kind: 'line', stream, text}  while a tool prints
//           {id, kind: 'done', ...}            at the end of a request, its
//                                              buffers moved (`transfer`)
'use strict';

let module = null;
let current = null;  // the request whose lines are being printed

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

// The lines of the run in progress, held back until now, and its next
// lines as they come.
function showLines(record) {
  if (record.live) return;
  record.live = true;
  for (const { stream, text } of record.lines) postMessage({ id: record.id, kind: 'line', stream, text });
}

// Runs one tool's entry point with argv (program name first) in `dir`.
async function run(entry, dir, argv, id, live, record = { id, live, lines: [] }) {
  const FS = module.FS;
  current = record;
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
  // A tool that ends its run through exit (the lister, on an image that can
  // no longer be read as its length promised) has printed its error line,
  // and its status is the run's, as on the command line. The exit unwinds
  // the module's stack without giving it back: that is done here, so that
  // the module serves the next request as the first.
  const stack = module.stackSave();
  try {
    status = await (waitingReads.entries?.[entry] || module[entry])(argv.length, vector);
  } catch (e) {
    if (!(e && e.name === 'ExitStatus' && typeof e.status === 'number')) throw e;
    module.stackRestore(stack);
    status = e.status;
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

// Reads bytes of a Blob (a chosen File, or the image made) into the module's
// memory. A read is synchronous here (FileReaderSync), and each costs about
// a millisecond besides its bytes, while a tool reads in pieces of a few
// MiB at most; so a pass front to back is read in slices that double up to
// SLICE, and served from the last slices read. A read elsewhere takes what
// it asks, and at least FIRST bytes.
const SLICE = 32 << 20;
const FIRST = 1 << 16;
// Where a run's time goes besides the tools' own work: in FileReaderSync's
// reads, and in making the image's parts.
const spent = { reading: 0, parts: 0 };
let slices = [];  // the last two slices read: {blob, start, bytes, next}
function readBlob(blob, buffer, offset, length, position) {
  const end = Math.min(blob.size, position + length);
  if (position >= end) return 0;
  let s = slices.find((x) => x.blob === blob && position >= x.start && end <= x.start + x.bytes.length);
  if (!s) {
    const last = slices.find((x) => x.blob === blob);
    const onward = last && position >= last.start && position <= last.next;
    const want = Math.max(end - position, onward ? Math.min(SLICE, 2 * last.bytes.length) : FIRST);
    let got;
    // A File that changed or went away since it was chosen cannot be read:
    // the tool sees an input/output error, as for a failing disk, and says
    // so; and so it does for an answer shorter than asked.
    const t0 = performance.now();
    const asked = Math.min(blob.size, position + want) - position;
    try {
      got = new FileReaderSync().readAsArrayBuffer(blob.slice(position, position + asked));
    } catch (e) {
      got = null;
    }
    if (!got || got.byteLength !== asked) throw new module.FS.ErrnoError(29);  // EIO
    spent.reading += performance.now() - t0;
    s = { blob, start: position, bytes: new Uint8Array(got), next: position };
    // The slices dropped wait for a collection of garbage. Detached at once
    // (transfer(0)), their memory stayed all the same, no longer counted
    // towards the next collection, and the 4 GiB image grew the browser by
    // 1.1-3.1 GiB instead of 0.7-0.8.
    slices = [s, ...slices.filter((x) => x !== last)].slice(0, 2);
  }
  const n = Math.max(0, Math.min(end, s.start + s.bytes.length) - position);
  buffer.set(s.bytes.subarray(position - s.start, position - s.start + n), offset);
  s.next = position + n;
  return n;
}

// Reads that wait. Where the browser has WebAssembly's promise integration
// (JSPI), the tools' reads of a Blob's bytes (a chosen File, or the parts
// of the image made) wait for the browser's asynchronous reads, IN_FLIGHT
// slices ahead, while the tool sums the bytes it has: FileReaderSync reads
// one slice after another, at a third of the speed.
// Other reads are made at once, as above. The hook is the module's import
// of read (Emscripten's _fd_read, which the lister's reads at an offset take
// after lseek), found by its name when the module is instantiated; without
// it, or without JSPI, the tools read as above.
const IN_FLIGHT = 4;
const BEHIND = 1 << 20;  // a pass may read again this far back

// The bytes [start, end) of blob, read into buffer, an ArrayBuffer of at
// least end - start bytes whose ownership passes here, or into a new one
// without it: {buffer, length}, the length short where the blob ended
// first. A buffer given is filled from the blob's stream, so that a pass
// over a gigabyte reads into the same few buffers again: each slice read
// into a new ArrayBuffer stays in memory until the next collection of
// garbage, and inspecting 4 GiB grew the browser by 270-300 MiB. The stream
// fills it in one read where the browser takes `min`, rather than in one
// read of each 64 KiB it gets, whose objects also wait for a collection.
async function readSlice(blob, start, end, buffer) {
  // A slice of a File is a Blob of its own, which the browser registers: 200
  // files of 160 KiB read whole took 90-135 ms so, 50-70 ms without.
  const part = start === 0 && end === blob.size ? blob : blob.slice(start, end);
  const whole = async () => {
    const bytes = await part.arrayBuffer();
    if (!buffer) return { buffer: bytes, length: bytes.byteLength };
    new Uint8Array(buffer).set(new Uint8Array(bytes));
    return { buffer, length: bytes.byteLength };
  };
  if (!buffer) return whole();
  let reader;
  try {
    reader = part.stream().getReader({ mode: 'byob' });
  } catch (e) {
    return whole();  // a browser whose Blob streams are not byte streams
  }
  let length = 0;
  while (length < end - start) {
    const { value, done } = await reader.read(new Uint8Array(buffer, length, end - start - length), { min: end - start - length });
    if (value) buffer = value.buffer;
    if (done) break;
    length += value.byteLength;
  }
  reader.cancel().catch(() => {});
  return { buffer, length };
}

// The asynchronous reads themselves are made by READERS workers of their
// own, which hand the bytes over (transferred, not copied). A read's bytes
// come to the thread that asked for them in pieces, each a task of its own:
// made here, they would wait while the tool sums the bytes it has, and the
// pass would take the reads' time and the sums' time one after the other.
// There, the reads go on meanwhile, and two readers read faster than one.
// Without them (a browser that starts no worker from a worker, or one that
// fails) the reads are made here.
// Every read ends: an answer shorter than asked or an error fails it, and
// so do the reads of a reader that is gone. Each reader holds a lock of its
// own name (Web Locks) while it lives; the lock granted here says it is gone.
const READERS = 2;
const readers = {
  pool: null,
  waiting: new Map(),  // request number -> {resolve, reject, blob, start, end, buffer, worker}
  count: 0,
  start() {
    const main = () => {
      onmessage = async (ev) => {
        const { lock, n, blob, start, end, buffer, short } = ev.data;
        if (lock) {
          navigator.locks?.request(lock, () => { postMessage({ held: lock }); return new Promise(() => {}); });
          return;
        }
        try {
          const got = await readSlice(blob, start, end, buffer);
          postMessage({ n, buffer: got.buffer, length: got.length - (short && got.length > 0 ? 1 : 0) }, [got.buffer]);
        } catch (e) {
          postMessage({ n, error: e.name || String(e) });
        }
      };
    };
    try {
      const url = URL.createObjectURL(new Blob([`${readSlice}\n(${main})()`], { type: 'text/javascript' }));
      const tag = `dudozivo-reader-${Date.now()}-${Math.random()}`;
      this.pool = Array.from({ length: READERS }, (_, i) => {
        const w = new Worker(url);
        w.onmessage = (ev) => {
          const { held, n, buffer, length, error } = ev.data;
          if (held) {
            navigator.locks.request(held, () => this.gone(w));
            return;
          }
          const p = this.waiting.get(n);
          this.waiting.delete(n);
          if (error !== undefined) p.reject(Object.assign(new Error(error), { name: error }));
          else if (length !== p.end - p.start) p.reject(Object.assign(new Error('a short read'), { name: 'ShortRead' }));
          else p.resolve(new Uint8Array(buffer, 0, length));
        };
        w.onerror = () => this.stop();
        w.postMessage({ lock: `${tag}-${i}` });
        return w;
      });
    } catch (e) {
      this.pool = null;
    }
  },
  // The reads asked for and not answered are made here, and all after them.
  stop() {
    for (const w of this.pool || []) w.terminate();
    this.pool = null;
    // (A buffer handed over to a reader is not this thread's any more.)
    for (const p of this.waiting.values()) this.here(p.blob, p.start, p.end).then(p.resolve, p.reject);
    this.waiting.clear();
  },
  // A reader gone (its lock granted here): its reads fail, and the reads
  // after them are made here.
  gone(w) {
    if (!this.pool || !this.pool.includes(w)) return;  // stopped here
    const failed = [...this.waiting].filter(([, p]) => p.worker === w);
    for (const [n] of failed) this.waiting.delete(n);
    this.stop();
    for (const [, p] of failed) p.reject(Object.assign(new Error('the reader is gone'), { name: 'ReaderGone' }));
  },
  // A read made in this thread, into a new buffer: read from the File's
  // stream here, while a tool waits, it did not end.
  async here(blob, start, end) {
    const { buffer: filled, length } = await readSlice(blob, start, end);
    if (length !== end - start) throw Object.assign(new Error('a short read'), { name: 'ShortRead' });
    return new Uint8Array(filled, 0, length);
  },
  // The bytes [start, end) of blob, as a Uint8Array: in buffer, whose
  // ownership passes, where one is given (see readSlice).
  read(blob, start, end, buffer) {
    if (!this.pool) return this.here(blob, start, end);
    const n = this.count++;
    return new Promise((resolve, reject) => {
      const worker = this.pool[n % this.pool.length];
      // The suite's switch: a reader that answers a byte short.
      const short = self.dudozivoShortAnswers === true;
      this.waiting.set(n, { resolve, reject, blob, start, end, buffer, worker });
      worker.postMessage({ n, blob, start, end, buffer, short }, buffer ? [buffer] : []);
    });
  },
};
const waitingReads = {
  sync: null,  // Emscripten's own read
  entries: {},  // the tools' entry points that may wait, by name; null without the hook
  waiting: false,
  pass: null,  // {blob, next, size, queue: [{start, end, promise, bytes}]}
  free: [],  // buffers of SLICE / 4 bytes, for the slices of the passes of a run
  prepare() {
    if (typeof WebAssembly.Suspending !== 'function' || typeof WebAssembly.promising !== 'function' ||
        self.DUDOZIVO_READS === 'sync') return;
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = function (binary, imports) {
      WebAssembly.instantiate = instantiate;
      const lib = imports && imports.a;
      for (const k of Object.keys(lib || {})) {
        if (typeof lib[k] === 'function' && lib[k].name === '_fd_read') {
          waitingReads.sync = lib[k];
          lib[k] = new WebAssembly.Suspending((...a) => waitingReads.read(...a));
        }
      }
      return instantiate.apply(this, arguments);
    };
  },
  // The tools' entry points, which may wait: the exports themselves, which
  // the module's wrappers name. Both tools read through the hook, so both
  // run so; without it they are the module's own.
  start(m) {
    for (const entry of ['_dudozivo_web_pack', '_dudozivo_web_list']) {
      const name = /Module\["asm"\]\["(\w+)"\]/.exec(String(m[entry]));
      const raw = name && m.asm && m.asm[name[1]];
      if (!this.sync || typeof raw !== 'function') {
        this.entries = null;
        return;
      }
      const promising = WebAssembly.promising(raw);
      this.entries[entry] = async (...a) => {
        this.waiting = true;
        try { return await promising(...a); } finally { this.waiting = false; this.end(); this.free = []; }
      };
    }
  },
  // The bytes of the node at `position` that may be read by waiting: a
  // File not read ahead whole, or the parts of the image.
  source(node, position) {
    if (node.partsAt) return node.partsAt(position);
    const blob = node.contents;
    if (blob instanceof Blob && !prefetched.get(blob)) return { blob, end: blob.size };
    return null;
  },
  read(fd, iov, iovcnt, pnum) {
    const stream = this.waiting ? module.FS.getStream(fd) : null;
    if (abandoned) return this.sync(fd, iov, iovcnt, pnum);
    const ahead = stream && stream.node.contents instanceof Blob && prefetching.get(stream.node.contents);
    if (ahead) return ahead.then(() => this.read(fd, iov, iovcnt, pnum));
    const position = stream ? stream.position : 0;
    const source = stream && iovcnt === 1 && this.source(stream.node, position);
    if (!source) return this.sync(fd, iov, iovcnt, pnum);
    return (async () => {
      const view = () => new DataView(module.HEAPU8.buffer);
      const ptr = view().getUint32(iov, true);
      const length = Math.min(view().getUint32(iov + 4, true), Math.max(0, source.end - position));
      let done = 0;
      try {
        while (done < length) {
          const slice = await this.slice(source.blob, position + done);
          if (!slice) break;
          const n = Math.min(length - done, slice.start + slice.bytes.length - (position + done));
          if (!(n > 0)) throw new Error('no bytes');  // not one more turn
          module.HEAPU8.set(slice.bytes.subarray(position + done - slice.start, position + done - slice.start + n), ptr + done);
          done += n;
        }
      } catch (e) {
        return 29;  // EIO: a File changed or gone since it was chosen
      }
      stream.position = position + done;
      view().setUint32(pnum, done, true);
      return 0;
    })();
  },
  // The slice of the pass that holds `at`: a pass starts where a read finds
  // none, with a slice of FIRST bytes; each read further on keeps IN_FLIGHT slices
  // in flight, each twice the last up to SLICE.
  async slice(blob, at) {
    let pass = this.pass;
    const from = pass && (pass.queue.length ? pass.queue[0].start : pass.next);
    if (!pass || pass.blob !== blob || at < from || at > pass.next) {
      this.end();
      pass = this.pass = { blob, next: at, size: FIRST / 2, queue: [] };
      this.request(pass);
    } else {
      while (pass.queue.length && pass.queue[0].end + BEHIND <= at) this.leave(pass.queue.shift());
      while (pass.queue.filter((x) => x.end > at).length < IN_FLIGHT && pass.next < blob.size) this.request(pass);
    }
    const slice = pass.queue.find((x) => at >= x.start && at < x.end);
    if (!slice) return null;
    if (!slice.bytes) {
      const t0 = performance.now();
      slice.bytes = await slice.promise;
      spent.reading += performance.now() - t0;
    }
    return slice;
  },
  // Each slice is read into a buffer of the run's (free), given back when
  // the pass leaves the slice behind: a pass holds at most IN_FLIGHT slices
  // and those it may read again, whatever its length.
  request(pass) {
    pass.size = Math.min(SLICE / 4, pass.size * 2);
    const start = pass.next;
    const end = Math.min(pass.blob.size, start + pass.size);
    const promise = readers.read(pass.blob, start, end, this.free.pop() || new ArrayBuffer(SLICE / 4));
    promise.catch(() => {});
    pass.queue.push({ start, end, promise, bytes: null });
    pass.next = end;
  },
  leave(slice) {
    const back = (bytes) => {
      if (bytes.buffer.byteLength === SLICE / 4 && this.free.length < IN_FLIGHT + 2) this.free.push(bytes.buffer);
    };
    if (slice.bytes) back(slice.bytes); else slice.promise.then(back, () => {});
  },
  end() {
    for (const slice of this.pass?.queue || []) this.leave(slice);
    this.pass = null;
  },
};

// Empties a folder of the in-memory file system, a mounted one unmounted.
function clear(path) {
  const FS = module.FS;
  slices = [];
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const p = path + '/' + name;
    const node = FS.lookupPath(p, { follow_mount: false }).node;
    if (FS.isMountpoint(node)) { FS.unmount(p); FS.rmdir(p); continue; }
    if (FS.isDir(node.mode)) { clear(p); FS.rmdir(p); } else FS.unlink(p);
  }
}

// The image: the parts of a Blob, whose bytes the browser keeps outside the
// worker's heap (and may keep on disk), then the bytes written last, in
// memory a CHUNK at a time. The download is that Blob, with no second copy.
// An image of up to IN_MEMORY bytes stays in memory whole, where the lister
// reads it fastest; beyond that, every TAIL bytes in memory become one part,
// copied once out of memory. A large piece of a chosen file copied to the
// end (copy_to_end) becomes a part by itself: a slice of the File, so that
// its bytes are read only when the image is. A write into the parts or a cut
// there makes a new list of parts from slices of the old ones, which copies
// nothing.
const IN_MEMORY = 64 << 20;
const BY_REFERENCE = 1 << 20;
const TAIL = 32 << 20;
const CHUNK = 1 << 20;
const ZEROS = new Uint8Array(CHUNK);
function imageFile(path) {
  const FS = module.FS;
  const node = FS.create(path, 0o666);
  let parts = [];   // Blobs: the image's first `stored` bytes
  let stored = 0;
  let whole = null; // new Blob(parts), while parts stand
  let chunks = [];  // the bytes from `stored` on; a missing chunk is zeros
  let size = 0;
  const partsBlob = () => whole || (whole = new Blob(parts));
  const setParts = (list, length) => {
    parts = list.filter((x) => x.size > 0);
    whole = null;
    stored = length;
  };
  // The bytes in memory become a part.
  const store = () => {
    if (size === stored) return;
    const t0 = performance.now();
    const list = [];
    for (let i = 0, left = size - stored; left > 0; i++, left -= CHUNK) list.push((chunks[i] || ZEROS).subarray(0, Math.min(left, CHUNK)));
    setParts([...parts, new Blob(list)], size);
    chunks = [];
    spent.parts += performance.now() - t0;
  };
  // Copies bytes into memory at `at` (at least `stored`).
  const put = (bytes, at) => {
    for (let done = 0; done < bytes.length;) {
      const i = Math.floor((at + done - stored) / CHUNK);
      const within = (at + done - stored) % CHUNK;
      const n = Math.min(bytes.length - done, CHUNK - within);
      if (!chunks[i]) chunks[i] = new Uint8Array(CHUNK);
      chunks[i].set(bytes.subarray(done, done + n), within);
      done += n;
    }
  };
  const settle = () => { if (size > IN_MEMORY && size - stored >= TAIL) store(); };
  const resize = (length) => {
    if (length < stored) {
      setParts([partsBlob().slice(0, length)], length);
      chunks = [];
    } else if (length < size) {
      // What lies past the new end is zeros again, as a longer file finds it.
      const keep = Math.ceil((length - stored) / CHUNK);
      chunks.length = Math.min(chunks.length, keep);
      const last = chunks[keep - 1];
      if (last && (length - stored) % CHUNK) last.fill(0, (length - stored) % CHUNK);
    }
    size = node.usedBytes = length;
    settle();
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
      if (position < stored) {
        store();
        const blob = partsBlob();
        const end = Math.max(size, position + length);
        setParts([blob.slice(0, position), new Blob([bytes]), blob.slice(position + length)], end);
        size = end;
      } else {
        put(bytes, position);
        size = Math.max(size, position + length);
      }
      node.usedBytes = size;
      node.timestamp = Date.now();
      settle();
      return length;
    },
    read(stream, buffer, offset, length, position) {
      let done = 0;
      if (position < stored) {
        done = readBlob(partsBlob(), buffer, offset, Math.min(length, stored - position), position);
        if (position + done < stored) return done;
      }
      while (done < length && position + done < size) {
        const at = position + done - stored;
        const n = Math.min(length - done, CHUNK - at % CHUNK, size - position - done);
        const chunk = chunks[Math.floor(at / CHUNK)] || ZEROS;
        buffer.set(chunk.subarray(at % CHUNK, at % CHUNK + n), offset + done);
        done += n;
      }
      return done;
    },
    mmap() { throw new FS.ErrnoError(43); },  // ENODEV
  };
  node.partsAt = (position) => (position < stored ? { blob: partsBlob(), end: stored } : null);
  // The copy of a piece of a chosen file to the end, by reference.
  node.appendBlob = (blob) => {
    store();
    setParts([...parts, blob], size + blob.size);
    size = node.usedBytes = stored;
    node.timestamp = Date.now();
  };
  // The image as made: its parts, and the bytes still in memory handed over
  // as they are ({parts, tail: [Uint8Array]}). A Blob copies its bytes,
  // 15-17 ms for the 32 MiB of 200 ROMs, and the Blobs that the worker makes
  // meanwhile slow its reads of the chosen files: the page makes the
  // download's Blob when it is first asked for (see page.js). The file is
  // left empty: its bytes are the page's now.
  return () => {
    const tail = [];
    for (let i = 0, left = size - stored; left > 0; i++, left -= CHUNK) {
      tail.push((chunks[i] || new Uint8Array(CHUNK)).subarray(0, Math.min(left, CHUNK)));
    }
    const made = { parts: stored > 0 ? partsBlob() : null, tail };
    chunks = [];
    setParts([], 0);
    size = node.usedBytes = 0;
    return made;
  };
}

// Reads every chosen file once before a run, all at a time: whether it can
// still be read as it was chosen (a file changed on disk since, a folder or
// a file gone cannot), and the small ones whole, so that the tools get their
// bytes without a synchronous read each, which costs a millisecond. Reads
// ahead at most AHEAD bytes; the others are read in the tools' pieces.
// A tool that may wait (see waitingReads) can start before the reads end:
// its read of a file still being read ahead waits for that read.
const AHEAD = 64 << 20;
const SMALL = 2 << 20;
const prefetched = new WeakMap();  // Blob -> its bytes
const prefetching = new WeakMap();  // Blob -> a promise of the end of its read ahead
async function readAhead(blobs) {
  let budget = AHEAD;
  const refused = [];
  const ends = new Map(blobs.map(({ data }) => {
    let end;
    prefetching.set(data, new Promise((resolve) => { end = resolve; }));
    return [data, end];
  }));
  const one = async ({ name, data }) => {
    const whole = data.size <= SMALL && data.size <= budget;
    if (whole) budget -= data.size;
    try {
      const bytes = await readers.read(data, whole ? 0 : data.size - 1, data.size);
      if (whole) prefetched.set(data, bytes);
    } catch (e) {
      refused.push({ path: name, name: data.name || name, why: e.name || String(e) });
    }
    prefetching.delete(data);
    ends.get(data)();
  };
  // A few at a time: as fast as all at once, and bounded.
  const queue = [...blobs];
  await Promise.all(Array.from({ length: 16 }, async () => { while (queue.length) await one(queue.shift()); }));
  return refused;
}

async function listing(argv, dir, id) {
  const result = await run('_dudozivo_web_list', dir, argv, id, false);
  const out = result.lines.filter((l) => l.stream === 'stdout').map((l) => l.text).join('\n');
  let json = null;
  try { json = out ? JSON.parse(out) : null; } catch (e) { json = null; }
  return { argv, status: result.status, json, text: out,
    errors: result.lines.filter((l) => l.stream === 'stderr').map((l) => l.text) };
}

// A build reads every file ahead first (readAhead). Where the packer may
// wait for its reads, it runs meanwhile, its lines held back: if a file
// cannot be read, every read of a chosen file fails from then on, so that
// the packer ends soon, and nothing of its run is shown or kept.
let abandoned = false;
async function build(req) {
  const FS = module.FS;
  clear('/job');
  spent.reading = spent.parts = 0;
  const t = performance.now();
  const blobs = req.inputs.map(({ path, file }) => ({ name: path, data: file }));
  const checking = readAhead(blobs);
  const meanwhile = waitingReads.entries !== null;
  if (!meanwhile) {
    const refused = await checking;
    if (refused.length) return { refused };
  }
  FS.mkdir('/job/in');
  FS.mount(FS.filesystems.WORKERFS, { blobs }, '/job/in');
  const made = imageFile('/job/' + req.image);
  const t0 = performance.now();
  const record = { id: req.id, live: !meanwhile, lines: [] };
  const packing = run('_dudozivo_web_pack', '/job', req.argv, req.id, record.live, record);
  let checked = t0;
  if (meanwhile) {
    const refused = await checking;
    checked = performance.now();
    if (refused.length) {
      abandoned = true;
      try { await packing; } finally { abandoned = false; }
      clear('/job');
      return { refused };
    }
    showLines(record);
  }
  const pack = await packing;
  const ms = performance.now() - t0;
  const packSpent = { ...spent };
  let image = null;
  let list = null;
  const t1 = performance.now();
  if (pack.status === 0) {
    list = await listing(req.listArgv, '/job', req.id);
    image = made();
  }
  clear('/job');
  return { pack, ms, image, list, transfer: image ? image.tail.map((t) => t.buffer) : [],
    times: { check: checked - t, pack: ms, list: performance.now() - t1,
      reading: { pack: packSpent.reading, list: spent.reading - packSpent.reading }, parts: spent.parts } };
}

async function list(req) {
  const FS = module.FS;
  clear('/look');
  const refused = await readAhead(req.blobs);
  if (refused.length) return { refused };
  FS.mkdir('/look/m');
  if (req.blobs.length) FS.mount(FS.filesystems.WORKERFS, { blobs: req.blobs }, '/look/m');
  const result = await listing(req.argv, '/look/m', req.id);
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

// The module, with the worker's own file operations.
waitingReads.prepare();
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
  workerfs.stream_ops.read = function (stream, buffer, offset, length, position) {
    if (abandoned) throw new m.FS.ErrnoError(29);  // EIO
    const ahead = stream.node.contents && prefetched.get(stream.node.contents);
    if (ahead) {
      const n = Math.max(0, Math.min(length, ahead.length - position));
      buffer.set(ahead.subarray(position, position + n), offset);
      return n;
    }
    return readBlob(stream.node.contents, buffer, offset, length, position);
  };
  // The packer copies the rest of an input to the end of the image
  // (copy_to_end): a piece of a chosen file of BY_REFERENCE bytes or more
  // becomes a part of the image as a slice of the File, as the kernel copies
  // between files on Linux; its bytes are read only when the image is.
  m.copyToEnd = (inFd, outFd, n) => {
    const input = m.FS.getStream(inFd);
    const output = m.FS.getStream(outFd);
    if (!input || !output || !output.node.appendBlob || !(input.node.contents instanceof Blob) || n < BY_REFERENCE) return -1;
    const from = input.position;
    const to = Math.min(input.node.size, from + n);
    if (to <= from) return 0;
    output.node.appendBlob(input.node.contents.slice(from, to));
    input.position = to;
    output.position = output.node.usedBytes;
    return to - from;
  };
  m.FS.mkdir('/job');
  m.FS.mkdir('/look');
  waitingReads.start(m);
  if (waitingReads.entries) readers.start();
});

onmessage = async (ev) => {
  await ready;
  const req = ev.data;
  let answer;
  try {
    answer = await (req.kind === 'build' ? build(req) : req.kind === 'entries' ? entries(req) : list(req));
  } catch (e) {
    answer = { failed: String(e && e.message || e) };
  }
  const { transfer = [], ...rest } = answer;
  postMessage({ id: req.id, kind: 'done', ...rest }, transfer);
};
postMessage({ kind: 'loading' });
// How the lister reads: 'waiting' (JSPI) or 'sync'.
ready.then(() => postMessage({ kind: 'ready', reads: waitingReads.entries?._dudozivo_web_list ? 'waiting' : 'sync' }));
