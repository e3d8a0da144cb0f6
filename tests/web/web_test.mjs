// The browser page against the command-line tool: the page (build-web/site) is served
// by Python's http.server on 127.0.0.1 and driven in the system's headless Chromium.
//
//   node web_test.mjs --site build-web/site --tintfold build/tintfold --work DIR [--screenshots DIR]
//
// What must hold, in the order it is tried:
// - every input of make_inputs.py, picked at once: each row's report is the native
//   tool's (the time aside), a refused row says why in a sentence for each of the
//   tool's reasons, its download the same bytes under the same name, and "Download
//   all" zips exactly those images;
// - same-named files stay apart; a removed row leaves the list and the zip, and the
//   focus goes to the next row; a folder converts its .bmp files, nested, under their
//   paths, and the zip keeps them;
// - the compare view by keyboard, pointer, wheel and pinch (divider, zoom about the
//   pointer or divider up to 16 ×, pan, 1:1 about the divider, swatches, backdrop);
//   axe-core finds nothing at desktop and phone size, light and dark, also with the
//   compare view open; at 360 px nothing runs off the side;
// - while three large images convert and zip, no task holds the page's thread for
//   more than 100 ms; after Clear every object URL is revoked and the renderer's
//   memory is back within 100 MB of a fresh page's;
// - a folder of 1500 files: no long task, "Download the N done so far" mid-batch,
//   the zip named after the folder, the other files listed, Clear and Undo;
// - Cancel ends the conversion at hand, the focus on Retry, and the queue goes on;
//   Retry converts again; a 12000 x 9000 comparison gives its memory back;
//   24000 x 24000 converts; beyond 4 GiB the tool's own line ends the run and the
//   row points to the command line; a file removed from the disk once picked fails
//   to read, with the browser's words; the empty page's sample converts; the footer
//   names the commit; leaving with results not downloaded asks first;
// - Enter and Space open the picker; after the service worker is installed the page
//   reloads and converts with its server gone; opened from a folder it works offline;
// - no console error, no request but the page's own files.
//
// Exit status 0 when everything held, 1 with the differences on standard error.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const { values: options } = parseArgs({
  options: {
    site: { type: 'string' },
    tintfold: { type: 'string' },
    work: { type: 'string' },
    screenshots: { type: 'string' },
  },
});
const site = resolve(options.site);
const tintfold = resolve(options.tintfold);
const work = resolve(options.work);
const goldenDir = resolve(here, '..', 'golden');
const axeSource = readFileSync(join(here, '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

const failures = [];
const fail = (text) => failures.push(text);
const check = (ok, text) => ok || fail(text);
// What a report's lines say, read from the words: the facts the converter must give
// beside them (doc/web.md).
const reasonOfLine = new Map([
  ['This file does not look like a bitmap image...', 'not_a_bitmap'],
  ['Zero or negative resolution...', 'zero_size'],
  ['Resolution too large...', 'too_large'],
  ['Images should be 24bit colour.', 'not_24_bit'],
  ['Images should be uncompressed.', 'compressed'],
  ['Error loading image EOF', 'no_pixels'],
  ['Error loading image unexpected EOF', 'cut_short'],
  ['Error loading image out of memory', 'out_of_memory'],
  ['Not enough memory for the converted image!', 'out_of_memory'],
  ['Not enough memory for the conversion!', 'out_of_memory'],
  ['Error loading image the file changed while it was read', 'changed'],
]);
const reasonOf = (line) => reasonOfLine.get(line) ??
  (/^Error loading image (read|fstat|lseek|fcntl) /.test(line) ? 'read_error' : line.startsWith('Error saving file: ') ? 'save_failed' : null);
function factsSaid(report) {
  const lines = report.split('\n');
  const reasons = lines.map(reasonOf).filter(Boolean);
  const figure = (label) => lines.find((line) => line.startsWith(label))?.slice(label.length).trim();
  const resolution = figure('Resolution:')?.split(' x ');
  const outcome = report.includes('\nFinished in ') ? 'converted'
    : reasons.some((reason) => ['not_a_bitmap', 'zero_size', 'too_large', 'not_24_bit', 'compressed'].includes(reason)) ? 'refused' : 'failed';
  return { outcome, reasons: reasons.join(' '), resolution, unique: figure('Unique Colours:'), colours: figure('Colours : ') };
}
// The sentence a refused row gives for each reason.
const sentenceOf = {
  not_a_bitmap: /Not a BMP file\./,
  zero_size: /The image has no size: its width or height is zero or negative\./,
  too_large: /The image is too large: its width and height must be at most 65,535 pixels\./,
  not_24_bit: /Not a 24-bit image(: this one has [\d,]+ bits per pixel)?\./,
  compressed: /The image is compressed: only uncompressed BMPs convert\./,
  no_pixels: /The file holds no pixels: it ends where they should begin\./,
  cut_short: /The file is cut short: it ends before its last row\./,
  read_error: /The file could not be read: it may have been moved or changed since it was chosen\./,
  out_of_memory: /The image is too large for the memory this page can have\./,
};
// The row's facts (its data hooks and its line of figures) against what its report says.
function checkFacts(name, result) {
  const said = factsSaid(result.report);
  check(result.outcome === said.outcome && result.reasons === said.reasons,
    `${name}: the converter gave ${result.outcome} (${result.reasons}), its report says ${said.outcome} (${said.reasons})`);
  const figures = [said.resolution && `${number(Number(said.resolution[0]))} × ${number(Number(said.resolution[1]))}`,
    said.unique && `${number(Number(said.unique))} colours → ${number(Number(said.colours))}`].filter(Boolean);
  check(result.meta.startsWith(figures.join(' · ')) && (figures.length > 0 || !/×|colours/.test(result.meta)),
    `${name}: the row's figures are "${result.meta}", its report says "${figures.join(' · ')}"`);
}

const number = (value) => value.toLocaleString('en-GB');
const maskTime = (report) => report.replace(/Finished in [^\n]*$/, 'Finished in <time>');
const began = Date.now();
const step = (text) => console.log(`[${((Date.now() - began) / 1000).toFixed(0)} s] ${text}`);

// The native tool on `path` (relative to `folder`): its report and its one new file.
function runNative(folder, path) {
  const before = new Set(listTree(folder));
  const report = execFileSync(tintfold, [path], { cwd: folder, encoding: 'utf8' });
  const made = listTree(folder).filter((file) => !before.has(file));
  return { report, output: made.length === 1 ? { name: made[0], bytes: readFileSync(join(folder, made[0])) } : null };
}
function listTree(folder, prefix = '') {
  return readdirSync(join(folder, prefix), { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? listTree(folder, `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`]);
}

// The 54 header bytes of a 24-bit bottom-up BMP whose rows are `stride` bytes long; the
// file-size field holds 0 where the size does not fit in it (the tool does not read it).
function bmpHeader(width, height, stride) {
  const head = Buffer.alloc(54);
  const size = 54 + stride * height;
  head.write('BM', 0, 'latin1');
  head.writeUInt32LE(size <= 0xffffffff ? size : 0, 2);
  head.writeUInt32LE(54, 10);
  head.writeUInt32LE(40, 14);
  head.writeInt32LE(width, 18);
  head.writeInt32LE(height, 22);
  head.writeUInt16LE(1, 26);
  head.writeUInt16LE(24, 28);
  return head;
}

// A 24-bit BMP of `width` x `height` whose pixel (x, y) is colour(x, y) as [b, g, r].
function writeBmp(path, width, height, colour) {
  const stride = Math.ceil((3 * width) / 4) * 4;
  const data = Buffer.alloc(54 + stride * height);
  bmpHeader(width, height, stride).copy(data);
  for (let y = 0; y < height; y++) {
    let at = 54 + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++, at += 3) data.set(colour(x, y), at);
  }
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  return path;
}

// A header over a sparse file: images too large to keep as real files.
function bigImage(name, side) {
  const path = join(work, name);
  const rowBytes = Math.ceil((3 * side) / 4) * 4;
  writeFileSync(path, bmpHeader(side, side, rowBytes));
  execFileSync('truncate', ['-s', String(54 + rowBytes * side), path]);
  return path;
}

// Reads a zip back with Python's zipfile, which checks every entry's CRC.
function unzip(bytes) {
  const path = join(work, 'read.zip');
  writeFileSync(path, bytes);
  return JSON.parse(execFileSync('python3', ['-c',
    'import json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps({i.filename: z.read(i).hex() for i in z.infolist()}))', path],
  { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

// The inputs, and what the native tool makes of each, every one in a folder of its
// own so that its output is the one new file there.
rmSync(work, { recursive: true, force: true });
const inputs = join(work, 'inputs');
execFileSync('python3', [join(here, 'make_inputs.py'), inputs]);
const names = readdirSync(inputs).sort();
const native = new Map();
for (const name of names) {
  const folder = join(work, 'native', String(native.size));
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(inputs, name), join(folder, name));
  native.set(name, runNative(folder, name));
  // A top-down twin must give its bottom-up image's golden bytes.
  const golden = join(goldenDir, name.replace(/^top_down_/, '').replace(/\.bmp$/, '_8.bmp'));
  if (existsSync(golden) && !native.get(name).output?.bytes.equals(readFileSync(golden))) {
    fail(`${name}: the native tool's output is not tests/golden's (make_inputs.py out of step?)`);
  }
}
check([...native.values()].some((run) => !run.output), 'no input was refused: the hostile table is missing');
const cat = join(inputs, 'cat.bmp');
const catReport = maskTime(native.get('cat.bmp').report);

function startServer() {
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', site, '0'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const port = new Promise((done, refuse) => {
    const timer = setTimeout(() => refuse(new Error('http.server did not start')), 20000);
    server.stdout.on('data', (chunk) => {
      const found = /port (\d+)/.exec(String(chunk));
      if (found) {
        clearTimeout(timer);
        done(Number(found[1]));
      }
    });
  });
  return { server, port };
}
const servers = [];
// The servers go with this process, however it ends.
process.on('exit', () => servers.forEach((server) => server.kill()));
process.on('SIGTERM', () => process.exit(1));
const main = startServer();
servers.push(main.server);
const origin = `http://127.0.0.1:${await main.port}`;

// As in tests/interop: no reaching for the network, and root may start it.
const browser = await chromium.launch({
  executablePath: process.env.TINTFOLD_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  timeout: 60000,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--js-flags=--expose-gc'],
});

// Before the page's own scripts: every long task and every live object URL.
function watch() {
  window.testLongTasks = [];
  new PerformanceObserver((found) => window.testLongTasks.push(...found.getEntries().map((task) => ({
    start: task.startTime, duration: task.duration })))).observe({ type: 'longtask', buffered: true });
  // How long the page's own handler of the last change event took: the task it runs in
  // is the file chooser's (and Playwright's), which takes long for many files on any page.
  document.addEventListener('change', () => {
    window.testChangeStart = performance.now();
  }, { capture: true });
  document.addEventListener('change', () => {
    window.testChangeTook = performance.now() - window.testChangeStart;
    window.testChangeEnd = performance.now();
  });
  window.testUrls = new Set();
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (object) => {
    const url = create(object);
    window.testUrls.add(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.testUrls.delete(url);
    revoke(url);
  };
}

// A page that records its errors.
async function openPage(context, url) {
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') fail(`${url}: console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => fail(`${url}: page error: ${error.message}`));
  page.on('worker', (worker) =>
    worker.on('console', (message) => {
      if (message.type() === 'error') fail(`${url}: worker console error: ${message.text()}`);
    }),
  );
  await page.goto(url);
  return page;
}

// The rows on screen: input, state, state's words, report, download name.
const readRows = (page) => page.$$eval('#results > li', (items) => items.map((item) => ({
  input: item.dataset.input,
  state: item.dataset.state,
  words: item.querySelector('.state-text').textContent,
  report: item.querySelector('[data-report]').textContent,
  meta: item.querySelector('.meta').textContent,
  outcome: item.dataset.outcome,
  reasons: item.dataset.reasons,
  saveAs: item.querySelector('[data-download]')?.dataset.download ?? null,
  toTool: Boolean(item.querySelector('.to-tool:not([hidden]) a[href]')),
})));
const row = (page, input, state = '') =>
  page.locator(`#results > li[data-input="${input.replace(/"/g, '\\"')}"]${state && `[data-state="${state}"]`}`);

// Where the compare view's image sits in its stage, and its scale.
const layerBox = (page) => page.locator('[data-stage]').evaluate((stage) => {
  const [x, y] = stage.dataset.origin.split(',').map(Number);
  return { x, y, scale: Number(stage.dataset.scale), width: stage.clientWidth, height: stage.clientHeight };
});
const centreOf = async (locator) => {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
};

// Hands the files (or a folder) to the page's picker and waits until nothing is
// waiting or working; returns the rows added.
async function convert(page, files, { picker = 'files', timeout = 120000, handed = async () => {} } = {}) {
  const before = await page.locator('#results > li').count();
  await page.setInputFiles(`[data-picker="${picker}"]`, files);
  await handed();
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results > li').length > n &&
      !document.querySelector('#results > li:is([data-state="waiting"], [data-state="working"])'),
    before, { timeout });
  return (await readRows(page)).slice(before);
}

// Chromium lets the eleventh of a quick run of downloads from one page vanish without
// a trace (its limiter on automatic downloads, which counts these clicks too): a
// click that starts no download within a few seconds is made once more.
async function download(page, clickable, what, timeout = 5000) {
  for (let attempt = 1; ; attempt++) {
    try {
      const [got] = await Promise.all([page.waitForEvent('download', { timeout }), clickable.click()]);
      return { name: got.suggestedFilename(), bytes: readFileSync(await got.path()) };
    } catch (error) {
      if (attempt === 2) throw new Error(`no download of ${what}: ${error.message}`);
    }
  }
}
const downloadRow = (page, input) => download(page, row(page, input).locator('[data-download]'), input);
const downloadZip = async (page) => unzip((await download(page, page.locator('[data-download-all]'), 'the zip', 120000)).bytes);

// The compare view of a row, by pointer, wheel, pinch and keys: the divider follows a
// drag on the image, zoom keeps the point under the pointer (or the divider) where it
// is, 1:1 opens centred on the divider, and the swatches are reached by keyboard.
async function compareByPointerAndKeys(page, opener) {
  const stage = page.locator('[data-stage]');
  const divider = page.locator('[data-compare-view] [data-split]');
  await opener.click();
  await page.locator('[data-compare-view][open] [data-busy]').waitFor({ state: 'hidden' });
  const fit = await layerBox(page);
  check(fit.scale > 1, `a 97-pixel image fits at ${fit.scale} ×`);
  // The divider dragged on the image by the mouse: 100 px to the left.
  const handle = await centreOf(divider);
  const split = Number(await divider.getAttribute('aria-valuenow'));
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x - 100, handle.y, { steps: 5 });
  await page.mouse.up();
  const dragged = Number(await divider.getAttribute('aria-valuenow'));
  const expected = split - (100 / (97 * fit.scale)) * 100;
  check(Math.abs(dragged - expected) <= 1, `the divider dragged 100 px moved from ${split} % to ${dragged} %, not ${expected.toFixed(0)} %`);
  // + on the stage zooms about the divider: its place on the screen stays.
  await stage.focus();
  const onScreen = (await centreOf(divider)).x;
  await page.keyboard.press('+');
  const zoomed = await layerBox(page);
  check(Math.abs(zoomed.scale / fit.scale - Math.SQRT2) < 0.01 || zoomed.scale === 16,
    `+ took the scale from ${fit.scale} to ${zoomed.scale}`);
  check(Math.abs((await centreOf(divider)).x - onScreen) < 1.5, 'zooming with + moved the divider');
  await page.keyboard.press('-');
  check(Math.abs((await layerBox(page)).scale - fit.scale) < 0.01, '- does not undo +');
  // The wheel zooms about the pointer: the image's point under it stays under it
  // (from a scale at which the image overflows the view, so that no edge stops it).
  await page.keyboard.press('+');
  const from = await layerBox(page);
  const at = { x: fit.width * 0.45, y: fit.height * 0.45 };
  const frame = await stage.boundingBox();
  const imagePoint = (box) => [(at.x - box.x) / box.scale, (at.y - box.y) / box.scale];
  const before = imagePoint(await layerBox(page));
  await page.mouse.move(frame.x + at.x, frame.y + at.y);
  await page.mouse.wheel(0, -200);
  await page.waitForFunction((scale) => Number(document.querySelector('[data-stage]').dataset.scale) > scale, from.scale);
  const wheeled = await layerBox(page);
  const after = imagePoint(wheeled);
  check(Math.hypot(after[0] - before[0], after[1] - before[1]) < 0.05,
    `the wheel zoomed to ${wheeled.scale} × about (${after.map((v) => v.toFixed(2))}), not the pointer's (${before.map((v) => v.toFixed(2))})`);
  // Zoom stops at 16 ×; a drag at that scale pans, both halves together.
  for (let i = 0; i < 12; i++) await page.keyboard.press('+');
  const top = await layerBox(page);
  check(top.scale === 16, `zooming in stops at ${top.scale} ×, not 16 ×`);
  await page.mouse.move(frame.x + 200, frame.y + 200);
  await page.mouse.down();
  await page.mouse.move(frame.x + 260, frame.y + 230, { steps: 3 });
  await page.mouse.up();
  const panned = await layerBox(page);
  check(panned.x === top.x + 60 && panned.y === top.y + 30 && panned.scale === 16,
    `a drag by (60, 30) at 16 × moved the image from (${top.x}, ${top.y}) to (${panned.x}, ${panned.y})`);
  await page.locator('[data-zoom="actual"]').click();
  check((await layerBox(page)).scale === 1, '1:1 is not scale 1');
  // Two fingers apart to twice their distance: twice the scale.
  await page.locator('[data-zoom="fit"]').click();
  const touch = await page.context().newCDPSession(page);
  const middle = { x: frame.x + fit.width / 2, y: frame.y + fit.height / 2 };
  const fingers = (spread) => [{ x: middle.x - spread, y: middle.y, id: 1 }, { x: middle.x + spread, y: middle.y, id: 2 }];
  await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(40) });
  for (const spread of [50, 60, 70, 80]) await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(spread) });
  await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await touch.detach();
  const pinched = await layerBox(page);
  check(Math.abs(pinched.scale - Math.min(16, 2 * fit.scale)) < 0.05, `a pinch to twice the spread zoomed ${fit.scale} × to ${pinched.scale} ×`);
  // The swatches: one tab stop, the arrow keys go on, each says its colour and count.
  await page.locator('[data-swatches] li[tabindex="0"]').focus();
  await page.keyboard.press('ArrowRight');
  const swatch = await page.evaluate(() => ({
    index: [...document.activeElement.parentElement.children].indexOf(document.activeElement),
    text: document.activeElement.textContent,
    readout: document.querySelector('#swatch-readout').textContent,
  }));
  check(swatch.index === 1 && /^#[0-9a-f]{6}: [\d,]+ pixels?, [\d.]+ %$/.test(swatch.text) && swatch.readout === swatch.text,
    `the second swatch by keyboard: ${JSON.stringify(swatch)}`);
  // A click on the backdrop closes the view.
  await page.mouse.click(3, 3);
  check(!(await page.locator('[data-compare-view]').evaluate((dialog) => dialog.open)), 'a click on the backdrop does not close the compare view');
}

