// End-to-end tests of the page (web/) in the system's Chromium, headless,
// driven by puppeteer-core: files made here are chosen in the page, built,
// downloaded and compared byte for byte and line for line with what the
// command-line packer and lister make of the same files.
//
//   node page_test.mjs WEB_DIR DUDOZIVO DUDOZIVO_LIST WORK_DIR [--bench] [--screenshots DIR]
//
// --bench also times a 32 MiB image of 200 ROMs in the page and on the
// command line; --screenshots writes the page's pictures for docs/.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
const [webDir, packer, lister, workDir] = args.map((a) => path.resolve(a));
const bench = args.includes('--bench');
const shotsDir = args.includes('--screenshots') ? path.resolve(args[args.indexOf('--screenshots') + 1]) : null;
const chromium = process.env.DUDOZIVO_CHROMIUM || '/usr/bin/chromium';

fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });

// ---- test data ------------------------------------------------------------

let seed = 12345;
function bytes(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) { seed = (seed * 1103515245 + 12345) >>> 0; b[i] = seed >>> 16; }
  return b;
}
// An iNES image: the 16-byte header, then prg 16 KiB and chr 8 KiB units.
function ines(prg, chr, extra = 0) {
  const header = Buffer.alloc(16);
  header.write('NES\x1a', 0, 'latin1');
  header[4] = prg;
  header[5] = chr;
  return Buffer.concat([header, bytes(prg * 16384 + chr * 8192 + extra)]);
}
function put(dir, name, data) {
  const p = path.join(dir, name);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, data);
  return p;
}

// Runs a command-line tool in dir: its status and its lines on each stream.
function cli(exe, argv, dir) {
  const r = spawnSync(exe, argv, { cwd: dir, encoding: 'utf8' });
  const lines = (s) => (s === '' ? [] : s.replace(/\n$/, '').split('\n'));
  return { status: r.status, stdout: lines(r.stdout), stderr: lines(r.stderr) };
}

// ---- the page -------------------------------------------------------------

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  // The sandbox cannot start as root; anyone else keeps it.
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  userDataDir: fs.mkdtempSync(path.join(workDir, 'profile-')),
});
const downloads = path.join(workDir, 'downloads');
fs.mkdirSync(downloads);
const cdp = await browser.target().createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

const page = await browser.newPage();
await page.setViewport({ width: 1100, height: 900 });
const requests = [];
page.on('request', (r) => requests.push(r.url()));
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
page.on('error', (e) => { pageErrors.push(`the page crashed: ${e}`); console.log(`the page crashed: ${e}`); });
page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
// A reload with inputs chosen asks first; the tests say yes.
page.on('dialog', (d) => d.accept());
// The page's longest task on the main thread since window.longestTask was
// last set to 0.
await page.evaluateOnNewDocument(() => {
  window.longestTask = 0;
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.longestTask = Math.max(window.longestTask, e.duration); })
    .observe({ entryTypes: ['longtask'] });
});
const pageUrl = pathToFileURL(path.join(webDir, 'index.html')).href;
await page.goto(pageUrl);
await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });

// The lines of a console on the page: the argument vector it ran, then each
// line with its stream, then the status.
async function consoleOf(id) {
  return page.$eval(`#${id}`, (pre) => {
    const spans = [...pre.querySelectorAll('span')].map((x) => ({ cls: x.className, text: x.textContent.replace(/\n$/, '') }));
    const status = spans.find((s) => s.cls.includes('status'));
    return {
      argv: JSON.parse(pre.dataset.argv || '[""]').slice(1),
      status: status ? Number(/status (\d+)/.exec(status.text)[1]) : null,
      stdout: spans.filter((s) => s.cls === 'out').map((s) => s.text),
      stderr: spans.filter((s) => s.cls.split(' ')[0] === 'err').map((s) => s.text),
      page: spans.filter((s) => s.cls.includes('page')).map((s) => s.text),
    };
  });
}
async function expectSameRun(id, exe, dir) {
  const shown = await consoleOf(id);
  const expected = cli(exe, shown.argv, dir);
  if (shown.argv.includes('--json')) {
    // The lister's document is shown beside its console.
    const doc = await page.$eval('#list-json', (p) => p.textContent);
    assert.equal(doc, expected.stdout.join('\n'), `${id}: the page's document for ${shown.argv.join(' ')} differs`);
    expected.stdout = [];
  }
  assert.deepEqual({ status: shown.status, stdout: shown.stdout, stderr: shown.stderr }, expected,
    `${id}: the page's lines for ${shown.argv.join(' ')} differ from the command line's`);
  return shown;
}
// Clicks a control in the page itself: the layout may move under a pointer
// while the page's warnings and meter come in.
async function press(selector) {
  await page.$eval(selector, (b) => b.click());
}
async function build() {
  await page.waitForSelector('#build:not([disabled])');
  await page.$eval('#pack-console', (p) => { delete p.dataset.done; });
  await press('#build');
  await page.waitForSelector('#pack-console[data-done="true"]', { timeout: 240000 }).catch(async (e) => {
    const shown = await page.evaluate(() => [document.getElementById('progress').textContent, document.getElementById('pack-console').textContent]);
    throw new Error(`the build did not end (${e.message}): ${JSON.stringify(shown)}`);
  });
}
async function setCapacity(text) {
  await page.$eval('#list-console', (p) => { delete p.dataset.done; });
  await page.$eval('#capacity', (c, t) => { c.value = t; c.dispatchEvent(new Event('input')); }, text);
  await page.waitForSelector('#list-console[data-done="true"]', { timeout: 120000 }).catch(() => {});
}
async function setName(name) {
  await page.$eval('#out-name', (o, n) => { o.value = n; o.dispatchEvent(new Event('input')); }, name);
}
// Compares two large byte strings with a short report.
function sameBytes(got, want, what) {
  if (got.equals(want)) return;
  let i = 0;
  while (i < got.length && i < want.length && got[i] === want[i]) i++;
  assert.fail(`${what}: ${got.length} bytes, expected ${want.length}; first difference at ${i}`);
}
async function takeDownload(name) {
  const file = path.join(downloads, name);
  fs.rmSync(file, { force: true });
  await press('#download');
  for (let i = 0; i < 600 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), `the download ${name} did not arrive`);
  // Chromium writes a .crdownload first and renames it when it is whole.
  return fs.readFileSync(file);
}
async function takeDownloadOf(button, name) {
  const file = path.join(downloads, name);
  fs.rmSync(file, { force: true });
  await press(button);
  for (let i = 0; i < 600 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), `the download ${name} did not arrive`);
  return fs.readFileSync(file);
}
async function downloadState() {
  return page.evaluate(() => ({ disabled: document.getElementById('download').disabled, stale: !document.getElementById('stale').hidden }));
}

