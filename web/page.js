// The page: takes the files and folders dropped or picked, has the converter's worker
// convert them one at a time, and shows each as a row of the results list, with its
// report, a download and a view beside the original. Nothing leaves the page: files
// are read with the File API, results are Blobs, the zip is written by a worker.
'use strict';

const $ = (selector) => document.querySelector(selector);
const drop = $('#drop');
const pickers = { files: $('#files'), folder: $('#folder') };
const list = $('#results');
const summary = $('#summary');
const progress = $('#progress');
const filter = $('#filter');
const downloadAll = $('#download-all');
const clearButton = $('#clear');
const zipState = $('#zip-state');
const empty = $('#empty');
const announce = $('#announce');

// Every row on screen, in order. A row: { file, path, item (the <li>), state
// ('waiting', 'working', 'converted', 'refused', 'cancelled'), image, url, saveAs,
// downloaded }.
let rows = [];
const queue = []; // the rows waiting for the converter, in order
let current = null; // the row the converter works on
let worker = null;
let nextId = 0;
let batch = { total: 0, done: 0 }; // the files handed over since the converter was last idle
let zip = null; // { worker } while the zip is written, then { url }

function element(tag, properties = {}, children = []) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

const hidden = (text) => element('span', { className: 'visually-hidden', textContent: text });
const lastPart = (path) => path.slice(path.lastIndexOf('/') + 1);
const isBitmapName = (name) => /\.bmp$/i.test(name);
const byKey = (key) => (a, b) => (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : 0);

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

// --- the converter's worker ------------------------------------------------------

