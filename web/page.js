// The page: it writes the chosen files into the module's in-memory file
// system, runs the packer's and the lister's own runs on them with an
// argument vector, shows their console lines as they print them, and draws
// the image from the lister's listing.
'use strict';

const $ = (id) => document.getElementById(id);
const HEADER = 44;  // an entry header and the end record are 44 bytes each
const SVG = 'http://www.w3.org/2000/svg';

const state = {
  base: null,       // a File
  inputs: [],       // Files, in packing order
  image: null,      // {name, bytes, baseLength|null}
  listing: null,    // what the lister said about it
  sink: null,       // the console lines of the run in progress
  help: '',         // the lister's --help, to learn which options it has
};

let module = null;

// ---- running the tools ------------------------------------------------------

// Runs one of the tools in the folder `dir` with argv (the program name
// first); returns {status, lines: [{stream, text}]}.
function runTool(entry, dir, argv) {
  const lines = [];
  state.sink = lines;
  const FS = module.FS;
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
    state.sink = null;
    FS.chdir('/');
  }
  return { status, lines };
}

// An empty folder for one run: what an earlier run left there is removed.
function freshDir(path) {
  const FS = module.FS;
  const remove = (p) => {
    for (const name of FS.readdir(p)) {
      if (name === '.' || name === '..') continue;
      const q = p + '/' + name;
      if (FS.isDir(FS.stat(q).mode)) { remove(q); FS.rmdir(q); } else FS.unlink(q);
    }
  };
  if (FS.analyzePath(path).exists) remove(path); else FS.mkdir(path);
  return path;
}

function showConsole(pre, program, argv, result) {
  pre.textContent = '';
  const add = (text, cls) => {
    const span = document.createElement('span');
    if (cls) span.className = cls;
    span.textContent = text + '\n';
    pre.append(span);
  };
  add('$ ' + argv.map(shellWord).join(' '), 'cmd muted');
  for (const line of result.lines) add(line.text, line.stream === 'stderr' ? 'err' : 'out');
  add(`(${program} ended with status ${result.status})`, 'status muted');
}

// ---- the build ------------------------------------------------------------