// axe-core's findings at the page's present state, in both colour schemes.
async function axe(page, where) {
  await page.evaluate(axeSource);
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    const found = await page.evaluate(async () => (await window.axe.run(document)).violations.map((violation) =>
      `${violation.id} (${violation.impact}): ${violation.nodes.slice(0, 3).map((node) => node.target.join(' ')).join(', ')}`));
    for (const violation of found) fail(`axe, ${where}, ${colorScheme}: ${violation}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// Resident memory of the browser's renderers (the pages and their workers), in MiB.
function rendererMemory() {
  let kib = 0;
  for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      let parent = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      // Only this test's browser: a renderer whose ancestors include this process.
      while (parent > 1 && parent !== process.pid) {
        parent = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${parent}/status`, 'utf8'))[1]);
      }
      if (parent === process.pid) kib += Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}
async function settledMemory(page) {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => window.gc?.());
    await page.waitForTimeout(500);
  }
  return rendererMemory();
}

// A whole page is shot with a viewport as tall as the page: rows off screen are not
// drawn (content-visibility), and a full-page shot of a shorter viewport leaves them out.
const screenshot = async (target, name, fullPage = false) => {
  if (!options.screenshots) return;
  const viewport = fullPage && target.viewportSize();
  if (fullPage) await target.setViewportSize({ ...viewport, height: await target.evaluate(() => document.documentElement.scrollHeight) });
  await target.screenshot({ path: join(options.screenshots, name), fullPage });
  if (fullPage) await target.setViewportSize(viewport);
};

