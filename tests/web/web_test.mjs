// The browser page against the command-line tool: the page (build-web/site) is served
// by Python's http.server on 127.0.0.1 and driven in the system's headless Chromium.
// Every input goes through the page's file input; each result must show the report
// the native tool prints for the same file (the time aside) and download the same
// bytes under the same name, "download all" must zip exactly those images, an image
// too large for WebAssembly's memory must end in the tool's own line with the worker
// still answering (also after a file removed from the disk once picked), nothing may
// go to the page's console as an error, the page must request nothing but its own
// files, and it must work opened from a local folder.
//
//   node web_test.mjs --site build-web/site --tintfold build/tintfold --work DIR
//
// Exit status 0 when everything matched, 1 with the differences on standard error.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const { values: options } = parseArgs({
  options: { site: { type: 'string' }, tintfold: { type: 'string' }, work: { type: 'string' } },
});
const site = resolve(options.site);
const tintfold = resolve(options.tintfold);
const work = resolve(options.work);
const goldenDir = resolve(here, '..', 'golden');

const failures = [];
const fail = (text) => failures.push(text);
const check = (ok, text) => ok || fail(text);
const maskTime = (report) => report.replace(/Finished in [^\n]*$/, 'Finished in <time>');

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
  const report = execFileSync(tintfold, [name], { cwd: folder, encoding: 'utf8' });
  const made = readdirSync(folder).filter((file) => file !== name);
  const output = made.length === 1 ? { name: made[0], bytes: readFileSync(join(folder, made[0])) } : null;
  native.set(name, { report, output });
  const golden = join(goldenDir, name.replace(/\.bmp$/, '_8.bmp'));
  if (existsSync(golden) && !output?.bytes.equals(readFileSync(golden))) {
    fail(`${name}: the native tool's output is not tests/golden's (make_inputs.py out of step?)`);
  }
}
check([...native.values()].some((run) => !run.output), 'no input was refused: the hostile table is missing');

// Images that ask for more than WebAssembly's 2 GiB: headers over sparse files.
const bigImage = (name, side) => {
  const path = join(work, name);
  const rowBytes = Math.ceil((3 * side) / 4) * 4;
  const head = Buffer.alloc(54);
  head.write('BM', 0, 'latin1');
  head.writeUInt32LE(54, 10);
  head.writeUInt32LE(40, 14);
  head.writeInt32LE(side, 18);
  head.writeInt32LE(side, 22);
  head.writeUInt16LE(1, 26);
  head.writeUInt16LE(24, 28);
  writeFileSync(path, head);
  execFileSync('truncate', ['-s', String(54 + rowBytes * side), path]);
  return path;
};

const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', site, '0'], {
  stdio: ['ignore', 'pipe', 'ignore'],
});
// The server goes with this process, however it ends.
process.on('exit', () => server.kill());
process.on('SIGTERM', () => process.exit(1));
const port = await new Promise((done, refuse) => {
  const timer = setTimeout(() => refuse(new Error('http.server did not start')), 20000);
  server.stdout.on('data', (chunk) => {
    const found = /port (\d+)/.exec(String(chunk));
    if (found) {
      clearTimeout(timer);
      done(Number(found[1]));
    }
  });
});
const origin = `http://127.0.0.1:${port}`;

