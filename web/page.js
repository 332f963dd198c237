// The page: it keeps the list of chosen files and the options, writes the
// argument vector, and has its worker (worker.js) run the packer and the
// lister on them. It shows the packer's console lines as it prints them and
// draws the image from the lister's --json document: every rule of the
// format, every size and every error comes from the tools.
'use strict';

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';

let nextId = 1;
const state = {
  base: null,       // {id, file}
  inputs: [],       // [{id, file}], in packing order
  build: null,      // the last build: {key, name, image, argv, files} (image null when it made none)
  shown: null,      // the image on the map: {name, json, relist: {blobs, basePath, files}}
  capacityError: '',
  capacityLimit: null,  // the lister's value of the capacity, in bytes
  busy: null,       // 'build' or 'list' while the worker runs one
};

// ---- the worker -------------------------------------------------------------

let worker = null;
let workerReady = null;
let job = null;  // the request in progress: {id, resolve, onLine}

// index.html?reads=sync starts the worker as a browser without WebAssembly's
// promise integration runs it: the lister reads with FileReaderSync.
const READS = new URLSearchParams(location.search).get('reads') === 'sync' ? "self.DUDOZIVO_READS = 'sync';\n" : '';
function startWorker() {
  const url = URL.createObjectURL(new Blob([READS, DUDOZIVO_WORKER_SOURCE], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  workerReady = new Promise((resolve) => {
    worker.onmessage = (ev) => {
      const m = ev.data;
      if (m.kind === 'ready') { document.body.dataset.reads = m.reads; resolve(); return; }
      if (!job || m.id !== job.id) return;
      if (m.kind === 'line') job.onLine?.(m);
      else if (m.kind === 'done') { const j = job; job = null; j.resolve(m); }
    };
  });
  worker.onerror = (ev) => {
    ev.preventDefault();
    if (job) { const j = job; job = null; j.resolve({ failed: ev.message || 'the worker stopped' }); }
  };
  return workerReady;
}

// One request at a time; a later one waits for the earlier to end.
let queue = Promise.resolve();
function ask(request, onLine) {
  const answer = queue.then(async () => {
    await workerReady;
    return new Promise((resolve) => {
      job = { id: nextId++, resolve, onLine };
      worker.postMessage({ ...request, id: job.id });
    });
  });
  queue = answer.catch(() => {});
  return answer;
}

// Stops whatever the worker does: the module starts afresh.
function cancel() {
  if (!job) return;
  worker.terminate();
  const j = job;
  job = null;
  startWorker();
  j.resolve({ cancelled: true });
}

// ---- bytes from the lister's document -------------------------------------

// The document gives names and texts as bytes, %XX for any byte that is not
// printable ASCII; shown as a UTF-8 terminal shows them.
const utf8 = new TextDecoder('utf-8');
function fromBytes(s) {
  if (s === null || s === undefined) return '';
  const out = [];
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '%') { out.push(parseInt(s.slice(i + 1, i + 3), 16)); i += 2; } else out.push(s.charCodeAt(i));
  }
  return utf8.decode(Uint8Array.from(out));
}

// ---- the argument vectors ---------------------------------------------------

// The chosen files lie in the folder in/, each under its own name, or, when
// another file of that name is chosen too, in a numbered folder (in/2/a.nes).
// Every path so begins with "in/": no file name can be read as an option, and
// the image, made beside in/, never shares a folder or a name with an input.
function placeFiles() {
  const taken = new Set();
  const paths = new Map();  // id -> path
  for (const chosen of [state.base, ...state.inputs]) {
    if (!chosen || paths.has(chosen.id)) continue;
    let path = 'in/' + chosen.file.name;
    for (let i = 2; taken.has(path); i++) path = `in/${i}/${chosen.file.name}`;
    taken.add(path);
    paths.set(chosen.id, path);
  }
  return paths;
}

// The image's name is the download's name: one file name, no folder.
function imageName() {
  const name = $('out-name').value;
  if (name === '' || name === '.' || name === '..' || name === 'in' || name.includes('/') || name.includes('\0')) return null;
  return name;
}