// Opens a file for inspection and waits for the lister's run on it.
async function inspect(file) {
  await page.$eval('#list-console', (p) => { delete p.dataset.done; });
  await (await page.$('#image-file')).uploadFile(file);
  await page.waitForSelector('#list-console[data-done="true"]', { timeout: 120000 });
}

const results = [];
async function test(name, body) {
  try {
    await body();
    results.push([name, null]);
    console.log(`ok   ${name}`);
    if (process.env.DEBUG) console.log(await page.$eval('#list-console', (p) => p.textContent));
  } catch (e) {
    results.push([name, e]);
    console.log(`FAIL ${name}\n${e.stack || e}`);
  }
}

// ---- the tests --------------------------------------------------------------

const src = path.join(workDir, 'files');
const cliDir = path.join(workDir, 'cli');
const base = bytes(1001);
const files = {
  'base.bin': base,
  'hello.nes': ines(2, 1),
  'music.nes': ines(1, 0),
  'notes.txt': Buffer.from('three keys.\nand a line without a fill of zero\n'),
  'extra.txt': Buffer.from('removed again'),
  'other/hello.nes': ines(1, 1, 5),
  // Larger than the packer's 2 MiB window: the page's files are read in
  // pieces, and most of it goes into the image as a slice of the file, with
  // entries written after it.
  'big.bin': bytes(3 * 1048576 + 5),
};
for (const [name, data] of Object.entries(files)) put(src, name, data);
// The command line gets the same files where the page puts them: in in/,
// a second hello.nes in a numbered folder.
for (const [name, to] of [['base.bin', 'base.bin'], ['hello.nes', 'hello.nes'], ['music.nes', 'music.nes'],
  ['notes.txt', 'notes.txt'], ['big.bin', 'big.bin'], ['other/hello.nes', '2/hello.nes']]) put(cliDir, 'in/' + to, files[name]);

async function builtAsTheCli() {
  await (await page.$('#base-file')).uploadFile(path.join(src, 'base.bin'));
  const inputs = await page.$('#input-files');
  await inputs.uploadFile(...['notes.txt', 'extra.txt', 'hello.nes', 'music.nes', 'big.bin'].map((n) => path.join(src, n)));
  await inputs.uploadFile(path.join(src, 'other/hello.nes'));
  // Remove extra.txt, then move notes.txt down twice by keyboard.
  await press('button[aria-label="Remove extra.txt (2)"]');
  await page.focus('button[aria-label="Move down notes.txt (1)"]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');  // the focus moved with notes.txt
  await press('#end-record');
  await setName('cart.bin');
  const expectedArgv = ['-c', '-b', 'in/base.bin', '-o', 'cart.bin', 'in/hello.nes', 'in/music.nes', 'in/notes.txt',
    'in/big.bin', 'in/2/hello.nes'];
  assert.equal(await page.$eval('#command', (c) => c.textContent), ['dudozivo', ...expectedArgv].join(' '));
  await build();
  const shown = await expectSameRun('pack-console', packer, cliDir);
  assert.deepEqual(shown.argv, expectedArgv);
  assert.equal(shown.status, 0);
  const image = await takeDownload('cart.bin');
  sameBytes(image, fs.readFileSync(path.join(cliDir, 'cart.bin')), 'the downloaded image');
  // The lister ran on the result as on the command line.
  await expectSameRun('list-console', lister, cliDir);
  // Each entry is drawn, and focusing one tells what the packer printed.
  assert.equal(await page.$$eval('#map g.entry', (g) => g.length), 5);
  const joins = shown.stdout.filter((l) => l.startsWith('<JOIN>'));
  const entries = await page.$$('#map g.entry');
  await page.mouse.move(0, 0);  // pointing tells too: away from the map
  let offset = base.length;
  for (const [i, g] of entries.entries()) {
    await g.evaluate((x) => x.focus());
    const details = await page.$eval('#details', (d) => d.textContent);
    const [, name, ext, p, c] = /^<JOIN> (.*?) +(\S+) +(P:\S+) (C:\S+)$/.exec(joins[i]);
    const size = [files['hello.nes'], files['music.nes'], files['notes.txt'], files['big.bin'], files['other/hello.nes']][i].length;
    assert.match(details, new RegExp(`offset ${offset}, size ${size} `));
    assert.ok(details.includes(`name ${name}, extension ${ext}, ${p} ${c}`), details);
    offset += 44 + size + (4 - size % 4) % 4;
  }
  assert.match(await page.$eval('#map-title', (t) => t.textContent), /5 entries, end record/);
  // The end record, the last part, lies inside the map, where the pointer reaches it.
  const [end, map] = await page.$eval('#map', (m) => [m.querySelector('g.end rect').getBoundingClientRect().right, m.getBoundingClientRect().right]);
  assert.ok(end <= map + 0.5, `the end record ends at ${end}, past the map's edge at ${map}`);
}
await test('build: the image and the console lines are the command-line packer\'s', builtAsTheCli);

