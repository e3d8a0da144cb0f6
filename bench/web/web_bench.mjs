// Times the browser page in headless Chromium (bench/web/web.sh runs it): each set of
// files is handed to the page's file input at once, and the time runs from the
// input's change event until every result's download is ready (from two seconds
// after the page loaded), by the page's clock. Each run uses a
// fresh browser, so that the peak resident memory of its renderer (the page and its
// worker) is that run's own.
//
//   node web_bench.mjs --site build-web/site --runs 5 --set NAME FILE... [--set NAME FILE...]
//
// Prints one JSON line per set: the wall time of every run in seconds, the tool's own
// "Finished in" times of the last run, and the largest renderer peak RSS in MiB.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launch, serve } from './browser.mjs';

const args = process.argv.slice(2);
let site = null;
let runs = 5;
const sets = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--site') site = resolve(args[++i]);
  else if (args[i] === '--runs') runs = Number(args[++i]);
  else if (args[i] === '--set') sets.push({ name: args[++i], files: [] });
  else sets.at(-1).files.push(resolve(args[i]));
}

const port = await serve(site);

// Peak RSS (VmHWM) of each renderer process below `ancestor`, in MiB.
function rendererPeaks(ancestor) {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const parent = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  const peaks = [];
  const walk = (pid) => {
    for (const child of children.get(pid) || []) {
      try {
        const command = readFileSync(`/proc/${child}/cmdline`, 'utf8');
        if (command.includes('--type=renderer')) {
          const kib = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${child}/status`, 'utf8'))[1]);
          peaks.push(kib / 1024);
        }
      } catch {
        // gone meanwhile
      }
      walk(child);
    }
  };
  walk(ancestor);
  return peaks;
}

for (const set of sets) {
  const seconds = [];
  let finished = [];
  let peak = 0;
  for (let run = 0; run < runs; run++) {
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${port}/index.html`);
      // The page starts its worker on loading, and the worker readies the converter
      // (see web/worker.js); nobody drops a file within two seconds of opening it.
      await page.waitForTimeout(2000);
      // The clock starts when the picker hands the files to the page (its change
      // event, before the page's own handler), as when a user has chosen them.
      await page.evaluate(() => document.addEventListener('change', () => {
        window.benchStart ??= performance.now();
      }, { capture: true }));
      await page.setInputFiles('[data-picker="files"]', set.files);
      // Done when every row has its final state and each converted one its download.
      await page.waitForFunction((n) => {
        const done = document.querySelectorAll('#results > li').length === n &&
          !document.querySelector('#results > li:is([data-state="waiting"], [data-state="working"])') &&
          [...document.querySelectorAll('#results > li[data-state="converted"]')].every((item) =>
            item.querySelector('[data-download]')?.href.startsWith('blob:'));
        if (done) window.benchEnd ??= performance.now();
        return done;
      }, set.files.length, { timeout: 600000, polling: 5 });
      seconds.push(await page.evaluate(() => (window.benchEnd - window.benchStart) / 1000));
      const reports = await page.locator('[data-report]').allTextContents();
      finished = reports.map((report) => /Finished in (.*)$/.exec(report)?.[1] ?? 'none');
      peak = Math.max(peak, ...rendererPeaks(process.pid)); // the browser is a child of this process
    } finally {
      await browser.close();
    }
  }
  console.log(JSON.stringify({ set: set.name, files: set.files.length, seconds, finished, peak_rss_mib: peak }));
}
process.exit(0);
