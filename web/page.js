// The page: takes the files and folders dropped or picked, has the converter's worker
// convert them one at a time, and shows each as a row of the results list, with its
// report, a download and a view beside the original. Nothing leaves the page: files
// are read with the File API, results are Blobs, the zip is written by a worker.
//
// The rows are data first: the worker's answers change a row's state at once, and the
// screen follows once an animation frame, a few milliseconds of DOM work at a time, so
// that a folder of thousands of files neither holds the page up nor keeps the worker
// waiting for the screen.
'use strict';

const $ = (selector) => document.querySelector(selector);
const drop = $('#drop');
const pickers = { files: $('#files'), folder: $('#folder') };
const list = $('#results');
const resultsHead = $('#results-head');
const summary = $('#summary');
const progress = $('#progress');
const filter = $('#filter');
const downloadAll = $('#download-all');
const clearButton = $('#clear');
const zipState = $('#zip-state');
const skippedList = $('#skipped');
const undoBar = $('#undo-bar');
const empty = $('#empty');
const announce = $('#announce');
const number = new Intl.NumberFormat('en-GB');

// Every row, in order. A row: { file, path, twin (how many rows of its name came
// before it), state ('waiting', 'working', 'converted', 'refused', 'cancelled'),
// stage, answer, image, url, saveAs, downloaded, item (its <li> once built) }.
let rows = [];
const counts = { waiting: 0, working: 0, converted: 0, refused: 0, cancelled: 0 };
const queue = []; // the rows waiting for the converter, in order
// The rows handed to the worker, in the order it takes them: the first is the one it
// works on, the next wait in its queue, so that it never waits for the page.
let inFlight = [];
const handedAhead = 8;
const converting = () => inFlight[0] ?? null;
let worker = null;
let nextId = 0;
let batch = { total: 0, done: 0 }; // the files handed over since the converter was last idle
let zip = null; // { worker, name, progress } while the zip is written, then { url, name, size, rows }
let skipped = []; // the paths of the files in folders that are not .bmp
const takenNames = new Map(); // save name -> its row, for names no two rows share
const seenPaths = new Map(); // path -> rows of that path so far
let undo = null; // what Clear took, while it can be had back: { rows, skipped, timer }

function element(tag, properties = {}, children = []) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

const hidden = (text) => element('span', { className: 'visually-hidden', textContent: text });
const lastPart = (path) => path.slice(path.lastIndexOf('/') + 1);
const isBitmapName = (name) => /\.bmp$/i.test(name);
const byKey = (key) => (a, b) => (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : 0);
const plural = (count, one, many = `${one}s`) => `${number.format(count)} ${count === 1 ? one : many}`;

// A worker from the source text the site was built with.
function workerFrom(source) {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const made = new Worker(url);
  URL.revokeObjectURL(url);
  return made;
}