// Each row changes something after a build, or not, and says what Download
// must then do: give the build's bytes, or nothing until the next Build.
await test('the download is the last build, and only while it is what the page shows', async () => {
  const built = fs.readFileSync(path.join(cliDir, 'cart.bin'));
  const rows = [
    ['open another image to inspect it', true, async () => inspect(path.join(src, 'notes.txt')), async () => {}],
    ['tick -c off', false, async () => press('#end-record'), async () => press('#end-record')],
    ['move an input', false, async () => press('button[aria-label="Move down hello.nes (1)"]'),
      async () => press('button[aria-label="Move up hello.nes (2)"]')],
    ['rename the image', false, async () => setName('cart2.bin'), async () => setName('cart.bin')],
    ['remove an input', false, async () => press('button[aria-label="Remove notes.txt (3)"]'), null],
  ];
  for (const [what, same, change, undo] of rows) {
    await change();
    const s = await downloadState();
    if (same) {
      assert.deepEqual(s, { disabled: false, stale: false }, what);
      sameBytes(await takeDownload('cart.bin'), built, `the download after: ${what}`);
    } else {
      assert.deepEqual(s, { disabled: true, stale: true }, `${what}: Download is not stale`);
    }
    if (undo) {
      await undo();
      assert.deepEqual(await downloadState(), { disabled: false, stale: false }, `${what}, undone`);
    }
  }
  // notes.txt is out now; a file changed on disk since it was chosen.
  await build();
  assert.deepEqual(await downloadState(), { disabled: false, stale: false });
  fs.writeFileSync(path.join(src, 'music.nes'), ines(1, 1));
  await build();
  const shown = await consoleOf('pack-console');
  assert.equal(shown.stdout.length, 0, 'the packer ran on a changed file');
  assert.match(shown.page.join('\n'), /^music\.nes: cannot be read \(NotReadableError\)/);
  assert.deepEqual(await downloadState(), { disabled: true, stale: false });
  assert.equal(await page.$$eval('#map g', (g) => g.length), 0, 'the old map stayed');
  fs.writeFileSync(path.join(src, 'music.nes'), files['music.nes']);
  // A file changed on disk after the build whose image holds a slice of it:
  // Download names the file and waits for the next Build.
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await (await page.$('#base-file')).uploadFile(path.join(src, 'base.bin'));
  await (await page.$('#input-files')).uploadFile(...['hello.nes', 'big.bin'].map((n) => path.join(src, n)));
  await setName('cart.bin');
  await build();
  assert.deepEqual(await downloadState(), { disabled: false, stale: false });
  fs.writeFileSync(path.join(src, 'big.bin'), bytes(files['big.bin'].length));
  await press('#download');
  await page.waitForFunction(() => document.getElementById('download').disabled);
  assert.deepEqual((await consoleOf('pack-console')).page,
    ['big.bin: cannot be read (NotReadableError): changed or gone since the build; build again']);
  assert.deepEqual(await downloadState(), { disabled: true, stale: false });
  fs.writeFileSync(path.join(src, 'big.bin'), files['big.bin']);
});