function shellWord(s) { return /^[\w.\/+,:@%=-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'"; }

// Where each chosen file lies in the build folder: under its own name, or,
// when another file of the same name is chosen too, in a numbered folder.
function placeFiles() {
  const taken = new Map();  // name -> the File that has it
  const paths = new Map();  // File -> its path
  for (const file of [state.base, ...state.inputs]) {
    if (!file || paths.has(file)) continue;
    let path = file.name;
    for (let i = 2; taken.has(path); i++) path = `${i}/${file.name}`;
    taken.set(path, file);
    paths.set(file, path);
  }
  return paths;
}

function packArguments(paths) {
  const argv = ['dudozivo'];
  if ($('end-record').checked) argv.push('-c');
  if (state.base) argv.push('-b', paths.get(state.base));
  argv.push('-o', $('out-name').value);
  for (const f of state.inputs) argv.push(paths.get(f));
  return argv;
}

function refreshBuild() {
  $('base-chosen').textContent = state.base
    ? `Base: ${state.base.name} (${state.base.size.toLocaleString('en')} bytes)`
    : 'No base chosen: the packer looks for ./bin/base.bin.';
  const list = $('inputs');
  list.textContent = '';
  state.inputs.forEach((file, i) => {
    const li = document.createElement('li');
    li.append(file.name + ' ');
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = `${file.size.toLocaleString('en')} bytes `;
    li.append(size);
    const button = (text, label, action, disabled) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.setAttribute('aria-label', `${label} ${file.name} (${i + 1})`);
      b.disabled = disabled;
      b.addEventListener('click', () => { action(); refreshBuild(); focusInput(b.dataset.focus); });
      b.dataset.focus = `${label}:${i}`;
      li.append(b, ' ');
      return b;
    };
    button('↑', 'Move up', () => swap(i, i - 1), i === 0).dataset.focus = `Move up:${i - 1}`;
    button('↓', 'Move down', () => swap(i, i + 1), i === state.inputs.length - 1).dataset.focus = `Move down:${i + 1}`;
    button('Remove', 'Remove', () => state.inputs.splice(i, 1), false).dataset.focus = `Remove:${i}`;
    list.append(li);
  });
  const paths = placeFiles();
  $('command').textContent = packArguments(paths).map(shellWord).join(' ');
  $('build').disabled = module === null;
}

function swap(i, j) { [state.inputs[i], state.inputs[j]] = [state.inputs[j], state.inputs[i]]; }

// Keeps the keyboard focus on the button that moved with its input.
function focusInput(key) {
  const [label, index] = key.split(':');
  const li = $('inputs').children[Math.min(+index, $('inputs').children.length - 1)];
  if (!li) return;
  const b = [...li.querySelectorAll('button')].find((x) => x.getAttribute('aria-label').startsWith(label) && !x.disabled)
    || li.querySelector('button:not([disabled])');
  if (b) b.focus();
}

async function build() {
  $('build').disabled = true;
  try {
    const dir = freshDir('/build');
    const paths = placeFiles();
    for (const [file, path] of paths) {
      if (path.includes('/')) module.FS.mkdirTree(dir + '/' + path.slice(0, path.lastIndexOf('/')));
      module.FS.writeFile(dir + '/' + path, new Uint8Array(await file.arrayBuffer()));
    }
    const argv = packArguments(paths);
    const t0 = performance.now();
    const result = runTool('_dudozivo_web_pack', dir, argv);
    $('pack-console').dataset.ms = (performance.now() - t0).toFixed(0);  // the packer's run alone
    showConsole($('pack-console'), 'dudozivo', argv, result);
    const out = dir + '/' + $('out-name').value;
    const made = module.FS.analyzePath(out);
    const bytes = made.exists && !made.object.isFolder ? module.FS.readFile(out) : null;
    const madeImage = result.status === 0 && bytes;
    $('download').disabled = !madeImage;
    if (madeImage) {
      inspect({ name: $('out-name').value, bytes, basePath: state.base ? paths.get(state.base) : null, dir });
    } else {
      clearImage(`No image: the packer ended with status ${result.status}.`);
    }
  } finally {
    $('build').disabled = false;
  }
}

function download() {
  const image = state.image;
  if (!image) return;
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([image.bytes], { type: 'application/octet-stream' }));
  a.download = $('out-name').value || image.name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// ---- the listing ------------------------------------------------------------

// Sizes as --max-size takes them: bytes, or K, M or G as powers of 1024.
function parseCapacity(text) {
  const m = /^\s*(\d+)\s*([kmg]?)i?b?\s*$/i.exec(text);
  if (!m) return null;
  return Number(m[1]) * 1024 ** ' kmg'.indexOf((m[2] || ' ').toLowerCase());
}

// What the lister printed, as the picture needs it: the start, the entries,
// the end record, the bytes that follow, and every line that names an
// offset ("IMAGE: offset N: text"), which marks a finding there.
function parseListing(result, imagePath) {
  const listing = { start: null, entries: [], endRecord: false, trailing: 0, total: false, findings: [], other: [] };
  const prefix = imagePath + ': ';
  for (const { stream, text } of result.lines) {
    let m;
    if (stream === 'stdout' && (m = /^<START> (\d+) (found|given)$/.exec(text))) {
      listing.start = Number(m[1]);
    } else if (stream === 'stdout' && (m = /^<ENTRY> +(\d+) +(\d+) (.*) P:([0-9A-F]{8}) C:([0-9A-F]{8})$/.exec(text))) {
      // The name is padded to 32 columns and the extension (at most three
      // bytes) to 4, so the extension is in the last four columns.
      const fields = m[3];
      listing.entries.push({ offset: Number(m[1]), size: Number(m[2]), name: fields.slice(0, -4).trimEnd(),
        ext: fields.slice(-4).trim(), p: m[4], c: m[5], findings: [] });
    } else if (stream === 'stdout' && (m = /^<TOTAL> \d+ entr(?:y|ies), (end record present|no end record), (\d+) bytes? follows?$/.exec(text))) {
      listing.total = true;
      listing.endRecord = m[1] === 'end record present';
      listing.trailing = Number(m[2]);
    } else if (stream === 'stderr' && text.startsWith(prefix) && (m = /^offset (\d+): (.*)$/.exec(text.slice(prefix.length)))) {
      listing.findings.push({ offset: Number(m[1]), text: m[2] });
    } else if (stream === 'stderr') {
      listing.other.push(text);
    }
  }
  for (const f of listing.findings) {
    const e = listing.entries.find((x) => f.offset >= x.offset && f.offset < x.offset + HEADER + x.size + fill(x.size));
    if (e) { e.findings.push(f.text); f.entry = e; }
  }
  return listing;
}

function fill(size) { return (4 - size % 4) % 4; }

function listArguments(image) {
  const argv = ['dudozivo-list'];
  const capacity = parseCapacity($('capacity').value);
  if (state.help.includes('--check')) argv.push('--check');
  if (capacity !== null && state.help.includes('--max-size')) argv.push('--max-size', String(capacity));
  if (image.basePath) argv.push('-b', image.basePath);
  argv.push(image.name);
  return argv;
}

function inspect(image) {
  state.image = image;
  if (!image.dir) {
    image.dir = freshDir('/inspect');
    module.FS.writeFile(image.dir + '/' + image.name, image.bytes);
  }
  const argv = listArguments(image);
  const result = runTool('_dudozivo_web_list', image.dir, argv);
  showConsole($('list-console'), 'dudozivo-list', argv, result);
  state.listing = parseListing(result, image.name);
  draw();
}

function clearImage(title) {
  state.image = null;
  state.listing = null;
  $('map').textContent = '';
  $('map-title').textContent = title;
  $('fit').textContent = '';
  $('findings').textContent = '';
  $('list-console').textContent = '';
}

// ---- the picture ------------------------------------------------------------

// The image as stretches of bytes in order, each with what it is.
function stretches(listing, length) {
  const parts = [];
  const start = listing.start ?? (listing.entries[0]?.offset ?? length);
  if (start > 0) parts.push({ kind: 'base', from: 0, to: Math.min(start, length), label: 'base' });
  let at = start;
  listing.entries.forEach((e, i) => {
    const dataEnd = e.offset + HEADER + e.size;
    parts.push({ kind: 'entry', entry: e, index: i, from: e.offset, to: dataEnd + fill(e.size),
      pieces: [['head', e.offset, e.offset + HEADER], [i % 2 ? 'data2' : 'data1', e.offset + HEADER, dataEnd],
        ['fill', dataEnd, dataEnd + fill(e.size)]] });
    at = dataEnd + fill(e.size);
  });
  if (listing.endRecord) {
    parts.push({ kind: 'end', from: at, to: at + HEADER, label: 'end record' });
    at += HEADER;
  }
  if (at < length) {
    // After the end record, or after the last whole entry of an image that
    // the walk could not finish: damage, when the lister named an offset.
    const damage = listing.findings.filter((f) => !f.entry && f.offset >= at);
    parts.push({ kind: damage.length || !listing.total ? 'damaged' : 'after', from: at, to: length,
      label: damage.length || !listing.total ? 'not a whole entry' : 'bytes after the end record',
      findings: damage.map((f) => f.text) });
  }
  return parts;
}

function fitText(length, capacity, parts) {
  if (capacity === null) return '';
  if (length <= capacity) return `${(capacity - length).toLocaleString('en')} bytes free of ${capacity.toLocaleString('en')}`;
  const first = parts.find((p) => p.to > capacity);
  const what = first.kind === 'entry' ? `${first.entry.name}${first.entry.ext ? '.' + first.entry.ext : ''} at offset ${first.from}`
    : `${first.label} at offset ${first.from}`;
  return `over capacity by ${(length - capacity).toLocaleString('en')} bytes; the first to cross the limit: ${what}`;
}

function describe(part) {
  if (part.kind !== 'entry') {
    return [`${part.label}: offset ${part.from}, ${part.to - part.from} bytes`, ...(part.findings || [])].join('\n');
  }
  const e = part.entry;
  return [`entry ${part.index + 1}: ${e.name}${e.ext ? '.' + e.ext : ''}`,
    `offset ${e.offset}, size ${e.size} (header 44, data ${e.size}, fill ${fill(e.size)})`,
    `name ${e.name}, extension ${e.ext || '(none)'}, P:${e.p} C:${e.c}`, ...e.findings].join('\n');
}

function draw() {
  const svg = $('map');
  svg.textContent = '';
  const image = state.image;
  const listing = state.listing;
  const length = image.bytes.length;
  const capacity = parseCapacity($('capacity').value);
  const total = Math.max(length, capacity ?? 0, 1);
  const x = (offset) => (offset / total) * 1000;
  const parts = stretches(listing, length);
  // Headers and the end record (44 bytes each) are drawn at least 1.5 of
  // the map's 1000 units wide, so that every entry's start stays visible.
  const rect = (parent, cls, from, to, y = 10, h = 50) => {
    const r = document.createElementNS(SVG, 'rect');
    r.setAttribute('x', x(from));
    r.setAttribute('width', Math.max(x(to) - x(from), cls === 'head' || cls === 'end' ? 1.5 : 0));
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
    g.setAttribute('class', 'part ' + part.kind + ((part.entry?.findings.length || part.findings?.length) ? ' finding' : ''));
    g.setAttribute('tabindex', '0');
    g.setAttribute('role', 'img');
    g.setAttribute('aria-label', describe(part).replace(/\n/g, '; '));
    g.dataset.offset = part.from;
    if (part.pieces) for (const [cls, from, to] of part.pieces) rect(g, cls, from, to);
    else rect(g, part.kind === 'damaged' ? 'damaged' : part.kind, part.from, part.to);
    if (g.classList.contains('finding')) rect(g, 'damaged', part.from, part.to, 0, 7);
    const show = () => { $('details').textContent = describe(part); };
    g.addEventListener('mouseenter', show);
    g.addEventListener('focus', show);
    g.addEventListener('keydown', (ev) => {
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[ev.key];
      if (step) { groups[Math.max(0, Math.min(groups.length - 1, groups.indexOf(g) + step))].focus(); ev.preventDefault(); }
    });
    svg.append(g);
    groups.push(g);
  }
  if (capacity !== null && capacity < length) {
    rect(svg, 'over', capacity, length, 62, 8).setAttribute('class', 'overflow');
  }
  if (capacity !== null) {
    const line = rect(svg, 'fg', capacity, capacity, 0, 70);
    line.setAttribute('width', 2);
    line.setAttribute('x', Math.min(x(capacity), 998));
  }
  const fit = fitText(length, capacity, parts);
  $('fit').textContent = fit;
  $('fit').classList.toggle('over', capacity !== null && length > capacity);
  $('map-title').textContent = `${image.name}: ${length.toLocaleString('en')} bytes, ${listing.entries.length} ` +
    `entr${listing.entries.length === 1 ? 'y' : 'ies'}${listing.endRecord ? ', end record' : ''}` +
    (listing.trailing ? `, ${listing.trailing} bytes after it` : '');
  const findings = $('findings');
  findings.textContent = '';
  for (const text of [...listing.findings.map((f) => `offset ${f.offset}: ${f.text}`), ...listing.other]) {
    const li = document.createElement('li');
    li.textContent = text;
    findings.append(li);
  }
}

// ---- choosing files -----------------------------------------------------------

function dropZone(zone, take) {
  zone.addEventListener('dragover', (ev) => { ev.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (ev) => {
    ev.preventDefault();
    zone.classList.remove('over');
    take([...ev.dataTransfer.files]);
  });
}

function takeBase(files) { if (files.length) { state.base = files[0]; refreshBuild(); } }
function takeInputs(files) { state.inputs.push(...files); refreshBuild(); }
async function takeImage(files) {
  if (!files.length || !module) return;
  inspect({ name: files[0].name, bytes: new Uint8Array(await files[0].arrayBuffer()), basePath: null, dir: null });
}

dropZone($('base-drop'), takeBase);
dropZone($('inputs-drop'), takeInputs);
dropZone($('image-drop'), takeImage);
// A file dropped anywhere else is not opened by the browser in place of the page.
window.addEventListener('dragover', (ev) => ev.preventDefault());
window.addEventListener('drop', (ev) => ev.preventDefault());
$('base-file').addEventListener('change', (ev) => { takeBase([...ev.target.files]); ev.target.value = ''; });
$('input-files').addEventListener('change', (ev) => { takeInputs([...ev.target.files]); ev.target.value = ''; });
$('image-file').addEventListener('change', (ev) => { takeImage([...ev.target.files]); ev.target.value = ''; });
$('end-record').addEventListener('change', refreshBuild);
$('out-name').addEventListener('input', refreshBuild);
$('build').addEventListener('click', build);
$('download').addEventListener('click', download);
$('capacity').addEventListener('input', () => {
  if (!state.image) return;
  if (state.help.includes('--max-size')) inspect(state.image); else draw();
});

refreshBuild();
createDudozivo({
  print: (text) => state.sink?.push({ stream: 'stdout', text }),
  printErr: (text) => state.sink?.push({ stream: 'stderr', text }),
}).then((m) => {
  module = m;
  module.FS.mkdir('/help');
  state.help = runTool('_dudozivo_web_list', '/help', ['dudozivo-list', '--help']).lines.map((l) => l.text).join('\n');
  document.body.dataset.ready = 'true';
  refreshBuild();
});
