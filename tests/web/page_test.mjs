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
page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
const pageUrl = pathToFileURL(path.join(webDir, 'index.html')).href;
await page.goto(pageUrl);
await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });

// The lines of a console on the page: the command, then each line with its
// stream, then the status.
async function consoleOf(id) {
  const spans = await page.$$eval(`#${id} span`, (s) => s.map((x) => ({ cls: x.className, text: x.textContent.replace(/\n$/, '') })));
  const command = spans.find((s) => s.cls.includes('cmd')).text.replace(/^\$ /, '');
  const status = Number(/status (\d+)\)$/.exec(spans.find((s) => s.cls.includes('status')).text)[1]);
  return {
    argv: command.split(' ').slice(1),
    status,
    stdout: spans.filter((s) => s.cls === 'out').map((s) => s.text),
    stderr: spans.filter((s) => s.cls === 'err').map((s) => s.text),
  };
}
async function expectSameRun(id, exe, dir) {
  const shown = await consoleOf(id);
  const expected = cli(exe, shown.argv, dir);
  assert.deepEqual({ status: shown.status, stdout: shown.stdout, stderr: shown.stderr }, expected,
    `${id}: the page's lines for ${shown.argv.join(' ')} differ from the command line's`);
  return shown;
}
async function build() {
  await page.$eval('#pack-console', (p) => { p.textContent = ''; });
  await page.click('#build');
  await page.waitForSelector('#pack-console span.status', { timeout: 120000 });
}
async function setCapacity(text) {
  await page.$eval('#capacity', (c, t) => { c.value = t; c.dispatchEvent(new Event('input')); }, text);
}
async function takeDownload(name) {
  const file = path.join(downloads, name);
  fs.rmSync(file, { force: true });
  await page.click('#download');
  for (let i = 0; i < 200 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), `the download ${name} did not arrive`);
  return fs.readFileSync(file);
}

// Waits for the lister's run on an image opened in the page (no -b; the
// options the page adds, such as --check, stand before the name).
async function waitForListing(name) {
  await page.waitForFunction((n) => {
    const words = document.querySelector('#list-console .cmd')?.textContent.trim().split(' ') ?? [];
    return words.at(-1) === n && !words.includes('-b');
  }, {}, name);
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
};
for (const [name, data] of Object.entries(files)) put(src, name, data);
// The command line gets the same files where the page puts them: a second
// hello.nes in a numbered folder.
for (const [name, to] of [['base.bin', 'base.bin'], ['hello.nes', 'hello.nes'], ['music.nes', 'music.nes'],
  ['notes.txt', 'notes.txt'], ['other/hello.nes', '2/hello.nes']]) put(cliDir, to, files[name]);