function sizeText(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB'];
  let value = bytes;
  let unit = -1;
  do {
    value /= 1000;
    unit++;
  } while (value >= 1000 && unit < units.length - 1);
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

// --- drawing, once a frame ------------------------------------------------------------

const unbuilt = []; // rows to add to the list, in order
const stale = new Set(); // rows whose item no longer shows their state
let summaryStale = false;
let frame = 0;
// The DOM work of one frame stops after this long and goes on in the next.
const frameBudget = 8;
// Every frame the browser draws costs it time in proportion to the rows in the list
// (their layout, and finding which rows are on screen), whether or not they changed: a
// long list is brought up to date a few times a second, not at every frame.
const longList = 300;
const longListPause = 150;

function redraw(row) {
  if (row) stale.add(row);
  summaryStale = true;
  if (frame) return;
  frame = -1;
  const draw = () => {
    frame = requestAnimationFrame(drawFrame);
  };
  if (rows.length > longList) setTimeout(draw, longListPause);
  else draw();
}

function drawFrame() {
  frame = 0;
  const until = performance.now() + frameBudget;
  while (unbuilt.length && performance.now() < until) {
    // Rows Clear took and Undo gave back have their items still.
    const some = unbuilt.splice(0, 10).filter((row) => !row.gone);
    list.append(...some.map((row) => row.item ?? buildItem(row)));
  }
  for (const row of stale) {
    if (performance.now() >= until) break;
    stale.delete(row);
    if (row.item && !row.gone) drawRow(row);
  }
  if (summaryStale) {
    summaryStale = false;
    drawSummary();
  }
  if (unbuilt.length || stale.size) redraw();
}

// --- the converter's worker ------------------------------------------------------

function startWorker() {
  worker = workerFrom(TINTFOLD_WORKER_SOURCE);
  worker.onmessage = ({ data }) => {
    // The answers of rows cancelled or removed while in the worker's queue are dropped.
    const row = converting();
    if (!row || data.id !== row.id) return;
    if (data.stage) {
      row.stage = { name: data.stage, percent: data.percent };
      redraw(row);
    } else {
      inFlight.shift();
      finish(row, data);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    const row = inFlight.shift();
    restartWorker(inFlight);
    if (row) finish(row, { failure: event.message || 'the converter stopped' });
  };
}

function stopWorker() {
  if (worker) worker.terminate();
  worker = null;
}

function handOver(row) {
  row.id = nextId++;
  inFlight.push(row);
  worker.postMessage({ id: row.id, file: row.file, name: row.path });
}

// The worker is kept a few files ahead; the first it holds is the one it works on.
function convertNext() {
  if (!worker) startWorker();
  while (inFlight.length < handedAhead && queue.length) handOver(queue.shift());
  const row = converting();
  if (row && row.state !== 'working') {
    row.stage = { name: 'reading', percent: 0 };
    setState(row, 'working');
  }
}

function finish(row, answer) {
  batch.done++;
  row.answer = answer;
  row.stage = null;
  if (answer.image) {
    row.image = answer.image;
    row.saveAs = uniqueSaveAs(answer.image.name, row);
    row.url = URL.createObjectURL(answer.image.blob);
  }
  setState(row, answer.image ? 'converted' : 'refused');
  convertNext();
  batchEnded();
}

// Ends the conversion at hand, if any: its worker goes, with the memory it held, and a
// new one takes on `keep`, the files the old one held in its queue, and then the rest,
// so that a cancelled conversion takes no other file with it.
function restartWorker(keep = []) {
  stopWorker();
  inFlight = [];
  startWorker();
  for (const row of keep) handOver(row);
}

// --- rows: their state -------------------------------------------------------------

function setState(row, state) {
  counts[row.state]--;
  counts[state]++;
  row.state = state;
  redraw(row);
}

// A name for the download and the zip that no other row has: the second photo_8.bmp
// picked on its own becomes "photo_8 (2).bmp".
function uniqueSaveAs(name, row) {
  let unique = name;
  for (let n = 2; takenNames.has(unique); n++) unique = name.replace(/(\.[^./]*)?$/, ` (${n})$1`);
  takenNames.set(unique, row);
  return unique;
}

function makeRow(file, path) {
  const twins = seenPaths.get(path) ?? 0;
  seenPaths.set(path, twins + 1);
  const row = { file, path, twin: twins + 1, state: 'waiting', downloaded: false, item: null };
  counts.waiting++;
  return row;
}

// Each reason the converter gives (doc/web.md), in words a person understands; the
// tool's own line stays one click away, in Report.
const reasonWords = {
  not_a_bitmap: () => 'Not a BMP file.',
  zero_size: () => 'The image has no size: its width or height is zero or negative.',
  too_large: () => 'The image is too large: its width and height must be at most 65,535 pixels.',
  not_24_bit: ({ bitsPerPixel }) => (bitsPerPixel == null ? 'Not a 24-bit image.'
    : `Not a 24-bit image: this one has ${number.format(bitsPerPixel)} bits per pixel.`),
  compressed: () => 'The image is compressed: only uncompressed BMPs convert.',
  no_pixels: () => 'The file holds no pixels: it ends where they should begin.',
  cut_short: () => 'The file is cut short: it ends before its last row.',
  read_error: () => 'The file could not be read: it may have been moved or changed since it was chosen.',
  changed: () => 'The file changed while it was read.',
  out_of_memory: () => 'The image is too large for the memory this page can have.',
  save_failed: () => 'The result could not be kept.',
};

// What the row says of a file the converter did not convert, and whether the
// command-line tool would.
function refusal(answer) {
  if (answer.failure) return { text: `The converter failed: ${answer.failure}.` };
  const facts = answer.facts;
  if (!facts) return { text: 'Not converted: Report has the tool\'s words.' };
  const words = facts.reasons.map((reason) => reasonWords[reason]?.(facts) ?? `Not converted (${reason}).`);
  return { text: words.join(' ') || 'Not converted: Report has the tool\'s words.', toTool: facts.reasons.includes('out_of_memory') };
}

function stateWords(row) {
  const words = { waiting: 'Waiting', converted: 'Converted', cancelled: 'Cancelled' };
  if (row.state === 'working') {
    const { name, percent } = row.stage ?? { name: 'reading', percent: 0 };
    if (name === 'reading') return `Reading: ${percent} %`;
    return name === 'writing' ? 'Writing' : 'Counting colours, choosing the palette, mapping';
  }
  if (row.state === 'refused') return refusal(row.answer).text;
  return words[row.state];
}

// --- rows: on screen ---------------------------------------------------------------

// A row's button: its label, the row's path for screen readers, and its data- hook
// (the list's one click listener finds the row from it).
function rowButton(row, label, hook) {
  const button = element('button', { type: 'button' }, [label, hidden(` ${row.path}`)]);
  button.dataset[hook] = '';
  return button;
}

const rowTemplate = $('#row-template').content.firstElementChild;
const rowOfItem = new WeakMap();

// A row's item, cloned from the page's template: a list of thousands is made a frame
// at a time, and a clone costs a fraction of building each element.
function buildItem(row) {
  const item = rowTemplate.cloneNode(true);
  row.item = item;
  rowOfItem.set(item, row);
  item.dataset.input = row.path;
  const part = (selector) => item.querySelector(selector);
  const file = lastPart(row.path);
  part('.folder').textContent = row.path.slice(0, row.path.length - file.length);
  part('.file').textContent = file;
  // A second file of the same name (picked apart, so without its folder) says which it is.
  if (row.twin > 1) part('.name').append(' ', element('span', { className: 'twin', textContent: `(file ${row.twin} of this name)` }));
  row.parts = {
    thumb: part('.thumb'),
    icon: part('.icon'),
    stateText: part('.state-text'),
    meter: part('progress'),
    meta: part('.meta'),
    report: part('.report'),
    reportBox: part('.report-box'),
    toTool: null,
    actions: part('.actions'),
    cancel: part('[data-cancel]'),
    retry: null,
    remove: part('[data-remove]'),
  };
  const { parts } = row;
  parts.meta.textContent = sizeText(row.file.size);
  parts.meter.setAttribute('aria-label', `Progress of ${row.path}`);
  parts.report.setAttribute('aria-label', `Report for ${row.path}`);
  for (const button of [parts.cancel, parts.remove]) button.lastChild.textContent = ` ${row.path}`;
  drawRow(row);
  return item;
}

// The parts only some rows need, made when first needed.
function retryButton(row) {
  row.parts.retry ??= rowButton(row, 'Retry', 'retry');
  if (!row.parts.retry.isConnected) row.parts.remove.before(row.parts.retry);
  return row.parts.retry;
}
function toToolLine(row) {
  if (!row.parts.toTool) {
    row.parts.toTool = element('p', { className: 'to-tool' }, [
      'The ', element('a', { href: $('[data-tool-link]').href, textContent: 'command-line tool' }),
      ' converts it: it takes as much memory as the computer has.']);
    row.parts.reportBox.before(row.parts.toTool);
  }
  return row.parts.toTool;
}

list.addEventListener('click', (event) => {
  const control = event.target.closest('[data-cancel], [data-retry], [data-remove], [data-compare], [data-download]');
  const row = control && rowOfItem.get(control.closest('.result'));
  if (!row) return;
  if (control.matches('[data-download]')) row.downloaded = true;
  else if (control.matches('[data-cancel]')) cancel(row);
  else if (control.matches('[data-retry]')) retry(row);
  else if (control.matches('[data-remove]')) removeRow(row);
  else compareView.open({ title: row.path, original: row.file, converted: row.image.blob, image: row.image });
});

function drawRow(row) {
  const { item, parts, state, answer } = row;
  const hadFocus = item.contains(document.activeElement) ? document.activeElement : null;
  item.dataset.state = state;
  const icons = { waiting: '…', working: '⟳', converted: '✓', refused: '✕', cancelled: '–' };
  parts.icon.textContent = icons[state];
  parts.stateText.textContent = stateWords(row);
  if (state === 'working' && row.stage) {
    if (row.stage.name === 'reading') parts.meter.value = row.stage.percent;
    else parts.meter.removeAttribute('value');
  }
  parts.meter.hidden = state !== 'working';
  parts.cancel.hidden = state !== 'working' && state !== 'waiting';
  if (state === 'cancelled') retryButton(row).hidden = false;
  else if (parts.retry) parts.retry.hidden = true;
  const toTool = state === 'refused' && refusal(answer).toTool;
  if (toTool) toToolLine(row).hidden = false;
  else if (parts.toTool) parts.toTool.hidden = true;
  // Only a row the converter has answered has a report to open.
  const report = state === 'converted' || state === 'refused' ? answer.report ?? '' : '';
  parts.report.textContent = report;
  parts.reportBox.hidden = report === '';
  if (answer && (state === 'converted' || state === 'refused')) drawFigures(row);
  if (state === 'converted' && !parts.download) drawResult(row);
  // A focused button that has just gone hands the focus to the row's next one.
  if (hadFocus && hadFocus.closest('[hidden]')) firstButton(item)?.focus();
}

function drawFigures(row) {
  const facts = row.answer.facts ?? {};
  const meta = [];
  if (facts.width != null) meta.push(`${number.format(facts.width)} × ${number.format(facts.height)}`);
  if (facts.coloursFound != null) {
    meta.push(`${number.format(facts.coloursFound)} colours` +
      (facts.paletteSize != null ? ` → ${number.format(facts.paletteSize)}` : ''));
  }
  // A failed run carries no image.
  const size = sizeText(row.file?.size ?? 0);
  meta.push(row.image ? `${size} → ${sizeText(row.image.blob.size)}` : size);
  row.parts.meta.textContent = meta.join(' · ');
  // What the converter said, for tests and styles (doc/web.md).
  row.item.dataset.outcome = row.answer.facts?.outcome ?? 'failed';
  row.item.dataset.reasons = row.answer.facts?.reasons.join(' ') ?? '';
}

function drawResult(row) {
  const { image, parts } = row;
  const { thumbnail } = image;
  if (thumbnail) {
    const canvas = element('canvas', { width: thumbnail.width, height: thumbnail.height });
    canvas.getContext('2d').putImageData(new ImageData(thumbnail.rgba, thumbnail.width, thumbnail.height), 0, 0);
    canvas.classList.toggle('pixelated', Math.max(canvas.width, canvas.height) < 48);
    parts.thumb.append(canvas);
    image.thumbnail = null;
  }
  parts.compare = rowButton(row, 'Compare', 'compare');
  parts.download = element('a', { className: 'button primary', href: row.url, download: lastPart(row.saveAs) },
    ['Download', hidden(` ${row.saveAs}`)]);
  parts.download.dataset.download = row.saveAs;
  parts.actions.prepend(parts.compare, parts.download);
}

const firstButton = (item) => item && [...item.querySelectorAll('.actions > :is(a, button)')].find((button) => !button.hidden);

// Brings a row's item up to date now, for a user's action on it that moves the focus.
function drawNow(row) {
  stale.delete(row);
  if (row.item) drawRow(row);
}

// --- rows: the user's actions --------------------------------------------------------

function cancel(row) {
  if (row === converting()) {
    restartWorker(inFlight.slice(1));
    batch.done++;
  } else if (row.state === 'waiting') {
    if (inFlight.includes(row)) inFlight.splice(inFlight.indexOf(row), 1);
    else queue.splice(queue.indexOf(row), 1);
    batch.total--;
  } else return;
  row.stage = null;
  setState(row, 'cancelled');
  drawNow(row);
  convertNext();
  batchEnded();
}

function retry(row) {
  if (row.state !== 'cancelled') return;
  if (toGo() === 0) batch = { total: 0, done: 0 };
  batch.total++;
  queue.push(row);
  setState(row, 'waiting');
  drawNow(row);
  row.parts?.cancel.focus();
  convertNext();
}

// A removed row takes everything it held with it: the image's Blob and its URL.
function release(row) {
  if (row.url) URL.revokeObjectURL(row.url);
  if (row.saveAs && takenNames.get(row.saveAs) === row) takenNames.delete(row.saveAs);
  row.url = null;
  row.image = null;
  row.file = null;
  row.answer = null;
  row.gone = true;
}

function removeRow(row) {
  if (row.state === 'working' || row.state === 'waiting') cancel(row);
  const at = rows.indexOf(row);
  // The focus goes to the next row's first button, or the one before's, or the picker.
  const focused = row.item?.contains(document.activeElement);
  counts[row.state]--;
  release(row);
  rows.splice(at, 1);
  row.item?.remove();
  if (focused) {
    const visible = (other) => other.item?.isConnected && other.item.offsetParent !== null;
    const next = rows.slice(at).find(visible) ?? rows.slice(0, at).reverse().find(visible);
    (firstButton(next?.item) ?? $('[data-open="files"]')).focus();
  }
  redraw();
}

// Clearing also replaces the converter's worker, which lets go of all the memory the
// largest image so far made it take. While some results are not downloaded, or files
// are still to come, Undo brings them back for a few seconds.
const undoSeconds = 10;
function clearAll() {
  const unsaved = rows.filter((row) => (row.state === 'converted' && !row.downloaded) ||
    row.state === 'waiting' || row.state === 'working').length;
  forgetUndo();
  const taken = { rows, skipped };
  queue.length = 0;
  restartWorker();
  for (const row of rows) if (row.state === 'working') row.state = 'waiting';
  rows = [];
  skipped = [];
  for (const state of Object.keys(counts)) counts[state] = 0;
  unbuilt.length = 0;
  stale.clear();
  list.replaceChildren();
  batch = { total: 0, done: 0 };
  dropZip();
  zipState.textContent = '';
  if (unsaved === 0) {
    forget(taken);
    // Clear, disabled now, hands the focus on.
    if (document.activeElement === clearButton) $('[data-open="files"]').focus();
  } else {
    undo = { ...taken, timer: setTimeout(forgetUndo, undoSeconds * 1000) };
    $('#undo-text').textContent = `Cleared ${plural(taken.rows.length, 'row')}, ${number.format(unsaved)} not yet downloaded. `;
    undoBar.hidden = false;
    undoBar.querySelector('button').focus();
  }
  redraw();
}

function forget({ rows: gone }) {
  for (const row of gone) release(row);
  takenNames.clear();
  seenPaths.clear();
}

function forgetUndo() {
  if (!undo) return;
  clearTimeout(undo.timer);
  forget(undo);
  undo = null;
  const focused = undoBar.contains(document.activeElement);
  undoBar.hidden = true;
  if (focused) $('[data-open="files"]').focus();
}

function undoClear() {
  if (!undo) return;
  clearTimeout(undo.timer);
  const { rows: back, skipped: skippedBack } = undo;
  undo = null;
  undoBar.hidden = true;
  add([], { back, skippedHere: skippedBack });
  $('[data-open="files"]').focus();
}

// Files go to the list and the queue at once; the worker takes them one at a time,
// and the screen adds their rows a frame's worth at a time. `back` are rows Clear took.
function add(found, { back = [], skippedHere = [] } = {}) {
  if (undo && (found.length || skippedHere.length)) forgetUndo();
  const idle = toGo() === 0;
  skipped.push(...skippedHere);
  const made = [...back, ...found.map(({ file, path }) => makeRow(file, path))];
  if (made.length === 0) {
    redraw();
    return;
  }
  for (const row of back) {
    counts[row.state]++;
    row.gone = false;
    stale.add(row);
  }
  const waiting = made.filter((row) => row.state === 'waiting');
  if (idle) batch = { total: 0, done: 0 };
  batch.total += waiting.length;
  rows.push(...made);
  queue.push(...waiting);
  unbuilt.push(...made);
  convertNext();
  redraw();
}

// --- summary, filter, announcement -------------------------------------------------

const toGo = () => counts.waiting + counts.working;

function summaryParts() {
  const parts = [`${number.format(counts.converted)} converted`, `${number.format(counts.refused)} refused`];
  if (counts.cancelled) parts.push(`${number.format(counts.cancelled)} cancelled`);
  if (toGo()) parts.push(`${number.format(toGo())} to go`);
  return parts;
}

// One announcement when the converter has nothing left to do, not one per file.
function batchEnded() {
  if (toGo() === 0 && batch.total > 0) {
    const parts = summaryParts();
    if (skipped.length) parts.push(`${plural(skipped.length, 'other file')} skipped`);
    announce.textContent = `Done: ${parts.join(', ')}.`;
    batch = { total: 0, done: 0 };
  }
  redraw();
}

function linkButton(text, hook, onClick) {
  const button = element('button', { type: 'button', className: 'link' }, [text]);
  button.dataset[hook] = '';
  button.addEventListener('click', onClick);
  return button;
}

// The summary's parts are made once and only their words change, so that a link with
// the focus stays while the batch goes on.
const counted = document.createTextNode('');
const refusedPart = element('span', {}, [' — ', linkButton('show refused', 'showRefused', () => {
  setFilter('refused');
  filter.focus();
})]);
const skippedWords = document.createTextNode('');
const showSkipped = linkButton('show', 'showSkipped', toggleSkipped);
showSkipped.setAttribute('aria-controls', 'skipped');
const skippedPart = element('span', {}, [skippedWords, ' — ', showSkipped]);
summary.append(counted);

function drawSummary() {
  const any = rows.length > 0;
  resultsHead.hidden = !any && skipped.length === 0;
  empty.hidden = any || Boolean(undo);
  counted.data = any ? summaryParts().join(', ') : '';
  const place = (part, shown) => {
    if (!shown) part.remove();
    else if (!part.isConnected) summary.append(part);
  };
  place(refusedPart, counts.refused > 0 && filter.value !== 'refused');
  place(skippedPart, skipped.length > 0);
  if (refusedPart.isConnected && skippedPart.isConnected && refusedPart.nextSibling !== skippedPart) {
    refusedPart.after(skippedPart);
  }
  if (skipped.length) {
    const open = !skippedList.hidden;
    skippedWords.data = `${any ? '; ' : ''}${plural(skipped.length, 'other file')} skipped`;
    showSkipped.textContent = open ? 'hide' : 'show';
    showSkipped.setAttribute('aria-expanded', String(open));
  } else skippedList.hidden = true;
  progress.hidden = toGo() === 0;
  progress.max = Math.max(1, batch.total);
  progress.value = batch.done;
  drawZipButton();
  clearButton.disabled = !any;
}

function toggleSkipped() {
  const opening = skippedList.hidden;
  if (opening) skippedList.replaceChildren(...skipped.map((path) => element('li', { textContent: path })));
  else skippedList.replaceChildren();
  skippedList.hidden = !opening;
  drawSummary();
}

// The filter is one attribute on the list; the rows' own containment keeps its cost to
// the rows on screen.
function setFilter(value) {
  filter.value = value;
  list.dataset.showing = value;
  redraw();
}

// --- download all ------------------------------------------------------------------

function dropZip() {
  if (zip?.worker) zip.worker.terminate();
  if (zip?.url) URL.revokeObjectURL(zip.url);
  zip = null;
}

// Named after the folder the rows came from, when they all came from one.
function zipName(ready) {
  const top = (path) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : null);
  const first = top(ready[0].path);
  return first && ready.every((row) => top(row.path) === first) ? `${first}.zip` : 'tintfold.zip';
}

// While files are still to come the button says what the zip will hold.
function drawZipButton() {
  const converted = counts.converted;
  downloadAll.disabled = converted === 0 || Boolean(zip?.worker);
  downloadAll.textContent = toGo() && converted ? `Download the ${number.format(converted)} done so far` : 'Download all as .zip';
  if (zip?.worker) {
    const { done, total, percent } = zip.progress;
    zipState.textContent = `Writing ${zip.name}: ${number.format(done)} of ${plural(total, 'image')} (${percent} %)`;
  } else if (zip?.url) {
    const inZip = rows.filter((row) => row.state === 'converted' && zip.rows.has(row)).length;
    const since = converted - inZip;
    zipState.textContent = `${zip.name}: ${plural(zip.rows.size, 'image')}, ${sizeText(zip.size)}` +
      (since ? `; ${plural(since, 'image')} converted since ${since === 1 ? 'is' : 'are'} not in it` : '');
  }
}

// The zip holds exactly the converted rows on screen, each under its path.
function downloadZip() {
  const ready = rows.filter((row) => row.state === 'converted');
  if (ready.length === 0) return;
  dropZip();
  const writer = workerFrom(TINTFOLD_ZIP_WORKER_SOURCE);
  const name = zipName(ready);
  zip = { worker: writer, name, progress: { done: 0, total: ready.length, percent: 0 } };
  writer.onmessage = ({ data }) => {
    if (data.total) {
      zip.progress = data;
      redraw();
      return;
    }
    writer.terminate();
    zip = null;
    if (data.failure) {
      zipState.textContent = `The zip could not be written: ${data.failure}`;
      announce.textContent = zipState.textContent;
    } else {
      zip = { url: URL.createObjectURL(data.zip), name, size: data.zip.size, rows: new Set(ready) };
      for (const row of ready) row.downloaded = true;
      const link = element('a', { href: zip.url, download: name });
      document.body.append(link);
      link.click();
      link.remove();
      announce.textContent = `${name} is ready: ${plural(ready.length, 'image')}, ${sizeText(data.zip.size)}.`;
    }
    redraw();
  };
  writer.onerror = (event) => {
    event.preventDefault();
    writer.onmessage({ data: { failure: event.message || 'the zip writer stopped' } });
  };
  writer.postMessage({ entries: ready.map((row) => ({ path: row.saveAs, blob: row.image.blob })) });
  redraw();
}

// --- picking and dropping ----------------------------------------------------------

// Files picked one by one are converted whatever their names; from a folder, only
// the .bmp files, under their paths from the folder chosen, and the others are counted.
function picked(input) {
  const files = [...input.files];
  if (input !== pickers.folder) return { found: files.map((file) => ({ file, path: file.name })), skippedHere: [] };
  const all = files.map((file) => ({ file, path: file.webkitRelativePath || file.name })).sort(byKey('path'));
  return {
    found: all.filter(({ path }) => isBitmapName(path)),
    skippedHere: all.filter(({ path }) => !isBitmapName(path)).map(({ path }) => path),
  };
}

for (const input of Object.values(pickers)) {
  input.addEventListener('change', () => {
    const { found, skippedHere } = picked(input);
    add(found, { skippedHere });
    input.value = '';
  });
}
for (const button of document.querySelectorAll('[data-open]')) {
  button.addEventListener('click', () => pickers[button.dataset.open].click());
}

// A dropped folder is walked for the .bmp files in it and its folders; dropped files
// are taken as they are.
async function dropped(transfer) {
  const entries = [...transfer.items].map((item) => item.webkitGetAsEntry?.()).filter(Boolean);
  if (entries.length === 0) return { found: [...transfer.files].map((file) => ({ file, path: file.name })) };
  const found = [];
  const skippedHere = [];
  const walk = async (entry, chosen) => {
    const path = entry.fullPath.replace(/^\//, '');
    if (entry.isFile) {
      if (!chosen && !isBitmapName(entry.name)) {
        skippedHere.push(path);
        return;
      }
      const file = await new Promise((done, failed) => entry.file(done, failed));
      found.push({ file, path });
      return;
    }
    const reader = entry.createReader();
    const inside = [];
    for (;;) {
      const some = await new Promise((done, failed) => reader.readEntries(done, failed));
      if (some.length === 0) break;
      inside.push(...some);
    }
    inside.sort(byKey('name'));
    for (const child of inside) await walk(child, false);
  };
  for (const entry of entries) await walk(entry, true);
  return { found, skippedHere };
}

for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  dropped(event.dataTransfer).then(({ found, skippedHere = [] }) => add(found, { skippedHere }));
});