// As in tests/interop: no reaching for the network, and root may start it.
const browser = await chromium.launch({
  executablePath: process.env.TINTFOLD_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  timeout: 60000,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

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

// Hands the files to the page's file input and waits for all of their results; the
// results, in order: the file's name, the report and the download link if any.
async function convert(page, files, timeout = 120000) {
  const before = await page.locator('#results > li').count();
  await page.setInputFiles('#files', files);
  const total = before + files.length;
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results > li').length === n && !document.querySelector('#results > li.working'),
    total, { timeout });
  const items = page.locator('#results > li');
  const results = [];
  for (let i = before; i < total; i++) {
    const item = items.nth(i);
    const link = item.locator('a.download');
    results.push({
      name: await item.locator('h3').textContent(),
      report: await item.locator('pre.report').textContent(),
      link: (await link.count()) ? link : null,
    });
  }
  return results;
}

// Chromium lets the eleventh of a quick run of downloads from one page vanish without
// a trace (its limiter on automatic downloads, which counts these clicks too): a
// click that starts no download within a few seconds is made once more.
async function download(page, clickable, what) {
  for (let attempt = 1; ; attempt++) {
    try {
      const [got] = await Promise.all([page.waitForEvent('download', { timeout: 5000 }), clickable.click()]);
      return { name: got.suggestedFilename(), bytes: readFileSync(await got.path()) };
    } catch (error) {
      if (attempt === 2) throw new Error(`no download of ${what}: ${error.message}`);
    }
  }
}

try {
  const context = await browser.newContext({ acceptDownloads: true });
  // Every request of every page and worker in the context.
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const page = await openPage(context, `${origin}/index.html`);

  // Every input at once: the page converts them one after another.
  const results = await convert(page, names.map((name) => join(inputs, name)));
  const zipped = new Map();
  for (const [i, result] of results.entries()) {
    const name = names[i];
    const expected = native.get(name);
    check(result.name === name, `result ${i} is for ${result.name}, not ${name}`);
    check(maskTime(result.report) === maskTime(expected.report),
      `${name}: the page reported\n${result.report}\nthe tool\n${expected.report}`);
    if (!expected.output) {
      check(!result.link, `${name}: refused by the tool, yet the page offers a download`);
      continue;
    }
    if (!result.link) {
      fail(`${name}: converted by the tool, but the page offers no download`);
      continue;
    }
    const got = await download(page, result.link, name);
    check(got.name === expected.output.name, `${name}: downloads as ${got.name}, the tool wrote ${expected.output.name}`);
    check(got.bytes.equals(expected.output.bytes), `${name}: the download differs from the tool's ${expected.output.name}`);
    zipped.set(expected.output.name, expected.output.bytes);
  }
  const previews = await page.locator('#results img.preview').evaluateAll((images) =>
    images.map((image) => image.complete && image.naturalWidth > 0));
  check(previews.length === zipped.size && previews.every(Boolean),
    `${previews.filter(Boolean).length} of ${zipped.size} previews shown`);

  // "Download all": every image, under its own name, byte for byte (Python's zipfile
  // reads it back and checks each entry's CRC).
  const zip = await download(page, page.locator('#download-all'), 'the zip');
  const zipPath = join(work, 'all.zip');
  writeFileSync(zipPath, zip.bytes);
  const listed = JSON.parse(execFileSync('python3', ['-c',
    'import json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'print(json.dumps({i.filename: z.read(i).hex() for i in z.infolist()}))', zipPath], { encoding: 'utf8', maxBuffer: 1 << 28 }));
  check(Object.keys(listed).length === zipped.size,
    `the zip holds ${Object.keys(listed).length} files, not ${zipped.size}`);
  for (const [name, bytes] of zipped) {
    check(listed[name] === bytes.toString('hex'), `the zip's ${name} is missing or differs`);
  }

  // Too large for 2 GiB: the pixel block itself (the reader's line); pixels that fit
  // but leave no room for the converted image (the mapping's line); pixels and image
  // that fit but leave no room for the copy the page downloads, where the sink's
  // std::bad_alloc must be caught (the conversion's line) rather than abort the
  // instance. Each ends in the tool's own words, and the worker converts the next
  // file as before.
  const opening = native.get('cat.bmp').report.split('\n').slice(0, 2).join('\n') + '\n';
  const memoryCases = [
    [bigImage('big_30000.bmp', 30000), 'In: big_30000.bmp\nResolution: 30000 x 30000 x 24\nError loading image out of memory\n'],
    [bigImage('big_24000.bmp', 24000),
      'In: big_24000.bmp\nResolution: 24000 x 24000 x 24\nUnique Colours: 1\nColours :  1\nNot enough memory for the converted image!\n'],
    [bigImage('big_21500.bmp', 21500),
      'In: big_21500.bmp\nResolution: 21500 x 21500 x 24\nUnique Colours: 1\nColours :  1\nSaving as  big_21500_8.bmp\n' +
      'Not enough memory for the conversion!\n'],
  ];
  for (const [path, lines] of memoryCases) {
    const [big, after] = await convert(page, [path, join(inputs, 'cat.bmp')], 300000);
    check(big.report === opening + lines && !big.link, `${path}: the page reported\n${big.report}`);
    check(maskTime(after.report) === maskTime(native.get('cat.bmp').report) && after.link,
      `after ${path}, cat.bmp gave\n${after.report}`);
  }

  // A file removed from the disk after it was picked, while it waits behind a long
  // conversion: it reads as empty, as an unreadable file does for the tool.
  const vanishing = join(work, 'vanishing.bmp');
  copyFileSync(join(inputs, 'cat.bmp'), vanishing);
  const before = await page.locator('#results > li').count();
  const handed = convert(page, [memoryCases[1][0], vanishing, join(inputs, 'cat.bmp')], 300000);
  await page.locator('#results > li').nth(before).locator('.state', { hasText: 'Converting' }).waitFor();
  rmSync(vanishing);
  const [, gone, afterGone] = await handed;
  check(gone.report === `${opening}In: vanishing.bmp\nThis file does not look like a bitmap image...\n` && !gone.link,
    `a file removed after it was picked gave\n${gone.report}`);
  check(maskTime(afterGone.report) === maskTime(native.get('cat.bmp').report) && afterGone.link,
    `after a removed file, cat.bmp gave\n${afterGone.report}`);

  // Opened from a local folder, as a saved copy of the site would be, with the
  // network gone.
  await context.setOffline(true);
  const local = await openPage(context, pathToFileURL(join(site, 'index.html')).href);
  const [fromFolder] = await convert(local, [join(inputs, 'cat.bmp')]);
  check(maskTime(fromFolder.report) === maskTime(native.get('cat.bmp').report) && fromFolder.link,
    `opened from a folder, the page reported\n${fromFolder.report}`);

  // Nothing but the page's own files, from where the page came, and what it made itself.
  const own = new Set(readdirSync(site).flatMap((file) => [`${origin}/${file}`, pathToFileURL(join(site, file)).href]));
  for (const url of requests) check(own.has(url) || url.startsWith('blob:'), `the page requested ${url}`);
  check(requests.some((url) => url.startsWith('file:')), 'no request of the page opened from the folder was seen');
  console.log(`${names.length} inputs through the page, ${zipped.size} converted and zipped, ` +
    `${names.length - zipped.size} refused; ${memoryCases.length} too large; ` +
    `${requests.length} requests, all the page's own`);
} catch (error) {
  fail(`the run broke off: ${error.stack || error}`);
} finally {
  await browser.close();
  server.kill();
}

if (failures.length > 0) {
  for (const text of failures) console.error(`FAIL: ${text}`);
  process.exit(1);
}
console.log('web test passed');