await test('build: the image and the console lines are the command-line packer\'s', async () => {
  await (await page.$('#base-file')).uploadFile(path.join(src, 'base.bin'));
  const inputs = await page.$('#input-files');
  await inputs.uploadFile(...['notes.txt', 'extra.txt', 'hello.nes', 'music.nes'].map((n) => path.join(src, n)));
  await inputs.uploadFile(path.join(src, 'other/hello.nes'));
  // Remove extra.txt, then move notes.txt down twice by keyboard.
  await page.click('button[aria-label="Remove extra.txt (2)"]');
  await page.focus('button[aria-label="Move down notes.txt (1)"]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');  // the focus moved with notes.txt
  await page.click('#end-record');
  await page.$eval('#out-name', (o) => { o.value = 'cart.bin'; o.dispatchEvent(new Event('input')); });
  const expectedArgv = ['-c', '-b', 'base.bin', '-o', 'cart.bin', 'hello.nes', 'music.nes', 'notes.txt', '2/hello.nes'];
  assert.equal(await page.$eval('#command', (c) => c.textContent), ['dudozivo', ...expectedArgv].join(' '));
  await build();
  const shown = await expectSameRun('pack-console', packer, cliDir);
  assert.deepEqual(shown.argv, expectedArgv);
  assert.equal(shown.status, 0);
  const image = await takeDownload('cart.bin');
  assert.ok(image.equals(fs.readFileSync(path.join(cliDir, 'cart.bin'))), 'the downloaded image differs from the packer\'s');
  // The lister ran on the result as on the command line.
  await expectSameRun('list-console', lister, cliDir);
  // Each entry is drawn, and focusing one tells what the packer printed.
  assert.equal(await page.$$eval('#map g.entry', (g) => g.length), 4);
  const joins = shown.stdout.filter((l) => l.startsWith('<JOIN>'));
  const entries = await page.$$('#map g.entry');
  let offset = base.length;
  for (const [i, g] of entries.entries()) {
    await g.evaluate((x) => x.focus());
    const details = await page.$eval('#details', (d) => d.textContent);
    const [, name, ext, p, c] = /^<JOIN> (.*?) +(\S+) +(P:\S+) (C:\S+)$/.exec(joins[i]);
    const size = [files['hello.nes'], files['music.nes'], files['notes.txt'], files['other/hello.nes']][i].length;
    assert.match(details, new RegExp(`offset ${offset}, size ${size} `));
    assert.ok(details.includes(`name ${name}, extension ${ext}, ${p} ${c}`), details);
    offset += 44 + size + (4 - size % 4) % 4;
  }
  assert.match(await page.$eval('#map-title', (t) => t.textContent), /4 entries, end record/);
});

await test('an input refused: the packer\'s own error line', async () => {
  // An output named like the base is one file with it.
  await page.$eval('#out-name', (o) => { o.value = 'base.bin'; o.dispatchEvent(new Event('input')); });
  await build();
  const errDir = path.join(workDir, 'cli-error');
  fs.cpSync(cliDir, errDir, { recursive: true });
  const shown = await expectSameRun('pack-console', packer, errDir);
  assert.equal(shown.status, 1);
  assert.ok(shown.stderr.length > 0, 'the packer printed no error line');
  assert.equal(await page.$eval('#download', (d) => d.disabled), true);
  await page.$eval('#out-name', (o) => { o.value = 'cart.bin'; o.dispatchEvent(new Event('input')); });
});

await test('a damaged image: the lister\'s finding, marked on the map', async () => {
  const whole = fs.readFileSync(path.join(cliDir, 'cart.bin'));
  // Cut in the middle of music.nes's data.
  const musicAt = 1001 + 44 + files['hello.nes'].length + (4 - files['hello.nes'].length % 4) % 4;
  const damagedDir = path.join(workDir, 'damaged');
  put(damagedDir, 'damaged.bin', whole.subarray(0, musicAt + 44 + 100));
  await (await page.$('#image-file')).uploadFile(path.join(damagedDir, 'damaged.bin'));
  await waitForListing('damaged.bin');
  const shown = await expectSameRun('list-console', lister, damagedDir);
  assert.equal(shown.status, 1);
  const finding = shown.stderr.find((l) => l.startsWith(`damaged.bin: offset ${musicAt}: `));
  assert.ok(finding, `no finding at offset ${musicAt} in ${shown.stderr}`);
  // Every offset that the lister names is marked on the map, and no other:
  // the cut entry, and whatever else its checks find (the base of 1001
  // bytes leaves the data unaligned).
  const named = [...new Set(shown.stderr.map((l) => /^damaged\.bin: offset (\d+): /.exec(l)).filter(Boolean).map((m) => Number(m[1])))];
  assert.deepEqual(await page.$$eval('#map g.finding', (g) => g.map((x) => Number(x.dataset.offset))), named.sort((a, b) => a - b));
  const listed = await page.$$eval('#findings li', (l) => l.map((x) => x.textContent));
  assert.ok(listed.includes(finding.slice('damaged.bin: '.length)), listed.join('\n'));
});