await test('hostile names: the page packs what the command line packs', async () => {
  const hostile = path.join(workDir, 'hostile');
  const names = ['-c-x.nes', '-o-x.nes', 'a.nes', 'ゲームのタイトルがとても長い.nes', 'empty.bin'];
  names.forEach((n, i) => { const data = n === 'empty.bin' ? Buffer.alloc(0) : ines(1, 0, i); put(hostile, n, data); put(hostile, 'cli/in/' + n, data); });
  put(hostile, 'dup/a.nes', files['music.nes']);
  put(hostile, 'cli/in/2/a.nes', files['music.nes']);
  put(hostile, 'cli/in/base.bin', base);
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await (await page.$('#base-file')).uploadFile(path.join(src, 'base.bin'));
  await (await page.$('#input-files')).uploadFile(...[...names.map((n) => path.join(hostile, n)), path.join(hostile, 'dup/a.nes')]);
  await setName('a.nes');
  // Before Build: the warnings in the list, and the image's size.
  await page.waitForFunction(() => document.getElementById('size-text').textContent !== '');
  const warned = await page.$$eval('#inputs li', (l) => l.map((x) => [...x.querySelectorAll('.warning')].map((w) => w.textContent.trim())));
  assert.deepEqual(warned, [[], [], [], [`⚠ packed as "ゲームのタイトルがと\ufffd.nes": the name is cut to fit its header`],
    ['⚠ empty: the packer leaves it out'], ['⚠ the same entry name as input 3: a lookup finds only that one']]);
  const foretold = Number(/take ([\d,]+) bytes/.exec(await page.$eval('#size-text', (t) => t.textContent))[1].replace(/,/g, ''));
  await build();
  const shown = await expectSameRun('pack-console', packer, path.join(hostile, 'cli'));
  assert.equal(shown.status, 0);
  const made = fs.readFileSync(path.join(hostile, 'cli', 'a.nes'));
  sameBytes(await takeDownload('a.nes'), made, 'the image');
  assert.equal(foretold, made.length, 'the size foretold');
  const doc = JSON.parse(await page.$eval('#list-json', (p) => p.textContent));
  assert.equal(doc.entries.length, 5, 'an input was read as an option');
  assert.equal(doc.end.end_record, false, '-c-x.nes added an end record');
  await expectSameRun('list-console', lister, path.join(hostile, 'cli'));
  // The cut name is shown as the packer's line shows it.
  const join = shown.stdout.filter((l) => l.startsWith('<JOIN>'))[3];
  await page.mouse.move(0, 0);
  await (await page.$$('#map g.entry'))[3].evaluate((x) => x.focus());
  const details = await page.$eval('#details', (d) => d.textContent);
  const [, name, ext] = /^<JOIN> (.*?) +(\S+) +P:/.exec(join);
  assert.ok(details.includes(`name ${name}, extension ${ext},`), `${details}\nvs ${join}`);
});

await test('one entry downloaded is what -x extracts; a saved list opens in its order', async () => {
  // The image of the test above is on the map.
  const cliHostile = path.join(workDir, 'hostile', 'cli');
  const argv = (await consoleOf('list-console')).argv.filter((a) => a !== '--json');
  const x = cli(lister, ['-x', 'out', ...argv], cliHostile);
  // (The second a.nes is refused there: a name taken. -o-x.nes is not.)
  assert.ok(fs.existsSync(path.join(cliHostile, 'out', '-o-x.nes')), x.stderr.join('\n'));
  await page.mouse.move(0, 0);
  await (await page.$$('#map g.entry'))[1].evaluate((g) => g.focus());
  sameBytes(await takeDownloadOf('#entry-download', '-o-x.nes'), fs.readFileSync(path.join(cliHostile, 'out', '-o-x.nes')), 'the entry');
  // The list saved, and opened again with its files chosen in another order.
  const order = await page.$$eval('#inputs li', (l) => l.map((x) => x.firstChild.textContent.trim()));
  const saved = await takeDownloadOf('#project-save', 'inputs.dudozivo.json');
  put(workDir, 'list/inputs.dudozivo.json', saved);
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await (await page.$('#project-file')).uploadFile(path.join(workDir, 'list/inputs.dudozivo.json'));
  await page.waitForFunction(() => document.getElementById('project-note').textContent !== '');
  const hostile = path.join(workDir, 'hostile');
  await (await page.$('#input-files')).uploadFile(...['empty.bin', 'dup/a.nes', 'a.nes', '-o-x.nes', 'ゲームのタイトルがとても長い.nes', '-c-x.nes']
    .map((n) => path.join(hostile, n)));
  assert.deepEqual(await page.$$eval('#inputs li', (l) => l.map((x) => x.firstChild.textContent.trim())), order);
  assert.equal(await page.$eval('#out-name', (o) => o.value), 'a.nes');
});

// ROMs whose bytes the packer reads for their checksums are written to the
// image, not copied by reference: beyond the size the page keeps in memory,
// they go out of memory as parts, and the lister reads them back from there.
async function largerThanMemory() {
  const dir = path.join(workDir, 'roms');
  const piece = bytes(1 << 20);
  const names = [];
  for (let i = 0; i < 12; i++) {
    const rom = ines(255, 255);
    for (let at = 16; at < rom.length; at += piece.length) piece.copy(rom, at, (i * 4099 + at) % piece.length);
    rom[17] = i;
    names.push(`rom${i}.nes`);
    put(dir, `in/rom${i}.nes`, rom);
  }
  put(dir, 'in/base.bin', bytes(777));
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await (await page.$('#base-file')).uploadFile(path.join(dir, 'in/base.bin'));
  await (await page.$('#input-files')).uploadFile(...names.map((n) => path.join(dir, 'in', n)));
  await press('#end-record');
  await setName('roms.bin');
  await build();
  const shown = await expectSameRun('pack-console', packer, dir);
  assert.equal(shown.status, 0);
  const made = fs.readFileSync(path.join(dir, 'roms.bin'));
  assert.ok(made.length > 64 << 20, `the image is only ${made.length} bytes`);
  // The image's parts and the bytes the worker held, first put together for
  // the lister run again (a capacity), then for the download.
  await setCapacity('64M');
  assert.deepEqual((await expectSameRun('list-console', lister, dir)).argv.slice(0, 3), ['--json', '--max-size', '64M']);
  sameBytes(await takeDownload('roms.bin'), made, 'the image');
  await setCapacity('');
  await expectSameRun('list-console', lister, dir);
  fs.rmSync(dir, { recursive: true });
}
await test('an image larger than the page keeps in memory: the packer\'s and the lister\'s', largerThanMemory);

