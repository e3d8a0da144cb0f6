// Times the page on whole folders in headless Chromium (bench/web/batch.sh runs it):
// each folder is handed to the page's folder picker, in a fresh browser each run.
//
//   node batch_bench.mjs --site build-web/site --runs 3 FOLDER...
//
// For each run: the seconds from the picker's change event until the page announces
// the batch done (every row converted, its download made); the longest task on the
// page's thread while the rows were added and converted, apart from the task the
// picker hands the files over in (Playwright's and the browser's, which takes long for
// thousands of files on any page), and how long the page's own handler took in it;
// the time each switch of the filter takes until the next frame is drawn (four a
// run: refused, converted, waiting or working, all), and the longest task then; the seconds "Download all" takes to the zip's announcement, and
// the longest task meanwhile. Prints one JSON line per folder.
import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { launch, serve } from './browser.mjs';

const args = process.argv.slice(2);
let site = null;
let runs = 3;
const folders = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--site') site = resolve(args[++i]);
  else if (args[i] === '--runs') runs = Number(args[++i]);
  else folders.push(resolve(args[i]));
}
const port = await serve(site);

// Before the page's scripts: every long task, the page's change handler, and the
// moments the announcement says a batch or the zip is done.
function watch() {
  window.bench = { tasks: [], announced: [] };
  new PerformanceObserver((found) => window.bench.tasks.push(...found.getEntries().map((task) => ({
    start: task.startTime, duration: task.duration })))).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', () => {
    window.bench.changeStart ??= performance.now();
  }, { capture: true });
  document.addEventListener('change', () => {
    window.bench.changeTook ??= performance.now() - window.bench.changeStart;
  });
  document.addEventListener('DOMContentLoaded', () => {
    const region = document.querySelector('[data-announce]');
    new MutationObserver(() => window.bench.announced.push({ at: performance.now(), text: region.textContent }))
      .observe(region, { childList: true, characterData: true, subtree: true });
  });
}
const longest = (page, from, to = Infinity) => page.evaluate(([from, to]) =>
  Math.max(0, ...window.bench.tasks.filter((task) => task.start > from && task.start < to).map((task) => task.duration)), [from, to]);
const announced = (page, prefix, since) => page.waitForFunction(([prefix, since]) =>
  window.bench.announced.find(({ at, text }) => at > since && text.startsWith(prefix))?.at, [prefix, since],
{ timeout: 1800000, polling: 100 }).then((handle) => handle.jsonValue());

for (const folder of folders) {
  const files = readdirSync(folder).filter((name) => /\.bmp$/i.test(name)).length;
  const result = { folder, files, seconds: [], longestTaskMs: [], handlerMs: [], filterMs: [], filterLongestTaskMs: [],
    zipSeconds: [], zipLongestTaskMs: [] };
  for (let run = 0; run < runs; run++) {
    const browser = await launch();
    try {
      const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
      await page.addInitScript(watch);
      await page.goto(`http://127.0.0.1:${port}/index.html`);
      await page.waitForTimeout(2000); // the worker readies the converter
      await page.setInputFiles('[data-picker="folder"]', folder);
      const start = await page.evaluate(() => window.bench.changeStart);
      const end = await announced(page, 'Done:', start);
      result.seconds.push((end - start) / 1000);
      // The screen may add the last rows after the batch is done.
      await page.waitForFunction((n) => document.querySelectorAll('#results > li[data-state="converted"]').length === n,
        files, { timeout: 600000, polling: 100 });
      result.longestTaskMs.push(await longest(page, start));
      result.handlerMs.push(await page.evaluate(() => window.bench.changeTook));
      await page.waitForTimeout(500);
      // Each switch of the filter, until the frame after it is drawn.
      const switches = [];
      const filterFrom = await page.evaluate(() => performance.now());
      for (const value of ['refused', 'converted', 'working', 'all']) {
        switches.push(await page.evaluate((value) => new Promise((done) => {
          const select = document.querySelector('[data-filter]');
          const from = performance.now();
          select.value = value;
          select.dispatchEvent(new Event('change'));
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - from), 0));
        }), value));
      }
      result.filterMs.push(...switches);
      result.filterLongestTaskMs.push(await longest(page, filterFrom));
      const zipFrom = await page.evaluate(() => performance.now());
      await page.locator('[data-download-all]').click();
      const zipEnd = await announced(page, `${folder.split('/').at(-1)}.zip is ready`, zipFrom);
      result.zipSeconds.push((zipEnd - zipFrom) / 1000);
      result.zipLongestTaskMs.push(await longest(page, zipFrom, zipEnd));
    } finally {
      await browser.close();
    }
  }
  console.log(JSON.stringify(result));
}
process.exit(0);