try {
  const context = await browser.newContext({ acceptDownloads: true, bypassCSP: true, viewport: { width: 1100, height: 800 } });
  await context.addInitScript(watch);
  // Every request of every page and worker in the context.
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const page = await openPage(context, `${origin}/index.html`);
  let choosers = 0;
  page.on('filechooser', () => choosers++);
  await page.waitForTimeout(1500); // the converter's worker readies itself
  const freshMemory = await settledMemory(page);

  // Every input at once: the page converts them one after another.
  step(`${names.length} inputs`);
  const results = await convert(page, names.map((name) => join(inputs, name)));
  const zipped = new Map();
  const refusedWords = new Set();
  for (const [i, result] of results.entries()) {
    const name = names[i];
    const expected = native.get(name);
    check(result.input === name, `row ${i} is for ${result.input}, not ${name}`);
    check(maskTime(result.report) === maskTime(expected.report),
      `${name}: the page reported\n${result.report}\nthe tool\n${expected.report}`);
    checkFacts(name, result);
    if (!expected.output) {
      check(result.state === 'refused' && !result.saveAs, `${name}: refused by the tool, yet the row is ${result.state}`);
      // The row says why in plain words, a sentence for each of the tool's reasons in
      // its order, and nothing else.
      const said = factsSaid(expected.report).reasons.split(' ').filter(Boolean);
      const sentences = said.map((reason) => sentenceOf[reason]);
      const bits = /^refused_bits_(\d+)\.bmp$/.exec(name)?.[1];
      check(said.length > 0 && new RegExp(`^${sentences.map((sentence) => sentence.source).join(' ')}$`).test(result.words) &&
        (!bits || bits === '0x118' || result.words.includes(`this one has ${bits} bits per pixel`)),
      `${name}: the row says "${result.words}" for ${said.join(', ')}`);
      refusedWords.add(result.words);
      continue;
    }
    if (result.state !== 'converted' || !result.saveAs) {
      fail(`${name}: converted by the tool, but the row is ${result.state} with no download`);
      continue;
    }
    const got = await downloadRow(page, name);
    check(got.name === expected.output.name, `${name}: downloads as ${got.name}, the tool wrote ${expected.output.name}`);
    check(got.bytes.equals(expected.output.bytes), `${name}: the download differs from the tool's ${expected.output.name}`);
    zipped.set(expected.output.name, expected.output.bytes);
  }
  const thumbnails = await page.locator('#results canvas').count();
  check(thumbnails === zipped.size, `${thumbnails} thumbnails for ${zipped.size} images`);
  const refused = names.length - zipped.size;
  check((await page.locator('[data-summary]').textContent()).startsWith(`${zipped.size} converted, ${refused} refused`),
    `the summary says "${await page.locator('[data-summary]').textContent()}"`);
  check((await page.locator('[data-announce]').textContent()) === `Done: ${zipped.size} converted, ${refused} refused.`,
    `the announcement is "${await page.locator('[data-announce]').textContent()}"`);
  // "show refused" leaves exactly the refused rows visible, each with its sentence.
  await page.locator('[data-show-refused]').click();
  const visible = await page.$$eval('#results > li', (items) => items.filter((item) => item.offsetParent)
    .map((item) => ({ state: item.dataset.state, words: item.querySelector('.state-text').textContent })));
  check(visible.length === refused && visible.every(({ state, words }) => state === 'refused' && refusedWords.has(words)),
    `"show refused" shows ${visible.length} rows (${[...new Set(visible.map(({ state }) => state))]}), not the ${refused} refused`);
  await page.selectOption('[data-filter]', 'all');

  const listed = await downloadZip(page);
  check(Object.keys(listed).length === zipped.size, `the zip holds ${Object.keys(listed).length} files, not ${zipped.size}`);
  for (const [name, bytes] of zipped) check(listed[name] === bytes.toString('hex'), `the zip's ${name} is missing or differs`);

  // Two files of one name from two folders: two rows, two downloads that differ in
  // name and hold each its own image; one removed, the other stays.
  step('same-named files, a removed row, a folder');
  await page.locator('[data-clear]').click();
  check((await page.locator('#results > li').count()) === 0, 'Clear left rows on screen');
  const twins = [['one', cat], ['two', join(inputs, 'sample.bmp')]].map(([folder, from]) => {
    mkdirSync(join(work, 'twins', folder), { recursive: true });
    copyFileSync(from, join(work, 'twins', folder, 'same.bmp'));
    return { path: join(work, 'twins', folder, 'same.bmp'), native: runNative(join(work, 'twins', folder), 'same.bmp') };
  });
  const twinRows = await convert(page, twins.map(({ path }) => path));
  check(twinRows.map(({ saveAs }) => saveAs).join('|') === 'same_8.bmp|same_8 (2).bmp',
    `same-named files save as ${twinRows.map(({ saveAs }) => saveAs).join(', ')}`);
  for (const [i, twin] of twins.entries()) {
    check(maskTime(twinRows[i].report) === maskTime(twin.native.report), `same-named file ${i + 1}: report differs`);
    const got = await download(page, page.locator('[data-download]').nth(i), `same-named file ${i + 1}`);
    check(got.bytes.equals(twin.native.output.bytes), `same-named file ${i + 1}: download differs from the tool's`);
  }
  await page.locator('#results > li').nth(1).locator('[data-remove]').focus();
  await page.keyboard.press('Enter');
  check(await page.evaluate(() => document.activeElement.closest('#results > li')?.dataset.input === 'same.bmp' &&
    document.activeElement.matches('.actions > *')), 'after Remove the focus is not on the other row\'s button');

  // A folder: its .bmp files at every depth, under their paths, and nothing else.
  const album = join(work, 'folder', 'album');
  const nested = {
    'album/a.bmp': cat,
    'album/sub/b.bmp': join(inputs, 'sample.bmp'),
    'album/sub/deeper/c.BMP': join(inputs, 'random_17x7_200.bmp'),
    'album/sub/same.bmp': join(inputs, 'two_by_two.bmp'),
    'album/sub/broken.bmp': join(inputs, 'refused_cut_29.bmp'),
    'album/wide.bmp': join(inputs, 'odd_1023x3_12.bmp'),
  };
  for (const [path, from] of Object.entries(nested)) {
    mkdirSync(dirname(join(work, 'folder', path)), { recursive: true });
    copyFileSync(from, join(work, 'folder', path));
  }
  writeFileSync(join(album, 'sub', 'notes.txt'), 'not an image\n');
  const folderRows = await convert(page, album, { picker: 'folder' });
  check(folderRows.map(({ input }) => input).sort().join('|') === Object.keys(nested).sort().join('|'),
    `the folder gave the rows ${folderRows.map(({ input }) => input).join(', ')}`);
  const expectedZip = new Map([['same_8.bmp', twins[0].native.output.bytes]]);
  for (const path of Object.keys(nested)) {
    const expected = runNative(join(work, 'folder'), path);
    const got = folderRows.find(({ input }) => input === path);
    check(got && maskTime(got.report) === maskTime(expected.report),
      `${path}: the page reported\n${got?.report}\nthe tool (tintfold ${path})\n${expected.report}`);
    if (expected.output) expectedZip.set(expected.output.name, expected.output.bytes);
    rmSync(join(work, 'folder', expected.output?.name ?? 'none'), { force: true });
  }
  const folderZip = await downloadZip(page);
  check(Object.keys(folderZip).sort().join('|') === [...expectedZip.keys()].sort().join('|'),
    `the zip holds ${Object.keys(folderZip).join(', ')}, the screen ${[...expectedZip.keys()].join(', ')}`);
  for (const [name, bytes] of expectedZip) check(folderZip[name] === bytes.toString('hex'), `the zip's ${name} differs`);

  // The compare view, by keyboard: the split follows the arrow keys, 1:1 pans.
  step('compare view, axe, screenshots');
  await screenshot(page, 'web-desktop.png');
  await axe(page, 'desktop with results');
  await row(page, 'album/sub/b.bmp').locator('[data-compare]').focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-compare-view][open] [data-busy]').waitFor({ state: 'hidden' });
  check((await page.locator('[data-swatches] li').count()) === 143, 'the palette does not show 143 swatches');
  await page.locator('[data-split]').focus();
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
  check((await page.locator('[data-stage]').evaluate((stage) => stage.style.getPropertyValue('--split'))) === '45%',
    'the arrow keys do not move the split');
  await screenshot(page, 'web-compare.png');
  await axe(page, 'compare view');
  await page.keyboard.press('Escape');
  check(!(await page.locator('[data-compare-view]').evaluate((dialog) => dialog.open)), 'Escape does not close the compare view');
  await compareByPointerAndKeys(page, row(page, 'album/sub/b.bmp').locator('[data-compare]'));
  // At 1:1 an image wider than the view pans with the arrow keys.
  await row(page, 'album/wide.bmp').locator('[data-compare]').click();
  await page.locator('[data-zoom="actual"]').click();
  // 1:1 opens on the pixels about the divider, in the middle of the view.
  const divided = (await centreOf(page.locator('[data-compare-view] [data-split]'))).x -
    (await page.locator('[data-stage]').boundingBox()).x;
  const actual = await layerBox(page);
  check(actual.scale === 1 && Math.abs(divided - actual.width / 2) < 1.5,
    `1:1 of a 1023-pixel-wide image has scale ${actual.scale} and the divider at ${divided} of ${actual.width} px`);
  await page.locator('[data-stage]').focus();
  const before = await layerBox(page);
  await page.keyboard.press('ArrowRight');
  check((await layerBox(page)).x < before.x, 'ArrowRight does not pan at 1:1');
  await page.keyboard.press('Escape');

  // Large images converted and zipped: the page's thread never held for more than
  // 100 ms; then Clear gives every object URL and the memory back.
  step('three 4000 x 3000 images, their zip, Clear');
  const large = [0, 1, 2].map((n) => writeBmp(join(work, 'large', `large_${n}.bmp`), 4000, 3000,
    (x, y) => [(x * 255 / 3999 + n * 40) & 255, (y * 255) / 2999, (x ^ y) & 255]));
  // From when the picker has handed the files over: the task that does so is the
  // file chooser's and Playwright's, the same for any page.
  let from = 0;
  const largeRows = await convert(page, large, { timeout: 300000, handed: async () => {
    from = await page.evaluate(() => performance.now());
  } });
  check(largeRows.every(({ state }) => state === 'converted'), 'a large image was not converted');
  const largeZip = await downloadZip(page);
  const long = await page.evaluate((since) => window.testLongTasks.filter((task) => task.start >= since), from);
  check(long.every((task) => task.duration <= 100),
    `tasks on the page's thread over 100 ms while converting and zipping: ${long.map((task) => task.duration.toFixed(0)).join(', ')} ms`);
  const fullMemory = rendererMemory();
  await page.locator('[data-clear]').click();
  check((await page.evaluate(() => window.testUrls.size)) === 0, 'object URLs live on after Clear');
  const clearedMemory = await settledMemory(page);
  check(clearedMemory - freshMemory < 100,
    `renderer memory: ${freshMemory.toFixed(0)} MiB fresh, ${clearedMemory.toFixed(0)} MiB after Clear`);
  step(`renderer memory: fresh ${freshMemory.toFixed(0)} MiB, with the large images ${fullMemory.toFixed(0)} MiB, ` +
    `after Clear ${clearedMemory.toFixed(0)} MiB; long tasks ${long.length}`);

  // A folder of many small files and three that are not BMPs: adding the rows holds the
  // page's thread up no longer than the large images do; mid-batch, "Download all" says
  // what it holds and zips just that; the other files are counted and listed; Clear
  // offers Undo, which brings every row back.
  step('a folder of 1500 files: long tasks, Download all mid-batch, skipped files, Clear and Undo');
  const manyCount = 1500;
  const many = join(work, 'many');
  mkdirSync(many, { recursive: true });
  const manyNames = Array.from({ length: manyCount }, (_, i) => `cat_${String(i).padStart(4, '0')}.bmp`);
  for (const name of manyNames) copyFileSync(cat, join(many, name));
  const others = ['fake.bmp.txt', 'notes.txt', 'picture.png'];
  for (const name of others) writeFileSync(join(many, name), 'not a BMP\n');
  await page.setInputFiles('[data-picker="folder"]', many);
  await page.locator('[data-download-all]', { hasText: 'done so far' }).waitFor();
  const midLabel = await page.locator('[data-download-all]').textContent();
  const midCount = Number(/^Download the ([\d,]+) done so far$/.exec(midLabel)?.[1].replace(/,/g, ''));
  check(midCount > 0 && midCount < manyCount, `mid-batch, "Download all" says "${midLabel}"`);
  const midZip = await download(page, page.locator('[data-download-all]'), 'the zip mid-batch', 120000);
  const midEntries = Object.keys(unzip(midZip.bytes));
  const catOutput = native.get('cat.bmp').output.bytes.toString('hex');
  check(midZip.name === 'many.zip', `the zip of the folder many is named ${midZip.name}`);
  check(midEntries.length >= midCount && midEntries.length < manyCount &&
    midEntries.join('|') === manyNames.slice(0, midEntries.length).map((name) => `many/${name.replace('.bmp', '_8.bmp')}`).join('|'),
  `"${midLabel}" zipped ${midEntries.length} images: ${midEntries.slice(0, 3).join(', ')}…`);
  await page.waitForFunction((n) => document.querySelectorAll('#results > li').length === n &&
    !document.querySelector('#results > li:is([data-state="waiting"], [data-state="working"])'), manyCount, { timeout: 120000 });
  const manyLong = await page.evaluate(() => window.testLongTasks.filter((task) => task.start > window.testChangeStart));
  const handlerTook = await page.evaluate(() => window.testChangeTook);
  check(handlerTook <= 100 && manyLong.every((task) => task.duration <= 100),
    `while ${manyCount} rows were added and converted, the page took ${handlerTook.toFixed(0)} ms for the files picked, ` +
    `and then tasks of ${manyLong.map((task) => task.duration.toFixed(0)).join(', ')} ms`);
  const later = await page.locator('[data-zip-state]').textContent();
  check(later.startsWith(`many.zip: ${number(midEntries.length)} images,`) &&
    later.endsWith(`; ${number(manyCount - midEntries.length)} images converted since are not in it`),
  `after the batch the zip's line says "${later}"`);
  check((await page.locator('[data-download-all]').textContent()) === 'Download all as .zip', 'after the batch "Download all" still counts');
  check((await page.locator('[data-summary]').textContent()).includes('3 other files skipped — show'),
    `the summary says "${await page.locator('[data-summary]').textContent()}"`);
  await page.locator('[data-show-skipped]').click();
  const listedOthers = await page.locator('[data-skipped-list] li').allTextContents();
  check(listedOthers.join('|') === others.map((name) => `many/${name}`).join('|'), `the skipped files listed: ${listedOthers.join(', ')}`);
  // Clear, with results not downloaded: Undo has them back, focus on it meanwhile.
  await page.locator('[data-clear]').click();
  check((await page.locator('#results > li').count()) === 0, 'Clear left rows on screen');
  check(await page.locator('[data-undo]').evaluate((button) => button === document.activeElement && button.offsetParent !== null),
    'Clear with results not downloaded offers no focused Undo');
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => document.querySelectorAll('#results > li[data-state="converted"]').length === n, manyCount);
  check((await page.locator('[data-summary]').textContent()).startsWith(`${number(manyCount)} converted, 0 refused; 3 other files skipped`),
    `after Undo the summary says "${await page.locator('[data-summary]').textContent()}"`);
  const fullZip = await download(page, page.locator('[data-download-all]'), 'the whole zip', 120000);
  const fullEntries = unzip(fullZip.bytes);
  check(Object.keys(fullEntries).length === manyCount && Object.values(fullEntries).every((hex) => hex === catOutput),
    `the zip after Undo holds ${Object.keys(fullEntries).length} images`);
  await page.waitForFunction(() => document.querySelector('[data-announce]').textContent.startsWith('many.zip is ready'));
  check((await page.locator('[data-announce]').textContent()) === `many.zip is ready: ${number(manyCount)} images, ${await page
    .locator('[data-zip-state]').evaluate((line) => /, ([^;]*)$/.exec(line.textContent)[1])}.`,
  `the zip's announcement is "${await page.locator('[data-announce]').textContent()}"`);
  await page.locator('[data-clear]').click();
  check(await page.locator('[data-undo-bar]').isHidden(), 'Clear with everything downloaded offers Undo');

  // Cancel: the conversion at hand ends, the next file converts.
  step('Cancel, large images, a removed file');
  const slow = bigImage('slow_16000.bmp', 16000);
  const pending = convert(page, [slow, cat], { timeout: 300000 });
  await row(page, 'slow_16000.bmp', 'working').waitFor();
  await row(page, 'slow_16000.bmp').locator('[data-cancel]').focus();
  await page.keyboard.press('Enter');
  check(await row(page, 'slow_16000.bmp').locator('[data-retry]').evaluate((button) => button === document.activeElement),
    'after Cancel the focus is not on the row\'s Retry');
  const [cancelled, afterCancel] = await pending;
  check(cancelled.state === 'cancelled' && !cancelled.saveAs, `the cancelled row is ${cancelled.state}`);
  check(afterCancel.state === 'converted' && maskTime(afterCancel.report) === catReport, `after Cancel, cat.bmp gave\n${afterCancel.report}`);
  // Retry puts a cancelled row back in the queue.
  await row(page, 'slow_16000.bmp').locator('[data-retry]').click();
  await row(page, 'slow_16000.bmp', 'working').waitFor();
  await row(page, 'slow_16000.bmp').locator('[data-cancel]').click();
  await row(page, 'slow_16000.bmp', 'cancelled').waitFor();
  step('cancelled, retried, cancelled');

  // A 12000 x 9000 comparison: a busy sign while the browser decodes it, and 5 s after
  // closing, the memory it took is given back.
  const wide = join(work, 'compare_12000x9000.bmp');
  writeFileSync(wide, bmpHeader(12000, 9000, 36000));
  execFileSync('truncate', ['-s', String(54 + 36000 * 9000), wide]);
  await convert(page, [wide], { timeout: 300000 });
  const beforeCompare = await settledMemory(page);
  await row(page, 'compare_12000x9000.bmp').locator('[data-compare]').click();
  check(await page.locator('[data-compare-view] [data-busy]').isVisible(), 'no busy sign while a 12000 x 9000 image is prepared');
  await page.locator('[data-compare-view] [data-busy]').waitFor({ state: 'hidden', timeout: 120000 });
  await page.waitForTimeout(500);
  const whileCompared = rendererMemory();
  await page.keyboard.press('Escape');
  await page.waitForTimeout(3500);
  const afterCompare = await settledMemory(page);
  check(afterCompare - beforeCompare < 100, `renderer memory: ${beforeCompare.toFixed(0)} MiB before a 12000 x 9000 comparison, ` +
    `${whileCompared.toFixed(0)} MiB open, ${afterCompare.toFixed(0)} MiB 5 s after closing`);
  step(`12000 x 9000 compared: ${beforeCompare.toFixed(0)} MiB before, ${whileCompared.toFixed(0)} MiB open, ` +
    `${afterCompare.toFixed(0)} MiB 5 s after`);
  await page.locator('[data-clear]').click();

  // 24000 x 24000 fits in 4 GiB; 38000 x 38000 does not, and ends in the tool's line
  // with a pointer to the command line. A file removed from the disk while it waits
  // behind the long conversion fails to read, as an unreadable file does for the tool.
  const opening = native.get('cat.bmp').report.split('\n').slice(0, 2).join('\n') + '\n';
  const vanishing = join(work, 'vanishing.bmp');
  copyFileSync(cat, vanishing);
  const fits = bigImage('big_24000.bmp', 24000);
  const handed = convert(page, [bigImage('big_38000.bmp', 38000), fits, vanishing, cat], { timeout: 300000 });
  await row(page, 'big_24000.bmp', 'working').waitFor({ timeout: 60000 });
  rmSync(vanishing);
  const [tooBig, big, gone, afterGone] = await handed;
  step('24000 x 24000 converted');
  check(tooBig.report === `${opening}In: big_38000.bmp\nResolution: 38000 x 38000 x 24\nError loading image out of memory\n` &&
    tooBig.state === 'refused' && tooBig.toTool,
  `big_38000.bmp: the row says "${tooBig.words}" and the report\n${tooBig.report}`);
  const bigNative = 'In: big_24000.bmp\nResolution: 24000 x 24000 x 24\nUnique Colours: 1\nColours :  1\n';
  check(big.state === 'converted' && big.report.startsWith(opening + bigNative) && big.report.includes('Saving as  big_24000_8.bmp\n'),
    `big_24000.bmp: ${big.state}, the report\n${big.report}`);
  check(gone.report.startsWith(`${opening}In: vanishing.bmp\nError loading image read vanishing.bmp: `) && !gone.saveAs,
    `a file removed after it was picked gave\n${gone.report}`);
  check(maskTime(afterGone.report) === catReport && afterGone.saveAs, `after a removed file, cat.bmp gave\n${afterGone.report}`);
  for (const [name, result] of [['big_38000.bmp', tooBig], ['big_24000.bmp', big], ['vanishing.bmp', gone]]) checkFacts(name, result);
  await page.locator('[data-clear]').click();

  // Enter and Space on the picker's buttons open the file chooser.
  for (const key of ['Enter', ' ']) {
    const before = choosers;
    await page.locator('[data-open="files"]').focus();
    await page.keyboard.press(key);
    for (let waited = 0; choosers === before && waited < 5000; waited += 100) await page.waitForTimeout(100);
    check(choosers === before + 1, `${key === ' ' ? 'Space' : key} does not open the picker`);
  }

  // A phone: nothing wider than the screen, touch wording, axe clean.
  step('phone');
  const phone = await browser.newContext({ viewport: { width: 360, height: 780 }, isMobile: true, hasTouch: true, bypassCSP: true });
  const small = await openPage(phone, `${origin}/index.html`);
  // Before any file: no results heading, filter or buttons; the sample converts as the tool does.
  check(await small.locator('#results-head').isHidden(), 'the empty page shows the results tools');
  await small.locator('[data-sample]').click();
  await small.locator('#results > li[data-state="converted"]').waitFor();
  const sampleReport = await small.locator('[data-report]').textContent();
  check(maskTime(sampleReport) === maskTime(native.get('sample.bmp').report), `the sample reported\n${sampleReport}`);
  const footer = await small.locator('[data-build]').textContent();
  const built = (() => {
    try {
      return execFileSync('git', ['-C', here, 'rev-parse', '--short=12', 'HEAD'], { encoding: 'utf8' }).trim();
    } catch {
      return 'unknown';
    }
  })();
  const version = /^project\(tintfold VERSION ([0-9.]+) /m.exec(readFileSync(join(here, '..', '..', 'CMakeLists.txt'), 'utf8'))?.[1];
  check(footer === `Tintfold ${version}, built from commit ${built}.`, `the footer says "${footer}"`);
  await small.locator('[data-clear]').click();
  await convert(small, ['café ünï.bmp', 'refused_cut_29.bmp', 'sample.bmp', 'refused_width_7FFFFFFF.bmp'].map((name) => join(inputs, name)));
  await small.$$eval('details', (all) => all.forEach((details) => { details.open = true; }));
  const widths = await small.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  check(widths[0] <= widths[1], `at 360 px the page is ${widths[0]} px wide`);
  check(!(await small.locator('.drag-hint').isVisible()), 'a touch screen is told to drop files');
  await screenshot(small, 'web-phone.png', true);
  await axe(small, 'phone');
  await small.locator('#results > li[data-state="converted"] [data-compare]').first().click();
  await small.locator('[data-compare-view] [data-busy]').waitFor({ state: 'hidden' });
  await axe(small, 'phone, compare view');
  await small.locator('[data-compare-view] [data-close]').click();
  // Leaving with results not downloaded asks first (browsers ask only once the page
  // has had a user's gesture, hence the tap).
  await small.locator('summary').first().tap();
  let asked = null;
  small.on('dialog', (dialog) => {
    asked = dialog.type();
    dialog.dismiss();
  });
  await small.close({ runBeforeUnload: true });
  for (let waited = 0; !asked && waited < 5000; waited += 100) await new Promise((done) => setTimeout(done, 100));
  check(asked === 'beforeunload', `leaving with results not downloaded asked ${asked ?? 'nothing'}`);
  await phone.close();

  // Installed from a static host, the service worker keeps the site: with its server
  // gone the page reloads and converts.
  step('offline after the service worker');
  const second = startServer();
  servers.push(second.server);
  const offline = await browser.newContext();
  const cached = await openPage(offline, `http://127.0.0.1:${await second.port}/index.html`);
  await cached.evaluate(() => navigator.serviceWorker.ready);
  second.server.kill();
  await cached.reload();
  check(await cached.evaluate(() => Boolean(navigator.serviceWorker.controller)), 'no service worker controls the reloaded page');
  const [fromCache] = await convert(cached, [cat]);
  check(maskTime(fromCache.report) === catReport && fromCache.saveAs, `reloaded offline, the page reported\n${fromCache.report}`);
  await offline.close();

  // Opened from a local folder, as a saved copy of the site would be, with the
  // network gone.
  await context.setOffline(true);
  const local = await openPage(context, pathToFileURL(join(site, 'index.html')).href);
  const [fromFolder] = await convert(local, [cat]);
  check(maskTime(fromFolder.report) === catReport && fromFolder.saveAs, `opened from a folder, the page reported\n${fromFolder.report}`);

  // Nothing but the page's own files, from where the page came, and what it made itself.
  const own = new Set([`${origin}/`, ...readdirSync(site).flatMap((file) => [`${origin}/${file}`, pathToFileURL(join(site, file)).href])]);
  for (const url of requests) check(own.has(url) || url.startsWith('blob:'), `the page requested ${url}`);
  check(requests.some((url) => url.startsWith('file:')), 'no request of the page opened from the folder was seen');
  step(`${names.length} inputs through the page, ${zipped.size} converted and zipped, ${refused} refused; ` +
    `${requests.length} requests, all the page's own`);
} catch (error) {
  fail(`the run broke off: ${error.stack || error}`);
} finally {
  await browser.close();
  for (const server of servers) server.kill();
}

if (failures.length > 0) {
  for (const text of failures) console.error(`FAIL: ${text}`);
  process.exit(1);
}
console.log('web test passed');