await test('a capacity exceeded: the overflow shown', async () => {
  await (await page.$('#image-file')).uploadFile(path.join(cliDir, 'cart.bin'));
  await waitForListing('cart.bin');
  const length = fs.statSync(path.join(cliDir, 'cart.bin')).size;
  // A limit 100 bytes short falls into the last entry, 2/hello.nes, which
  // ends 44 bytes (the end record) before the image does.
  await setCapacity(String(length - 100));
  const fit = await page.$eval('#fit', (f) => f.textContent);
  const lastAt = length - 44 - (44 + files['other/hello.nes'].length + (4 - files['other/hello.nes'].length % 4) % 4);
  assert.equal(fit, `over capacity by 100 bytes; the first to cross the limit: hello.nes at offset ${lastAt}`);
  assert.equal(await page.$eval('#fit', (f) => f.classList.contains('over')), true);
  const overflow = await page.$eval('#map rect.overflow', (r) => r.getBoundingClientRect().width);
  assert.ok(overflow > 0, 'the overflow is not drawn');
  await setCapacity('128K');
  assert.equal(await page.$eval('#fit', (f) => f.textContent), `${(131072 - length).toLocaleString('en')} bytes free of 131,072`);
  assert.equal(await page.$('#map rect.overflow'), null);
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
  await setCapacity('128K');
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
    await build();
    await setCapacity('');
    await page.screenshot({ path: path.join(shotsDir, 'web-page.png'), fullPage: true });
    await setCapacity('128K');
    await (await page.$$('#map g.entry'))[1].evaluate((g) => g.focus());
    const section = await page.$('#inspect-title');
    const box = await page.evaluate((h) => { const r = h.parentElement.getBoundingClientRect(); return { x: r.x, y: r.y + window.scrollY, width: r.width, height: r.height }; }, section);
    await page.screenshot({ path: path.join(shotsDir, 'web-map-capacity.png'), clip: { ...box, height: Math.min(box.height, 330) } });
  });
}

if (bench) {
  await test('speed: a 32 MiB image of 200 ROMs', async () => {
    const dir = path.join(workDir, 'bench');
    const names = [];
    for (let i = 0; i < 200; i++) names.push(put(dir, `rom${String(i).padStart(3, '0')}.nes`, ines(8, 4)));
    put(dir, 'base.bin', bytes(4096));
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await (await page.$('#base-file')).uploadFile(path.join(dir, 'base.bin'));
    await (await page.$('#input-files')).uploadFile(...names);
    await page.$eval('#out-name', (o) => { o.value = 'big.bin'; o.dispatchEvent(new Event('input')); });
    await page.click('#end-record');
    await setCapacity('32M');
    const t0 = performance.now();
    await build();
    const tPage = performance.now() - t0;
    const argv = (await consoleOf('pack-console')).argv;
    const t1 = performance.now();
    const r = cli(packer, argv, dir);
    const tCli = performance.now() - t1;
    assert.equal(r.status, 0);
    const image = await takeDownload('big.bin');
    assert.ok(image.equals(fs.readFileSync(path.join(dir, 'big.bin'))));
    const tRun = await page.$eval('#pack-console', (p) => p.dataset.ms);
    console.log(`     ${image.length} bytes (${(image.length / 1048576).toFixed(2)} MiB): page ${tPage.toFixed(0)} ms ` +
      `from the click to the map (the packer's run ${tRun} ms), command line ${tCli.toFixed(0)} ms; fit: ` +
      await page.$eval('#fit', (f) => f.textContent));
  });
}

await test('nothing is fetched from the network, and the page reports no error', async () => {
  const foreign = requests.filter((u) => !(u.startsWith(pathToFileURL(webDir).href + '/') || u.startsWith('data:') || u.startsWith('blob:')));
  assert.deepEqual(foreign, []);
  assert.deepEqual(pageErrors, []);
});

await browser.close();
const failed = results.filter(([, e]) => e);
console.log(`${results.length - failed.length} of ${results.length} passed`);
process.exit(failed.length ? 1 : 0);