await test('an input refused: the packer\'s own error line, the others packed', async () => {
  // An input of 2 GiB + 1 byte (a sparse file) is too large for an entry.
  const errDir = path.join(workDir, 'cli-error');
  for (const n of ['base.bin', 'hello.nes', 'music.nes']) put(errDir, 'in/' + n, files[n]);
  put(errDir, 'in/huge.bin', Buffer.alloc(0));
  fs.truncateSync(path.join(errDir, 'in/huge.bin'), 2 ** 31 + 1);
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await (await page.$('#base-file')).uploadFile(path.join(errDir, 'in/base.bin'));
  await (await page.$('#input-files')).uploadFile(...['hello.nes', 'huge.bin', 'music.nes'].map((n) => path.join(errDir, 'in', n)));
  await setName('cart.bin');
  await build();
  const shown = await expectSameRun('pack-console', packer, errDir);
  assert.match(shown.stderr.join('\n'), /^in\/huge\.bin: /);
  assert.equal(shown.stdout.filter((l) => l.startsWith('<JOIN>')).length, 2);
  sameBytes(await takeDownload('cart.bin'), fs.readFileSync(path.join(errDir, 'cart.bin')), 'the image without the refused input');
  fs.rmSync(errDir, { recursive: true });
});

// Reads that fail partway: the worker holds the lister back after its check
// that every file can be read, then each row makes the lister's reads fail
// (the file changes on disk; a reader answers a byte short; the reader of
// the first read is gone while it reads). The page shows the lister's own
// line and status, as the command line does for a failing disk, and the
// next inspection is the command line's again. Without reader workers
// (reads=sync) only the first row applies.
async function readFailsPartway() {
  const dir = path.join(workDir, 'changing');
  const [worker] = page.workers();
  const waiting = (await page.evaluate(() => document.body.dataset.reads)) === 'waiting';
  const rows = [
    ['the file changed on disk', (file) => fs.writeFileSync(file, bytes(3 * 1048576 + 7))],
    ['a reader answers a byte short', () => worker.evaluate(() => { self.dudozivoShortAnswers = true; })],
    ['the reader of the first read is gone', () => worker.evaluate(() => {
      const read = readers.read;
      readers.read = function (...a) {
        readers.read = read;
        const answer = read.apply(this, a);
        this.waiting.get(this.count - 1).worker.terminate();
        return answer;
      };
    })],
  ];
  for (const [what, fault] of waiting ? rows : rows.slice(0, 1)) {
    fs.rmSync(dir, { recursive: true, force: true });
    const file = put(dir, 'changing.bin', bytes(3 * 1048576));
    await worker.evaluate(() => {
      const ahead = readAhead;
      self.heldBack = new Promise((resolve) => { self.letGo = resolve; });
      self.checked = false;
      readAhead = async (blobs) => {
        const refused = await ahead(blobs);
        readAhead = ahead;
        self.checked = true;
        await self.heldBack;
        return refused;
      };
    });
    await page.$eval('#list-console', (p) => { delete p.dataset.done; });
    await (await page.$('#image-file')).uploadFile(file);
    for (const until = Date.now() + 120000; !(await worker.evaluate(() => self.checked));) {
      assert.ok(Date.now() < until, `${what}: the worker did not check the file`);
      await new Promise((r) => setTimeout(r, 20));
    }
    await fault(file);
    await worker.evaluate(() => self.letGo());
    await page.waitForSelector('#list-console[data-done="true"]', { timeout: 120000 })
      .catch((e) => assert.fail(`${what}: the lister's run did not end (${e.message})`));
    await worker.evaluate(() => { self.dudozivoShortAnswers = false; });
    const shown = await consoleOf('list-console');
    const doc = await page.$eval('#list-json', (p) => p.textContent);
    assert.deepEqual({ status: shown.status, stdout: shown.stdout, stderr: shown.stderr, page: shown.page, doc },
      { status: 1, stdout: [], stderr: ['changing.bin: I/O error'], page: [], doc: '' }, what);
    assert.equal(await page.$eval('#map-title', (t) => t.textContent), 'changing.bin: the lister could not read it.', what);
    // Larger than the files read ahead whole: read by waiting again.
    put(dir, 'random.bin', bytes(3 * 1048576 + 5));
    await inspect(path.join(dir, 'random.bin'));
    await expectSameRun('list-console', lister, dir);
  }
  fs.rmSync(dir, { recursive: true });
}
await test('reads that fail partway (a file changed, a short answer, a reader gone): the lister\'s own line and status', readFailsPartway);