function startWorker() {
  worker = workerFrom(TINTFOLD_WORKER_SOURCE);
  worker.onmessage = ({ data }) => {
    if (!current || data.id !== current.id) return;
    if (data.stage) showStage(current, data.stage, data.percent);
    else finish(current, data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    const row = current;
    stopWorker();
    if (row) finish(row, { failure: event.message || 'the converter stopped' });
  };
}

function stopWorker() {
  if (worker) worker.terminate();
  worker = null;
}

// The next waiting file goes to the worker once the one before has come back, so
// that a cancelled conversion takes no other file with it.
function convertNext() {
  if (current || queue.length === 0) return;
  current = queue.shift();
  current.id = nextId++;
  if (!worker) startWorker();
  setState(current, 'working');
  showStage(current, 'reading', 0);
  worker.postMessage({ id: current.id, file: current.file, name: current.path });
}

function finish(row, answer) {
  current = null;
  batch.done++;
  showResult(row, answer);
  convertNext();
  showSummary();
}

// Ends the conversion at hand, if any: its worker goes, with the memory it held, and a
// new one takes the queue on.
function restartWorker() {
  stopWorker();
  current = null;
  startWorker();
}

// --- rows --------------------------------------------------------------------------

function setState(row, state, text) {
  row.state = state;
  row.item.dataset.state = state;
  const icons = { waiting: '…', working: '⟳', converted: '✓', refused: '✕', cancelled: '–' };
  row.icon.textContent = icons[state];
  const words = { waiting: 'Waiting', working: 'Working', converted: 'Converted', refused: 'Refused', cancelled: 'Cancelled' };
  row.stateText.textContent = text ?? words[state];
  row.cancel.hidden = state !== 'working' && state !== 'waiting';
}

function showStage(row, stage, percent) {
  const words = {
    converting: 'Counting colours, choosing the palette, mapping',
    writing: 'Writing',
  };
  row.stateText.textContent = stage === 'reading' ? `Reading: ${percent} %` : words[stage];
  if (stage === 'reading') row.meter.value = percent;
  else row.meter.removeAttribute('value');
  row.meter.hidden = false;
}

function makeRow(file, path) {
  const folder = path.slice(0, path.length - lastPart(path).length);
  const item = element('li', { className: 'result' });
  item.dataset.input = path;
  const row = { file, path, item, state: 'waiting', downloaded: false };
  row.thumb = element('div', { className: 'thumb' });
  row.icon = element('span', { className: 'icon' });
  row.icon.setAttribute('aria-hidden', 'true');
  row.stateText = element('span', { className: 'state-text' });
  row.meter = element('progress', { max: 100, hidden: true });
  row.meter.setAttribute('aria-label', `Progress of ${path}`);
  row.meta = element('p', { className: 'meta', textContent: sizeText(file.size) });
  row.report = element('pre', { className: 'report', tabIndex: 0 });
  row.report.dataset.report = '';
  row.report.setAttribute('aria-label', `Report for ${path}`);
  row.actions = element('div', { className: 'actions' });
  row.cancel = rowButton(row, 'Cancel', 'cancel', () => cancel(row));
  row.actions.append(row.cancel, rowButton(row, 'Remove', 'remove', () => removeRow(row)));
  item.append(
    row.thumb,
    element('div', { className: 'info' }, [
      element('p', { className: 'name' }, [
        element('span', { className: 'folder', textContent: folder }),
        element('span', { className: 'file', textContent: lastPart(path) }),
      ]),
      row.meta,
      element('p', { className: 'state' }, [row.icon, ' ', row.stateText, ' ', row.meter]),
      element('details', { className: 'report-box' }, [element('summary', { textContent: 'Report' }), row.report]),
    ]),
    row.actions,
  );
  setState(row, 'waiting');
  return row;
}

// A row's button: its label, the row's path for screen readers, and its data- hook.
function rowButton(row, label, hook, onClick) {
  const button = element('button', { type: 'button' }, [label, hidden(` ${row.path}`)]);
  button.dataset[hook] = '';
  button.addEventListener('click', onClick);
  return button;
}

// A name for the download and the zip that no other row on screen has: the second
// photo_8.bmp picked on its own becomes "photo_8 (2).bmp".
function uniqueSaveAs(name) {
  const taken = new Set(rows.map((row) => row.saveAs).filter(Boolean));
  let unique = name;
  for (let n = 2; taken.has(unique); n++) unique = name.replace(/(\.[^./]*)?$/, ` (${n})$1`);
  return unique;
}

function showResult(row, answer) {
  row.meter.hidden = true;
  row.report.textContent = answer.report ?? '';
  // What the report says, as the converter gives it (doc/web.md).
  const facts = answer.facts ?? { outcome: 'failed', reasons: [] };
  row.item.dataset.outcome = facts.outcome;
  row.item.dataset.reasons = facts.reasons.join(' ');
  const meta = [];
  if (facts.width != null) meta.push(`${facts.width} × ${facts.height}`);
  if (facts.coloursFound != null) {
    meta.push(facts.paletteSize != null ? `${facts.coloursFound} colours → ${facts.paletteSize}` : `${facts.coloursFound} colours`);
  }
  // A failed run carries no image.
  meta.push(answer.image ? `${sizeText(row.file.size)} → ${sizeText(answer.image.blob.size)}` : sizeText(row.file.size));
  row.meta.textContent = meta.join(' · ');
  if (answer.failure) {
    setState(row, 'refused', `Refused: the converter failed (${answer.failure})`);
    return;
  }
  if (!answer.image) {
    const reasons = row.report.textContent.trimEnd().split('\n');
    let reason = reasons[reasons.length - 1];
    if (facts.reasons.includes('out_of_memory')) reason += ' Too large for this page: the command-line tool converts it.';
    setState(row, 'refused', `Refused: ${reason}`);
    return;
  }
  const image = answer.image;
  row.image = image;
  row.saveAs = uniqueSaveAs(image.name);
  row.url = URL.createObjectURL(image.blob);
  const canvas = element('canvas', { width: image.thumbnail.width, height: image.thumbnail.height });
  canvas.getContext('2d').putImageData(
    new ImageData(image.thumbnail.rgba, image.thumbnail.width, image.thumbnail.height), 0, 0);
  image.thumbnail = null;
  canvas.classList.toggle('pixelated', Math.max(canvas.width, canvas.height) < 48);
  row.thumb.append(canvas);
  const compare = rowButton(row, 'Compare', 'compare', () => openCompare(row));
  const link = element('a', { className: 'button primary', href: row.url, download: lastPart(row.saveAs) },
    ['Download', hidden(` ${row.saveAs}`)]);
  link.dataset.download = row.saveAs;
  link.addEventListener('click', () => {
    row.downloaded = true;
  });
  row.actions.prepend(compare, link);
  setState(row, 'converted');
}

function cancel(row) {
  if (row === current) {
    restartWorker();
    batch.done++;
  } else if (queue.includes(row)) {
    queue.splice(queue.indexOf(row), 1);
    batch.total--;
  } else return;
  row.meter.hidden = true;
  setState(row, 'cancelled');
  convertNext();
  showSummary();
}

// A removed row takes everything it held with it: the image's Blob and its URL.
function release(row) {
  if (row.url) URL.revokeObjectURL(row.url);
  row.url = null;
  row.image = null;
  row.file = null;
}

function removeRow(row) {
  if (row === current || queue.includes(row)) cancel(row);
  release(row);
  row.item.remove();
  rows = rows.filter((other) => other !== row);
  showSummary();
}

// Clearing also replaces the converter's worker, which lets go of all the memory the
// largest image so far made it take.
function clearAll() {
  queue.length = 0;
  restartWorker();
  for (const row of rows) release(row);
  rows = [];
  list.replaceChildren();
  batch = { total: 0, done: 0 };
  dropZip();
  zipState.textContent = '';
  showSummary();
}

// Files go to the list and the queue at once; the worker takes them one at a time.
function add(found) {
  if (found.length === 0) return;
  const made = found.map(({ file, path }) => makeRow(file, path));
  rows.push(...made);
  queue.push(...made);
  if (!current && queue.length === made.length) batch = { total: 0, done: 0 };
  batch.total += made.length;
  list.append(...made.map((row) => row.item));
  convertNext();
  showSummary();
}

// --- summary, filter, announcement -------------------------------------------------

function showSummary() {
  const count = (state) => rows.filter((row) => row.state === state).length;
  const converted = count('converted');
  const refused = count('refused');
  const cancelled = count('cancelled');
  const toGo = count('waiting') + count('working');
  const parts = [`${converted} converted`, `${refused} refused`];
  if (cancelled) parts.push(`${cancelled} cancelled`);
  if (toGo) parts.push(`${toGo} to go`);
  summary.replaceChildren(rows.length ? parts.join(', ') : '');
  if (refused && filter.value !== 'refused') {
    const show = element('button', { type: 'button', className: 'link' }, ['show refused']);
    show.dataset.showRefused = '';
    show.addEventListener('click', () => setFilter('refused'));
    summary.append(' — ', show);
  }
  progress.hidden = toGo === 0;
  progress.max = Math.max(1, batch.total);
  progress.value = batch.done;
  downloadAll.disabled = converted === 0 || Boolean(zip?.worker);
  clearButton.disabled = rows.length === 0;
  empty.hidden = rows.length > 0;
  // One announcement when the converter has nothing left to do, not one per file.
  if (toGo === 0 && batch.total > 0) {
    announce.textContent = `Done: ${parts.join(', ')}.`;
    batch = { total: 0, done: 0 };
  }
}

function setFilter(value) {
  filter.value = value;
  list.dataset.showing = value;
  showSummary();
}

// --- download all ------------------------------------------------------------------

function dropZip() {
  if (zip?.worker) zip.worker.terminate();
  if (zip?.url) URL.revokeObjectURL(zip.url);
  zip = null;
}

// The zip holds exactly the converted rows on screen, each under its path.
function downloadZip() {
  const ready = rows.filter((row) => row.state === 'converted');
  if (ready.length === 0) return;
  dropZip();
  const writer = workerFrom(TINTFOLD_ZIP_WORKER_SOURCE);
  zip = { worker: writer };
  zipState.textContent = `Writing the zip: 0 of ${ready.length}`;
  writer.onmessage = ({ data }) => {
    if (data.total) {
      zipState.textContent = `Writing the zip: ${data.done} of ${data.total}`;
      return;
    }
    writer.terminate();
    zip = null;
    if (data.failure) {
      zipState.textContent = `The zip could not be written: ${data.failure}`;
    } else {
      zip = { url: URL.createObjectURL(data.zip) };
      for (const row of ready) row.downloaded = true;
      const link = element('a', { href: zip.url, download: 'tintfold.zip' });
      document.body.append(link);
      link.click();
      link.remove();
      zipState.textContent = `tintfold.zip: ${ready.length} images, ${sizeText(data.zip.size)}`;
    }
    showSummary();
  };
  writer.onerror = (event) => {
    event.preventDefault();
    writer.onmessage({ data: { failure: event.message || 'the zip writer stopped' } });
  };
  writer.postMessage({ entries: ready.map((row) => ({ path: row.saveAs, blob: row.image.blob })) });
  showSummary();
}

// --- compare view ------------------------------------------------------------------

const dialog = $('#compare');
const stage = $('#stage');
const original = $('#original');
const converted = $('#converted');
const split = $('#split');
const swatches = $('#swatches');
let originalUrl = null;

let shown = null; // the image in the compare view: { width, height }

// Fit: as large as the view allows, small images enlarged; 1:1: a pixel a pixel.
function setZoom(zoom) {
  stage.classList.toggle('fit', zoom === 'fit');
  const scale = zoom === 'fit'
    ? Math.min(stage.clientWidth / shown.width, (0.6 * window.innerHeight) / shown.height)
    : 1;
  stage.classList.toggle('enlarged', scale > 1);
  original.style.width = `${Math.max(1, Math.floor(shown.width * scale))}px`;
  for (const button of dialog.querySelectorAll('[data-zoom]')) {
    button.setAttribute('aria-pressed', String(button.dataset.zoom === zoom));
  }
}

function openCompare(row) {
  const { image } = row;
  $('#compare-heading').textContent = `Compare ${row.path}`;
  originalUrl = URL.createObjectURL(row.file);
  original.src = originalUrl;
  converted.src = row.url;
  original.width = converted.width = image.width;
  original.height = converted.height = image.height;
  shown = image;
  const pixels = image.width * image.height;
  const items = [];
  for (let slot = 0; slot < image.counts.length; slot++) {
    const [b, g, r] = image.palette.subarray(4 * slot, 4 * slot + 3);
    const hex = `#${[r, g, b].map((value) => value.toString(16).padStart(2, '0')).join('')}`;
    const share = ((100 * image.counts[slot]) / pixels).toFixed(2);
    const swatch = element('li', { title: `${hex}: ${image.counts[slot]} pixels, ${share} %` },
      [hidden(`${hex}, ${image.counts[slot]} pixels`)]);
    swatch.style.backgroundColor = hex;
    items.push(swatch);
  }
  swatches.replaceChildren(...items);
  $('#palette-heading').textContent = `Palette: ${image.counts.length} colours`;
  dialog.showModal();
  setZoom('fit');
}

window.addEventListener('resize', () => {
  if (dialog.open) setZoom(stage.classList.contains('fit') ? 'fit' : 'actual');
});
dialog.addEventListener('close', () => {
  shown = null;
  original.removeAttribute('src');
  converted.removeAttribute('src');
  if (originalUrl) URL.revokeObjectURL(originalUrl);
  originalUrl = null;
  swatches.replaceChildren();
});
dialog.querySelector('[data-close]').addEventListener('click', () => dialog.close());
split.addEventListener('input', () => stage.style.setProperty('--split', `${split.value}%`));
for (const button of dialog.querySelectorAll('[data-zoom]')) {
  button.addEventListener('click', () => setZoom(button.dataset.zoom));
}
// At 1:1 the image pans by dragging it, or with the arrow keys once it has the focus.
let panning = null;
stage.addEventListener('pointerdown', (event) => {
  if (stage.classList.contains('fit')) return;
  panning = { x: event.clientX, y: event.clientY, left: stage.scrollLeft, top: stage.scrollTop };
  stage.setPointerCapture(event.pointerId);
});
stage.addEventListener('pointermove', (event) => {
  if (!panning) return;
  stage.scrollLeft = panning.left - (event.clientX - panning.x);
  stage.scrollTop = panning.top - (event.clientY - panning.y);
});
stage.addEventListener('pointerup', () => {
  panning = null;
});

// --- picking and dropping ----------------------------------------------------------

// Files picked one by one are converted whatever their names; from a folder, only
// the .bmp files, under their paths from the folder chosen.
function picked(input) {
  const files = [...input.files];
  const fromFolder = input === pickers.folder;
  const found = files
    .map((file) => ({ file, path: fromFolder ? file.webkitRelativePath || file.name : file.name }))
    .filter(({ path }) => !fromFolder || isBitmapName(path));
  if (fromFolder) found.sort(byKey('path'));
  return found;
}

for (const input of Object.values(pickers)) {
  input.addEventListener('change', () => {
    add(picked(input));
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
  if (entries.length === 0) return [...transfer.files].map((file) => ({ file, path: file.name }));
  const found = [];
  const walk = async (entry, chosen) => {
    if (entry.isFile) {
      if (!chosen && !isBitmapName(entry.name)) return;
      const file = await new Promise((done, failed) => entry.file(done, failed));
      found.push({ file, path: entry.fullPath.replace(/^\//, '') });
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
  return found;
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
  dropped(event.dataTransfer).then(add);
});

filter.addEventListener('change', () => setFilter(filter.value));
downloadAll.addEventListener('click', downloadZip);
clearButton.addEventListener('click', clearAll);

// Leaving the page loses the results: the browser asks first while some are not yet
// downloaded or still to come.
window.addEventListener('beforeunload', (event) => {
  if (current || queue.length || rows.some((row) => row.state === 'converted' && !row.downloaded)) {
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
showSummary();