// The bundled sample (sample.js holds its bytes), for a first look without a BMP at hand.
$('[data-sample]').addEventListener('click', () => {
  const bytes = Uint8Array.from(atob(TINTFOLD_SAMPLE), (c) => c.charCodeAt(0));
  add([{ file: new File([bytes], 'sample.bmp', { type: 'image/bmp' }), path: 'sample.bmp' }]);
  $('[data-open="files"]').focus();
});

filter.addEventListener('change', () => setFilter(filter.value));
downloadAll.addEventListener('click', downloadZip);
clearButton.addEventListener('click', clearAll);
undoBar.querySelector('[data-undo]').addEventListener('click', undoClear);

// Leaving the page loses the results: the browser asks first while some are not yet
// downloaded or still to come.
window.addEventListener('beforeunload', (event) => {
  if (toGo() || undo || rows.some((row) => row.state === 'converted' && !row.downloaded)) {
    event.preventDefault();
    event.returnValue = '';
  }
});

// Opened with .bmp files from the system, as an installed app.
if ('launchQueue' in window) {
  window.launchQueue.setConsumer(async ({ files }) => {
    const opened = await Promise.all(files.map((handle) => handle.getFile()));
    add(opened.map((file) => ({ file, path: file.name })));
  });
}

// From a web host the page keeps its files for use offline; opened from a folder it
// has them already.
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('service-worker.js').catch(() => {});
}

// The worker starts with the page, so that the first file finds it ready.
startWorker();
redraw();