await test('a damaged image: the lister\'s finding, marked on the map', async () => {
  const whole = fs.readFileSync(path.join(cliDir, 'cart.bin'));
  // Cut in the middle of music.nes's data.
  const musicAt = 1001 + 44 + files['hello.nes'].length + (4 - files['hello.nes'].length % 4) % 4;
  const damagedDir = path.join(workDir, 'damaged');
  put(damagedDir, 'damaged.bin', whole.subarray(0, musicAt + 44 + 100));
  await inspect(path.join(damagedDir, 'damaged.bin'));
  const shown = await expectSameRun('list-console', lister, damagedDir);
  assert.equal(shown.status, 1);
  const finding = shown.stderr.find((l) => l.startsWith(`damaged.bin: offset ${musicAt}: `));
  assert.ok(finding, `no finding at offset ${musicAt} in ${shown.stderr}`);
  // Every offset of an error line is marked as damage on the map, and no
  // other; notes (the base of 1001 bytes leaves the data unaligned) are
  // drawn as notes.
  const lines = shown.stderr.map((l) => /^damaged\.bin: offset (\d+): (note: )?/.exec(l)).filter(Boolean);
  const errors = [...new Set(lines.filter((m) => !m[2]).map((m) => Number(m[1])))].sort((a, b) => a - b);
  const notes = [...new Set(lines.filter((m) => m[2]).map((m) => Number(m[1])))].filter((o) => !errors.includes(o));
  assert.deepEqual(await page.$$eval('#map g.finding', (g) => g.map((x) => Number(x.dataset.offset))), errors);
  assert.deepEqual(await page.$$eval('#map g.note', (g) => g.map((x) => Number(x.dataset.offset))), notes);
  const listed = await page.$$eval('#findings li.error', (l) => l.map((x) => x.textContent));
  assert.ok(listed.includes(finding.slice('damaged.bin: '.length)), listed.join('\n'));
  // Bytes that hold no chain are not drawn as a base.
  put(damagedDir, 'random.bin', bytes(5000));
  await inspect(path.join(damagedDir, 'random.bin'));
  await expectSameRun('list-console', lister, damagedDir);
  assert.deepEqual(await page.$$eval('#map g.part', (g) => g.map((x) => x.getAttribute('class'))), ['part nochain']);
});

await test('a capacity: the lister\'s limit, its grammar and its errors', async () => {
  await inspect(path.join(cliDir, 'cart.bin'));
  const length = fs.statSync(path.join(cliDir, 'cart.bin')).size;
  // A limit 100 bytes short falls into the last entry, 2/hello.nes, which
  // ends 44 bytes (the end record) before the image does.
  await setCapacity(String(length - 100));
  await expectSameRun('list-console', lister, cliDir);
  const fit = await page.$eval('#fit', (f) => f.textContent);
  const lastAt = length - 44 - (44 + files['other/hello.nes'].length + (4 - files['other/hello.nes'].length % 4) % 4);
  assert.equal(fit, `over capacity by 100 bytes; the first to cross the limit: hello.nes at offset ${lastAt}`);
  assert.equal(await page.$eval('#fit', (f) => f.classList.contains('over')), true);
  const overflow = await page.$eval('#map rect.overflow', (r) => r.getBoundingClientRect().width);
  assert.ok(overflow > 0, 'the overflow is not drawn');
  await setCapacity('8M');
  assert.equal(await page.$eval('#fit', (f) => f.textContent), `${(8388608 - length).toLocaleString('en')} bytes free of 8,388,608`);
  assert.equal(await page.$('#map rect.overflow'), null);
  // What the lister refuses, the page refuses with the lister's words.
  for (const text of ['1.5M', '4Mbit', '-1', '99999999999G']) {
    await setCapacity(text);
    const want = cli(lister, ['--max-size', text, '--version'], cliDir);
    assert.equal(want.status, 2, text);
    assert.equal(await page.$eval('#capacity-error', (e) => e.textContent), want.stderr[0], text);
    assert.equal(await page.$eval('#fit', (f) => f.textContent), '', text);
  }
  await setCapacity('8M');
});

// Counts the colours of a PNG in the page itself: a canvas reads it back.
async function colours(png) {
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, img.width, img.height).data;
    const counts = new Map();
    for (let i = 0; i < px.length; i += 4) {
      const key = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    // Colours that cover at least 0.2% of the picture each.
    return [...counts.values()].filter((n) => n * 500 >= px.length / 4).length;
  }, png.toString('base64'));
}

await test('the map is drawn: a screenshot of it holds the parts\' colours', async () => {
  await setCapacity('4M');
  const map = await page.$('#map');
  const shot = Buffer.from(await map.screenshot({ type: 'png' }));
  fs.writeFileSync(path.join(workDir, 'map.png'), shot);
  // Background, base, header, two data colours, free space at the least.
  const n = await colours(shot);
  assert.ok(n >= 5, `the map's screenshot shows only ${n} colours`);
  // The blank map (no parts) would show one.
  await page.$eval('#map', (m) => { m.dataset.keep = m.innerHTML; m.innerHTML = ''; });
  assert.ok(await colours(Buffer.from(await map.screenshot({ type: 'png' }))) <= 2);
  await page.$eval('#map', (m) => { m.innerHTML = m.dataset.keep; });
});

if (shotsDir) {
  await test('screenshots for the documentation', async () => {
    fs.mkdirSync(shotsDir, { recursive: true });
    const section = async (id, file, height = 520) => {
      const box = await page.$eval(id, (h) => { const r = h.parentElement.getBoundingClientRect(); return { x: r.x, y: r.y + window.scrollY, width: r.width, height: r.height }; });
      await page.screenshot({ path: path.join(shotsDir, file), clip: { ...box, height: Math.min(box.height, height) } });
    };
    // The warnings in the list before Build.
    const hostile = path.join(workDir, 'hostile');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await (await page.$('#base-file')).uploadFile(path.join(src, 'base.bin'));
    await (await page.$('#input-files')).uploadFile(...['-c-x.nes', 'a.nes', 'ゲームのタイトルがとても長い.nes', 'empty.bin', 'dup/a.nes']
      .map((n) => path.join(hostile, n)));
    await setName('cart.bin');
    await setCapacity('64K');
    await page.waitForFunction(() => document.querySelectorAll('#inputs .warning').length >= 3);
    await section('#build-title', 'web-warnings.png');
    // A build, then a change: the build is stale and Download waits.
    await build();
    await press('#end-record');
    await page.waitForFunction(() => document.getElementById('size-text').textContent !== '');
    await section('#build-title', 'web-stale.png', 760);
    await press('#end-record');
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(shotsDir, 'web-page.png'), fullPage: true });
    await (await page.$$('#map g.entry'))[1].evaluate((g) => g.focus());
    await section('#inspect-title', 'web-map-capacity.png', 360);
  });
}