function packArguments(paths, name) {
  const argv = ['dudozivo'];
  if ($('end-record').checked) argv.push('-c');
  if (state.base) argv.push('-b', paths.get(state.base.id));
  argv.push('-o', name);
  for (const chosen of state.inputs) argv.push(paths.get(chosen.id));
  return argv;
}

function capacityArguments() {
  const text = $('capacity').value.trim();
  return text === '' || state.capacityError ? [] : ['--max-size', text];
}

function listArguments(basePath, name) {
  return ['dudozivo-list', '--json', ...capacityArguments(), ...(basePath ? ['-b', basePath] : []), '--', name];
}

function shellWord(s) { return /^[\w.\/+,:@%=-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'"; }

// What a build depends on: the argument vector and which files are chosen.
function buildKey() {
  const name = imageName();
  const paths = placeFiles();
  return JSON.stringify({ argv: name && packArguments(paths, name), base: state.base?.id, inputs: state.inputs.map((c) => c.id) });
}

// ---- the list of inputs -----------------------------------------------------

// What the packer will make of the list, asked of its own code in the
// worker: each input's entry name and the bytes it takes. Warnings for the
// list come from there, and the size meter.
let warnings = new Map();  // id -> [text]
let planned = null;        // {key, total}
let planTimer = null;
function planSoon() {
  clearTimeout(planTimer);
  planTimer = setTimeout(plan, 50);
}
async function plan() {
  const key = buildKey();
  const chosen = [...state.inputs];
  const paths = placeFiles();
  const done = await ask({ kind: 'entries', inputs: chosen.map((c) => ({ path: paths.get(c.id), size: c.file.size })) });
  if (!done.entries || key !== buildKey()) return;
  warnings = new Map();
  const add = (id, text) => { if (!warnings.has(id)) warnings.set(id, []); warnings.get(id).push(text); };
  const first = new Map();
  let total = (state.base ? state.base.file.size : 0) + ($('end-record').checked ? done.endRecord : 0);
  chosen.forEach((c, i) => {
    const e = done.entries[i];
    total += e.length;
    const packedAs = fromBytes(e.name) + (e.ext ? '.' + fromBytes(e.ext) : '');
    if (e.length === 0) { add(c.id, c.file.size === 0 ? 'empty: the packer leaves it out' : 'too large for an entry: the packer leaves it out'); return; }
    if (packedAs !== c.file.name) add(c.id, `packed as "${packedAs}": the name is cut to fit its header`);
    const same = e.name + '/' + e.ext;
    if (first.has(same)) add(c.id, `the same entry name as input ${first.get(same) + 1}: a lookup finds only that one`);
    else first.set(same, i);
  });
  planned = { key, total };
  showWarnings();
  showMeter();
}

// The warnings go into their places in the list, which stays as it is
// (the pointer and the keyboard focus with it). Until the list's new plan
// comes, each input keeps its warnings.
function showWarnings() {
  for (const holder of $('inputs').querySelectorAll('.warnings')) {
    holder.textContent = '';
    for (const text of warnings.get(Number(holder.dataset.id)) || []) {
      const w = document.createElement('span');
      w.className = 'warning';
      w.textContent = `⚠ ${text} `;
      holder.append(w);
    }
  }
}

function showMeter() {
  const meter = $('size-meter');
  const text = $('size-text');
  if (!planned || planned.key !== buildKey()) { text.textContent = ''; meter.hidden = true; return; }
  const limit = state.capacityLimit;
  const total = planned.total;
  meter.hidden = limit === null;
  if (limit !== null) { meter.max = limit; meter.value = Math.min(total, limit); meter.high = limit * 0.9; meter.optimum = 0; }
  text.textContent = `The image will take ${total.toLocaleString('en')} bytes` + (limit === null ? ''
    : total <= limit ? `: ${(limit - total).toLocaleString('en')} of ${limit.toLocaleString('en')} free`
      : `: ${(total - limit).toLocaleString('en')} over the capacity of ${limit.toLocaleString('en')}`);
  text.classList.toggle('over', limit !== null && total > limit);
}

function refreshBuild() {
  $('base-chosen').textContent = state.base
    ? `Base: ${state.base.file.name} (${state.base.file.size.toLocaleString('en')} bytes)`
    : 'No base chosen: the packer looks for ./bin/base.bin.';
  const list = $('inputs');
  list.textContent = '';
  state.inputs.forEach((chosen, i) => {
    const file = chosen.file;
    const li = document.createElement('li');
    li.append(file.name + ' ');
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = `${file.size.toLocaleString('en')} bytes `;
    li.append(size);
    const w = document.createElement('span');
    w.className = 'warnings';
    w.dataset.id = chosen.id;
    li.append(w);
    const button = (text, label, action, disabled, focusAfter) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.setAttribute('aria-label', `${label} ${file.name} (${i + 1})`);
      b.disabled = disabled;
      b.addEventListener('click', () => { action(); refreshBuild(); focusInput(label, focusAfter); });
      li.append(b, ' ');
    };
    button('↑', 'Move up', () => swap(i, i - 1), i === 0, i - 1);
    button('↓', 'Move down', () => swap(i, i + 1), i === state.inputs.length - 1, i + 1);
    button('Remove', 'Remove', () => state.inputs.splice(i, 1), false, i);
    // Dragging an input onto another puts it there.
    li.draggable = true;
    li.addEventListener('dragstart', (ev) => { ev.dataTransfer.setData('application/x-dudozivo-input', String(i)); });
    li.addEventListener('dragover', (ev) => {
      if (ev.dataTransfer.types.includes('application/x-dudozivo-input')) { ev.preventDefault(); li.classList.add('over'); }
    });
    li.addEventListener('dragleave', () => li.classList.remove('over'));
    li.addEventListener('drop', (ev) => {
      const from = ev.dataTransfer.getData('application/x-dudozivo-input');
      if (from === '') return;
      ev.preventDefault();
      ev.stopPropagation();
      const [moved] = state.inputs.splice(Number(from), 1);
      state.inputs.splice(i, 0, moved);
      refreshBuild();
    });
    list.append(li);
  });
  const name = imageName();
  $('name-error').textContent = name === null ? 'The image name is one file name: not empty, no "/", not "in", "." or "..".' : '';
  $('command').textContent = name === null ? '' : packArguments(placeFiles(), name).map(shellWord).join(' ');
  $('build').disabled = name === null || state.busy !== null;
  $('clear').disabled = state.inputs.length === 0;
  $('sort').disabled = state.inputs.length < 2;
  markStale();
  showWarnings();
  showMeter();
  if (state.inputs.length + (state.base ? 1 : 0) > 0) planSoon();
}

// Download gives the last build's bytes, and only while the page shows what
// made them: any change since marks the build stale.
function markStale() {
  const build = state.build;
  const stale = build !== null && build.key !== buildKey();
  $('download').disabled = !build || !build.image || stale;
  $('stale').hidden = !stale;
  $('pack-console').classList.toggle('stale', stale);
}

function swap(i, j) { [state.inputs[i], state.inputs[j]] = [state.inputs[j], state.inputs[i]]; }

// Keeps the keyboard focus on the button that moved with its input.
function focusInput(label, index) {
  const items = $('inputs').children;
  const li = items[Math.max(0, Math.min(index, items.length - 1))];
  if (!li) return;
  const b = [...li.querySelectorAll('button')].find((x) => x.getAttribute('aria-label').startsWith(label) && !x.disabled)
    || li.querySelector('button:not([disabled])');
  if (b) b.focus();
}

// ---- the consoles ------------------------------------------------------------

function consoleLine(pre, text, cls) {
  const span = document.createElement('span');
  if (cls) span.className = cls;
  span.textContent = text + '\n';
  pre.append(span);
}

const STATUS = {
  dudozivo: { 0: 'the image is made', 1: 'a failure: see the lines above' },
  'dudozivo-list': { 0: 'the image was read whole', 1: 'errors in the image, in red above', 2: 'a usage error' },
};
function statusLine(pre, program, status) {
  const meaning = STATUS[program][status];
  consoleLine(pre, `(${program} ended with status ${status}${meaning ? ': ' + meaning : ''})`, 'status muted');
}

// A line of the page's own, not a tool's: a file it could not read.
function pageLine(pre, text) { consoleLine(pre, text, 'page err'); }

// ---- building ------------------------------------------------------------------

async function build() {
  const tClick = performance.now();
  const name = imageName();
  if (name === null || state.busy) return;
  const paths = placeFiles();
  const argv = packArguments(paths, name);
  const key = buildKey();
  const basePath = state.base ? paths.get(state.base.id) : null;
  const chosen = [state.base, ...state.inputs].filter(Boolean);
  const inputs = [...new Map(chosen.map((c) => [c.id, { path: paths.get(c.id).slice(3), file: c.file }])).values()];
  // The old results go before the new run: nothing of them may be taken for it.
  state.build = null;
  clearImage('Building…');
  const pre = $('pack-console');
  pre.textContent = '';
  delete pre.dataset.done;
  delete pre.dataset.painted;
  consoleLine(pre, '$ ' + argv.map(shellWord).join(' '), 'cmd muted');
  pre.dataset.argv = JSON.stringify(argv);
  setBusy('build', `Building: 0 of ${state.inputs.length} inputs`);
  let joined = 0;
  const t0 = performance.now();
  const done = await ask({ kind: 'build', inputs, argv, listArgv: listArguments(basePath, name), image: name }, (m) => {
    consoleLine(pre, m.text, m.stream === 'stderr' ? 'err' : 'out');
    if (m.stream === 'stdout' && m.text.startsWith('<JOIN>')) $('progress').textContent = `Building: ${++joined} of ${state.inputs.length} inputs`;
  });
  setBusy(null);
  const tDone = performance.now();
  pre.dataset.ms = String(Math.round(done.ms ?? (performance.now() - t0)));
  if (done.cancelled) {
    pageLine(pre, 'Cancelled: no image.');
  } else if (done.failed) {
    pageLine(pre, `The page could not run the packer: ${done.failed}`);
  } else if (done.refused) {
    for (const r of done.refused) pageLine(pre, `${r.name}: cannot be read (${r.why}): a folder, or changed or gone since it was chosen; choose it again`);
    pageLine(pre, 'Nothing was built.');
  } else {
    statusLine(pre, 'dudozivo', done.pack.status);
    const image = done.image && imageOf(done.image);
    const files = chosen.map((c) => c.file);
    state.build = { key, name, image, argv, files };
    if (image && done.list) {
      const relist = { blobs: [{ name, data: image }, ...(state.base ? [{ name: basePath, data: state.base.file }] : [])],
        basePath, files };
      show(name, done.list, relist);
    } else {
      clearImage(`No image: the packer ended with status ${done.pack.status}.`);
    }
  }
  // The list and the options are as they were (a change made meanwhile has
  // redrawn them); only Download and the stale mark follow the build.
  markStale();
  pre.dataset.times = JSON.stringify({ ...done.times, worker: tDone - t0, shown: performance.now() - tDone });
  pre.dataset.done = 'true';
  // The time from the click to the frame that paints the results.
  requestAnimationFrame(() => { pre.dataset.painted = String(performance.now() - tClick); });
  $('list-console').dataset.done = 'true';
}

function setBusy(kind, text = '') {
  state.busy = kind;
  $('progress').textContent = text;
  $('cancel').hidden = kind === null;
  $('build').disabled = kind !== null || imageName() === null;
}

async function download() {
  const build = state.build;
  if (!build?.image || build.key !== buildKey()) return;
  const gone = await unreadable(build.files);
  if (gone.length) {
    for (const why of gone) pageLine($('pack-console'), `${why}: changed or gone since the build; build again`);
    build.image = null;
    refreshBuild();
    return;
  }
  save(blobOf(build.image), build.name);
}

// The image a build made, as the worker hands it over: the Blob of its first
// bytes and the rest as bytes. Its one Blob is made when it is first needed
// (a download, the lister run again): the Blob copies the bytes, which the
// map need not wait for.
function imageOf(made) {
  let blob = null;
  return { blob() {
    if (!blob) {
      blob = new Blob([...(made.parts ? [made.parts] : []), ...made.tail], { type: 'application/octet-stream' });
      made = null;
    }
    return blob;
  } };
}
// A chosen file, or the image of a build, as a Blob.
function blobOf(data) { return data instanceof Blob ? data : data.blob(); }

// The parts of a large image are slices of the chosen files, read as the
// download is written, and a file changed on disk since it was chosen can
// no longer be read: such a file is named, instead of a download that breaks
// off. A read of its last byte tells.
async function unreadable(files) {
  const gone = [];
  await Promise.all(files.map(async (file) => {
    try {
      await file.slice(Math.max(0, file.size - 1)).arrayBuffer();
    } catch (e) {
      gone.push(`${file.name}: cannot be read (${e.name || e})`);
    }
  }));
  return gone;
}

function save(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// ---- inspecting ------------------------------------------------------------------

// Opens a chosen file in the lister; the build is left as it is.
async function inspectFile(file, isFolder) {
  clearImage('Reading…');
  const pre = $('list-console');
  if (isFolder) { pageLine(pre, `${file.name}: a folder, not an image`); $('map-title').textContent = 'No image.'; pre.dataset.done = 'true'; return; }
  const argv = listArguments(null, file.name);
  await relist(file.name, { blobs: [{ name: file.name, data: file }], basePath: null, files: [file] }, argv);
}

async function relist(name, source, argv = listArguments(source.basePath, name)) {
  await relistOnce(name, source, argv);
  $('list-console').dataset.done = 'true';
}

async function relistOnce(name, source, argv) {
  const pre = $('list-console');
  delete pre.dataset.done;
  setBusy('list', `Reading ${name}…`);
  const done = await ask({ kind: 'list', blobs: source.blobs.map(({ name: n, data }) => ({ name: n, data: blobOf(data) })), argv });
  setBusy(null);
  if (done.cancelled) { clearImage('Cancelled.'); return; }
  if (done.failed) { clearImage('No image.'); pageLine(pre, `The page could not run the lister: ${done.failed}`); return; }
  if (done.refused) {
    clearImage('No image.');
    for (const r of done.refused) pageLine(pre, `${r.name}: cannot be read (${r.why}): a folder, or changed or gone since it was chosen; choose it again`);
    return;
  }
  show(name, done.list, source);
}

function show(name, list, relistSource) {
  state.shown = { name, json: list.json, relist: relistSource };
  const pre = $('list-console');
  pre.textContent = '';
  consoleLine(pre, '$ ' + list.argv.map(shellWord).join(' '), 'cmd muted');
  pre.dataset.argv = JSON.stringify(list.argv);
  // The lister's notes are lines of its error stream too; they are shown
  // apart from its errors, as the document's levels say.
  const notes = (list.json?.problems || []).filter((p) => p.level !== 'error').map((p) => 'note: ' + fromBytes(p.text));
  for (const text of list.errors) consoleLine(pre, text, notes.some((n) => text.endsWith(n)) ? 'err note' : 'err');
  statusLine(pre, 'dudozivo-list', list.status);
  $('list-json').textContent = list.text;
  // A document without a length is of an image the lister could not read:
  // its lines above say why.
  if (!list.json || typeof list.json.image?.length !== 'number') {
    $('map').textContent = '';
    $('map-title').textContent = `${name}: the lister could not read it.`;
    return;
  }
  draw();
}

function clearImage(title) {
  state.shown = null;
  state.entry = null;
  $('entry-download').disabled = true;
  $('map').textContent = '';
  $('map-title').textContent = title;
  $('fit').textContent = '';
  $('findings').textContent = '';
  $('list-console').textContent = '';
  delete $('list-console').dataset.done;
  $('list-json').textContent = '';
  $('details').textContent = '';
}

// The capacity is the lister's --max-size: its grammar and its error.
let capacityTimer = null;
function capacityChanged() {
  clearTimeout(capacityTimer);
  capacityTimer = setTimeout(async () => {
    const text = $('capacity').value.trim();
    state.capacityError = '';
    state.capacityLimit = null;
    if (text !== '') {
      // The lister's limit for an empty image: its value, or its usage error.
      const done = await ask({ kind: 'list', blobs: [{ name: 'empty', data: new Blob([]) }],
        argv: ['dudozivo-list', '--json', '--max-size', text, '--', 'empty'] });
      if (done.list?.json?.size_limit) state.capacityLimit = done.list.json.size_limit.limit;
      else state.capacityError = done.list?.errors[0] || 'not a size';
    }
    $('capacity-error').textContent = state.capacityError;
    showMeter();
    if (state.shown) await relist(state.shown.name, state.shown.relist);
  }, 150);
}

// ---- the picture --------------------------------------------------------------------

// The image as stretches of bytes in order, each with what it is, from the
// document alone: a record ends where the next begins.
function stretches(doc) {
  const length = doc.image.length;
  const parts = [];
  const problems = doc.problems.map((p) => ({ ...p, text: fromBytes(p.text) }));
  const at = (from, to) => problems.filter((p) => p.offset !== null && p.offset >= from && p.offset < to);
  if (!doc.start) {
    parts.push({ kind: 'nochain', from: 0, to: length, label: 'no chain of entries found', problems: [] });
    return { parts, problems };
  }
  if (doc.start.offset > 0) parts.push({ kind: 'base', from: 0, to: Math.min(doc.start.offset, length), label: 'base', problems: [] });
  const stop = doc.end ? doc.end.offset : length;
  doc.entries.forEach((e, i) => {
    const next = i + 1 < doc.entries.length ? doc.entries[i + 1].offset : stop;
    const dataAt = next - e.fill - e.size;
    parts.push({ kind: 'entry', index: i, from: e.offset, to: next, entry: e, name: fromBytes(e.name), ext: fromBytes(e.ext),
      header: dataAt - e.offset,
      pieces: [['head', e.offset, dataAt], [i % 2 ? 'data2' : 'data1', dataAt, dataAt + e.size], ['fill', dataAt + e.size, next]] });
  });
  if (doc.end && doc.end.end_record) {
    const endTo = doc.trailing ? doc.trailing.offset : length;
    parts.push({ kind: 'end', from: stop, to: endTo, label: 'end record' });
  } else if (doc.end && !doc.end.whole) {
    parts.push({ kind: 'damaged', from: stop, to: doc.trailing ? doc.trailing.offset + doc.trailing.length : length,
      label: `not a whole record (${doc.end.stop})` });
  }
  if (doc.trailing && doc.trailing.length > 0 && !(doc.end && !doc.end.whole)) {
    parts.push({ kind: 'after', from: doc.trailing.offset, to: doc.trailing.offset + doc.trailing.length,
      label: doc.end?.end_record ? 'bytes after the end record' : 'bytes after the last entry' });
  }
  for (const p of parts) p.problems = at(p.from, p.to === p.from ? p.from + 1 : p.to);
  return { parts, problems };
}

function describe(part) {
  const notes = part.problems.map((p) => `${p.level === 'error' ? '' : 'note: '}${p.text}`);
  if (part.kind !== 'entry') return [`${part.label}: offset ${part.from}, ${part.to - part.from} bytes`, ...notes].join('\n');
  const e = part.entry;
  return [`entry ${part.index + 1}: ${part.name}${part.ext ? '.' + part.ext : ''}`,
    `offset ${e.offset}, size ${e.size} (header ${part.header}, data ${e.size}, fill ${e.fill})`,
    `name ${part.name}, extension ${part.ext || '(none)'}, P:${e.p} C:${e.c}`, ...notes].join('\n');
}

function fitText(limit) {
  if (!limit) return '';
  if (limit.over === 0) return `${limit.free.toLocaleString('en')} bytes free of ${limit.limit.toLocaleString('en')}`;
  const f = limit.first_over;
  const what = f ? `${f.what === 'entry' ? fromBytes(f.name) : f.what} at offset ${f.offset}` : '';
  return `over capacity by ${limit.over.toLocaleString('en')} bytes; the first to cross the limit: ${what}`;
}

function draw() {
  const svg = $('map');
  svg.textContent = '';
  const doc = state.shown.json;
  const length = doc.image.length;
  const limit = doc.size_limit;
  const capacity = limit ? limit.limit : null;
  const total = Math.max(length, capacity ?? 0, 1);
  const x = (offset) => (offset / total) * 1000;
  const { parts, problems } = stretches(doc);
  // A record is drawn at least 1.5 of the map's 1000 units wide, so that
  // every entry's start stays visible, and always inside the map.
  const rect = (parent, cls, from, to, y = 10, h = 50, least = 0) => {
    const r = document.createElementNS(SVG, 'rect');
    const w = Math.max(x(to) - x(from), least);
    r.setAttribute('x', Math.min(x(from), 1000 - w));
    r.setAttribute('width', w);
    r.setAttribute('y', y);
    r.setAttribute('height', h);
    r.setAttribute('fill', `var(--${cls})`);
    parent.append(r);
    return r;
  };
  if (capacity !== null && capacity > length) rect(svg, 'free', length, capacity);
  const groups = [];
  for (const part of parts) {
    const g = document.createElementNS(SVG, 'g');
    const errors = part.problems.some((p) => p.level === 'error');
    const notes = part.problems.some((p) => p.level !== 'error');
    g.setAttribute('class', `part ${part.kind}${errors ? ' finding' : ''}${notes && !errors ? ' note' : ''}`);
    g.setAttribute('tabindex', '0');
    g.setAttribute('role', 'img');
    g.setAttribute('aria-label', describe(part).replace(/\n/g, '; '));
    g.dataset.offset = part.from;
    if (part.pieces) for (const [cls, from, to] of part.pieces) rect(g, cls, from, to, 10, 50, cls === 'head' ? 1.5 : 0);
    else rect(g, part.kind, part.from, part.to, 10, 50, 1.5);
    if (errors) rect(g, 'damaged', part.from, part.to, 0, 7, 1.5);
    else if (notes) rect(g, 'note', part.from, part.to, 62, 7, 1.5);
    const show = () => {
      $('details').textContent = describe(part);
      state.entry = part.kind === 'entry' ? part : null;
      $('entry-download').disabled = !state.entry;
    };
    g.addEventListener('mouseenter', show);
    g.addEventListener('focus', show);
    g.addEventListener('keydown', (ev) => {
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[ev.key];
      if (step) { groups[Math.max(0, Math.min(groups.length - 1, groups.indexOf(g) + step))].focus(); ev.preventDefault(); }
    });
    svg.append(g);
    groups.push(g);
  }
  if (capacity !== null && capacity < length) rect(svg, 'over', capacity, length, 62, 8).setAttribute('class', 'overflow');
  if (capacity !== null) rect(svg, 'fg', capacity, capacity, 0, 70, 2);
  $('fit').textContent = fitText(limit);
  $('fit').classList.toggle('over', !!limit && limit.over > 0);
  const n = doc.entries.length;
  $('map-title').textContent = !doc.start ? `${state.shown.name}: ${length.toLocaleString('en')} bytes, no chain of entries found`
    : `${state.shown.name}: ${length.toLocaleString('en')} bytes, ${n} entr${n === 1 ? 'y' : 'ies'}` +
      `${doc.end?.end_record ? ', end record' : ''}${doc.trailing?.length ? `, ${doc.trailing.length} bytes after it` : ''}`;
  const findings = $('findings');
  findings.textContent = '';
  for (const p of problems) {
    const li = document.createElement('li');
    li.className = p.level === 'error' ? 'error' : 'note';
    li.textContent = `${p.offset === null ? '' : `offset ${p.offset}: `}${p.level === 'error' ? '' : 'note: '}${p.text}`;
    findings.append(li);
  }
}

// ---- choosing files -------------------------------------------------------------------

// The files of a drop, each with whether it is a folder (which a File alone
// does not tell).
function dropped(ev) {
  const items = [...(ev.dataTransfer.items || [])].filter((i) => i.kind === 'file');
  if (items.length) {
    return items.map((i) => ({ file: i.getAsFile(), folder: !!i.webkitGetAsEntry?.()?.isDirectory })).filter((x) => x.file);
  }
  return [...ev.dataTransfer.files].map((file) => ({ file, folder: false }));
}

function dropZone(zone, take) {
  zone.addEventListener('dragover', (ev) => { ev.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (ev) => {
    ev.preventDefault();
    zone.classList.remove('over');
    take(dropped(ev));
  });
}

function refuseFolders(chosen) {
  const folders = chosen.filter((c) => c.folder);
  $('choose-error').textContent = folders.map((c) => `${c.file.name}: a folder, not a file; it was not added.`).join(' ');
  return chosen.filter((c) => !c.folder);
}
function takeBase(chosen) {
  const files = refuseFolders(chosen);
  if (files.length) { state.base = { id: nextId++, file: files[0].file }; refreshBuild(); }
}
function takeInputs(chosen) {
  let files = refuseFolders(chosen).map((c) => ({ id: nextId++, file: c.file }));
  if (state.order) {
    // The files of an opened list go in its order; a name it holds twice
    // takes the next file of that name.
    const order = state.order;
    const slots = new Array(order.length).fill(null);
    const rest = [];
    for (const f of files) {
      const i = order.findIndex((n, j) => n === f.file.name && slots[j] === null);
      if (i < 0) rest.push(f); else slots[i] = f;
    }
    const missing = order.filter((n, j) => slots[j] === null);
    $('project-note').textContent = missing.length ? `Not chosen: ${missing.join(', ')}.` : '';
    files = [...slots.filter(Boolean), ...rest];
    state.order = null;
  }
  state.inputs.push(...files);
  refreshBuild();
}
function takeImage(chosen) {
  if (chosen.length) inspectFile(chosen[0].file, chosen[0].folder);
}
const picked = (ev) => { const files = [...ev.target.files].map((file) => ({ file, folder: false })); ev.target.value = ''; return files; };

dropZone($('base-drop'), takeBase);
dropZone($('inputs-drop'), takeInputs);
dropZone($('image-drop'), takeImage);
// A file dropped anywhere else is not opened by the browser in place of the page.
window.addEventListener('dragover', (ev) => ev.preventDefault());
window.addEventListener('drop', (ev) => ev.preventDefault());
$('base-file').addEventListener('change', (ev) => takeBase(picked(ev)));
$('input-files').addEventListener('change', (ev) => takeInputs(picked(ev)));
$('image-file').addEventListener('change', (ev) => takeImage(picked(ev)));
$('end-record').addEventListener('change', refreshBuild);
$('out-name').addEventListener('input', refreshBuild);
$('build').addEventListener('click', build);
$('download').addEventListener('click', download);
$('cancel').addEventListener('click', cancel);
$('sort').addEventListener('click', () => {
  state.inputs.sort((a, b) => (a.file.name < b.file.name ? -1 : a.file.name > b.file.name ? 1 : 0));
  refreshBuild();
});
$('clear').addEventListener('click', () => { state.inputs = []; refreshBuild(); });
// One entry's data, as the lister's -x writes it, under its name.
$('entry-download').addEventListener('click', async () => {
  const part = state.entry;
  const image = state.shown?.relist.blobs[0]?.data;
  if (!part || !image) return;
  const gone = await unreadable(state.shown.relist.files);
  if (gone.length) {
    for (const why of gone) pageLine($('list-console'), `${why}: changed or gone since it was read; open it again`);
    return;
  }
  const at = part.from + part.header;
  save(blobOf(image).slice(at, at + part.entry.size), part.name + (part.ext ? '.' + part.ext : ''));
});
$('project-save').addEventListener('click', () => {
  const project = { 'dudozivo-list-of-inputs': 1, base: state.base?.file.name ?? null,
    inputs: state.inputs.map((c) => c.file.name), endRecord: $('end-record').checked,
    image: $('out-name').value, capacity: $('capacity').value };
  save(new Blob([JSON.stringify(project, null, 1) + '\n'], { type: 'application/json' }), 'inputs.dudozivo.json');
});
$('project-file').addEventListener('change', async (ev) => {
  const file = ev.target.files[0];
  ev.target.value = '';
  if (!file) return;
  let project = null;
  try { project = JSON.parse(await file.text()); } catch { project = null; }
  if (!project || project['dudozivo-list-of-inputs'] !== 1 || !Array.isArray(project.inputs)) {
    $('project-note').textContent = `${file.name}: not a list of inputs saved by this page.`;
    return;
  }
  $('end-record').checked = !!project.endRecord;
  if (typeof project.image === 'string') $('out-name').value = project.image;
  if (typeof project.capacity === 'string') { $('capacity').value = project.capacity; capacityChanged(); }
  state.inputs = [];
  state.order = project.inputs.map(String);
  $('project-note').textContent = `${file.name}: choose its ${state.order.length} inputs` +
    (project.base ? ` and the base ${project.base}` : '') + '; they are put in its order.';
  refreshBuild();
});
$('capacity').addEventListener('input', capacityChanged);
window.addEventListener('beforeunload', (ev) => { if (state.inputs.length) { ev.preventDefault(); ev.returnValue = ''; } });

refreshBuild();
startWorker().then(() => {
  document.body.dataset.ready = 'true';
  refreshBuild();
});