// The resident memory of the browser's processes, summed (shared pages
// counted in each: an upper bound).
function browserMemory() {
  const all = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const rss = Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
      all.set(Number(pid), { ppid, rss });
    } catch { /* gone meanwhile */ }
  }
  const root = browser.process().pid;
  let total = 0;
  for (const [pid, p] of all) {
    for (let q = pid, n = 0; q && n < 64; q = all.get(q)?.ppid, n++) if (q === root) { total += p.rss; break; }
  }
  return total;
}

// Builds the files of dir/in in the page and on the command line: the
// times, the page's peak memory, its longest main-thread task, and the
// download compared with the command line's image. With repeats, each is
// built that many times, and the medians are printed beside the first.
async function measuredBuild(dir, names, out, repeats = 1) {
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  await (await page.$('#base-file')).uploadFile(path.join(dir, 'in/base.bin'));
  await (await page.$('#input-files')).uploadFile(...names.map((n) => path.join(dir, 'in', n)));
  await setName(out);
  await press('#end-record');
  const before = browserMemory();
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 100);
  await page.evaluate(() => { window.longestTask = 0; });
  // The page's own time from the click to the frame that paints the
  // results; the time here besides (the harness's, in which the browser's
  // answers through its protocol take 20-50 ms more).
  const pages = [];
  const walls = [];
  const times = [];
  for (let i = 0; i < repeats; i++) {
    const t0 = performance.now();
    await build();
    await page.waitForSelector('#pack-console[data-painted]');
    walls.push(performance.now() - t0);
    pages.push(Number(await page.$eval('#pack-console', (p) => p.dataset.painted)));
    times.push(await page.$eval('#pack-console', (p) => p.dataset.times));
  }
  clearInterval(sampler);
  const longest = await page.evaluate(() => window.longestTask);
  const argv = (await consoleOf('pack-console')).argv;
  const listArgv = (await consoleOf('list-console')).argv;
  const clis = [];
  const packs = [];
  for (let i = 0; i < repeats; i++) {
    const t1 = performance.now();
    const r = cli(packer, argv, dir);
    const tList = performance.now();
    assert.equal(cli(lister, listArgv, dir).status, 0);
    clis.push(performance.now() - t1);
    packs.push(tList - t1);
    assert.equal(r.status, 0);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const tPage = median(pages);
  const tCli = median(clis);
  const tPack = median(packs);
  const image = path.join(downloads, out);
  fs.rmSync(image, { force: true });
  await press('#download');
  for (let i = 0; i < 2400 && !fs.existsSync(image); i++) await new Promise((res) => setTimeout(res, 50));
  const want = path.join(dir, out);
  assert.equal(fs.statSync(image).size, fs.statSync(want).size, 'the download\'s length');
  // Compared a piece at a time: an image of a gigabyte is not read whole.
  const [a, b] = [fs.openSync(image), fs.openSync(want)];
  const [x, y] = [Buffer.alloc(1 << 24), Buffer.alloc(1 << 24)];
  for (let at = 0, n; (n = fs.readSync(a, x, 0, x.length, at)) > 0; at += n) {
    fs.readSync(b, y, 0, n, at);
    if (!x.subarray(0, n).equals(y.subarray(0, n))) assert.fail(`the download differs from the packer's image in the piece at ${at}`);
  }
  fs.closeSync(a);
  fs.closeSync(b);
  fs.rmSync(image);
  const mib = (n) => (n / 1048576).toFixed(0);
  const all = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
  const of = repeats > 1 ? `, the median of ${repeats} builds (the first ${pages[0].toFixed(0)} ms; all ${all(pages)}; ` +
    `as timed here ${all(walls)}), ${(tPage / tCli).toFixed(1)} times the command line's` : ` (as timed here ${all(walls)})`;
  console.log(`     ${mib(fs.statSync(want).size)} MiB: page ${tPage.toFixed(0)} ms from the click to the painted map${of} (the packer's run ` +
    `${times[pages.indexOf(tPage)]} ms), command line ${tCli.toFixed(0)} ms (the packer ${tPack.toFixed(0)} ms, ` +
    `the lister's --json ${(tCli - tPack).toFixed(0)} ms); browser memory ` +
    `${mib(before)} MiB before, peak ${mib(peak)} MiB; longest main-thread task ${longest.toFixed(0)} ms`);
  fs.rmSync(want);
  return { longest, grown: peak - before };
}

if (bench) {
  await test('speed: a 32 MiB image of 200 ROMs', async () => {
    const dir = path.join(workDir, 'bench');
    const names = [];
    for (let i = 0; i < 200; i++) { const n = `rom${String(i).padStart(3, '0')}.nes`; put(dir, 'in/' + n, ines(8, 4)); names.push(n); }
    put(dir, 'in/base.bin', bytes(4096));
    await measuredBuild(dir, names, 'roms.bin', 7);
  });
}

// An image past 4 GiB and a build of a gigabyte: only where
// DUDOZIVO_WEB_LARGE is set (CI), as the command line's large-image tests
// are.
if (process.env.DUDOZIVO_WEB_LARGE) {
  await test('an image of more than 4 GiB inspected a piece at a time: the lister\'s document and lines, in bounded memory', async () => {
    // Sparse on disk: a base, five entries of about 1 GiB each, their
    // headers and first bytes written at their offsets, zeros between,
    // and an end record.
    const dir = path.join(workDir, 'huge-image');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'huge.img');
    const header = (magic, name, ext, size) => {
      const h = Buffer.alloc(44);
      h.writeUInt32LE(magic, 0);
      h.write(name, 4, 'latin1');
      h.write(ext, 36, 'latin1');
      h.writeUInt32LE(size, 40);
      return h;
    };
    const fd = fs.openSync(file, 'w');
    fs.writeSync(fd, bytes(4096), 0, 4096, 0);
    let at = 4096;
    for (const [i, size] of [2 ** 30 + 3, 2 ** 30 + 1000, 2 ** 30 - 5, 2 ** 30 + 77, 123].entries()) {
      fs.writeSync(fd, header(0x04174170, `part${i}`, 'bin', size), 0, 44, at);
      fs.writeSync(fd, bytes(16), 0, 16, at + 44);
      at += 44 + size + (4 - size % 4) % 4;
    }
    fs.writeSync(fd, header(0x41700417, '', '', 0), 0, 44, at);
    fs.closeSync(fd);
    assert.ok(fs.statSync(file).size > 2 ** 32);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    const before = browserMemory();
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 100);
    const t0 = performance.now();
    await inspect(file);
    const tPage = performance.now() - t0;
    clearInterval(sampler);
    const shown = await expectSameRun('list-console', lister, dir);
    assert.equal(shown.status, 0);
    const mib = (n) => (n / 1048576).toFixed(0);
    console.log(`     an image of ${fs.statSync(file).size} bytes inspected in ${(tPage / 1000).toFixed(1)} s: ` +
      `browser memory ${mib(before)} MiB before, peak ${mib(peak)} MiB (+${mib(peak - before)} MiB, aim: at most 256 MiB)`);
    // Loose: the image read whole would take more than 4 GiB.
    assert.ok(peak - before < 2 ** 30, `the browser grew by ${mib(peak - before)} MiB`);
    fs.rmSync(dir, { recursive: true });
  });

  await test('a 1 GiB input: built off the main thread, the download the packer\'s image', async () => {
    const dir = path.join(workDir, 'large');
    put(dir, 'in/base.bin', bytes(4096));
    const piece = bytes(1 << 20);
    const fd = fs.openSync(path.join(dir, 'in/huge.bin'), 'w');
    for (let i = 0; i < 1024; i++) { piece[0] = i & 255; piece[1] = i >> 8; fs.writeSync(fd, piece); }
    fs.closeSync(fd);
    const { longest, grown } = await measuredBuild(dir, ['huge.bin'], 'huge-image.bin');
    // The page aims at no more than the image's size and 256 MiB (the
    // figure is printed above); a page that holds the gigabyte twice, in its
    // memory and in a Blob, fails this bound, which no machine's load moves.
    assert.ok(grown <= 2 * 2 ** 30, `the browser grew by ${(grown / 2 ** 20).toFixed(0)} MiB`);
    // The page aims at no main-thread task over 100 ms (the figure is
    // printed above); the bound held here is one that no loaded or slow
    // machine reaches, while a build on the main thread (seconds for a
    // gigabyte) still fails it.
    assert.ok(longest <= 1500, `a main-thread task took ${longest.toFixed(0)} ms`);
    // A build of it cancelled while it runs: no image, and the next build whole.
    await press('#build');
    await page.waitForFunction(() => !document.getElementById('cancel').hidden);
    await press('#cancel');
    await page.waitForSelector('#pack-console[data-done="true"]');
    assert.deepEqual((await consoleOf('pack-console')).page, ['Cancelled: no image.']);
    assert.deepEqual(await downloadState(), { disabled: true, stale: false });
    fs.rmSync(dir, { recursive: true });
  });
}

// The lister reads by waiting for the browser's reads where it has JSPI,
// else with FileReaderSync: the same builds the other way.
console.log(`     the lister's reads: ${await page.evaluate(() => document.body.dataset.reads)}`);
await test('the same without waiting reads: a build as the command line\'s, an image larger than memory', async () => {
  await page.goto(pageUrl + '?reads=sync');
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.evaluate(() => document.body.dataset.reads), 'sync');
  await builtAsTheCli();
  await largerThanMemory();
  await readFailsPartway();
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="true"]');
});

await test('nothing is fetched from the network, and the page reports no error', async () => {
  const foreign = requests.filter((u) => !(u.startsWith(pathToFileURL(webDir).href + '/') || u.startsWith('data:') || u.startsWith('blob:')));
  assert.deepEqual(foreign, []);
  assert.deepEqual(pageErrors, []);
});

await browser.close();
const failed = results.filter(([, e]) => e);
console.log(`${results.length - failed.length} of ${results.length} passed`);
process.exit(failed.length ? 1 : 0);
