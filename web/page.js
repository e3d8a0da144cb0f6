// The page: takes the files dropped or picked, has the worker convert them one after
// another, and shows each one's report, a preview and a download. Nothing leaves
// the page: files are read with the File API, results are blob: URLs.
'use strict';

const drop = document.getElementById('drop');
const picker = document.getElementById('files');
const progress = document.getElementById('progress');
const progressText = document.getElementById('progress-text');
const downloadAll = document.getElementById('download-all');
const results = document.getElementById('results');

const outputs = []; // { name, bytes } of every image converted so far, in order
const waiting = new Map(); // id -> callback for the worker's answer
let nextId = 0;
const pending = []; // the results still to come, in the order the worker takes them
let queued = 0;
let finished = 0;
let worker = null;

function startWorker() {
  const url = URL.createObjectURL(new Blob([TINTFOLD_WORKER_SOURCE], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  worker.onmessage = ({ data }) => {
    const answer = waiting.get(data.id);
    waiting.delete(data.id);
    if (answer) answer(data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    failAll(event.message || 'the converter stopped');
  };
}

// A worker that died answers nothing more: whatever waits is told, and the next file
// gets a new worker.
function failAll(why) {
  worker.terminate();
  worker = null;
  for (const answer of waiting.values()) answer({ failure: why });
  waiting.clear();
}

function convert(file) {
  if (!worker) startWorker();
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({ id, file });
  });
}

function element(tag, properties = {}, children = []) {
  const made = Object.assign(document.createElement(tag), properties);
  made.append(...children);
  return made;
}

function showProgress() {
  progress.hidden = queued === 0;
  progress.max = queued;
  progress.value = finished;
  progressText.textContent =
    queued === 0 ? '' : finished < queued ? `Converting: ${finished} of ${queued} done` : `${finished} of ${queued} done`;
}

function showResult(item, answer) {
  item.classList.remove('working');
  const lines = element('pre', { className: 'report', textContent: answer.report ?? '' });
  item.querySelector('.state').replaceWith(lines);
  if (answer.failure) {
    item.classList.add('refused');
    item.append(element('p', { className: 'failure', textContent: `The converter failed: ${answer.failure}` }));
    return;
  }
  if (!answer.bytes) {
    item.classList.add('refused');
    return;
  }
  const url = URL.createObjectURL(new Blob([answer.bytes], { type: 'image/bmp' }));
  outputs.push({ name: answer.name, bytes: answer.bytes });
  downloadAll.disabled = false;
  const preview = element('img', { className: 'preview', src: url, alt: `Preview of ${answer.name}` });
  preview.addEventListener('load', () => preview.classList.toggle('enlarged', preview.naturalHeight < preview.height));
  item.append(
    preview,
    element('a', { className: 'download', href: url, download: answer.name, textContent: `Download ${answer.name}` }),
  );
}

// Every file goes to the worker at once: it converts them one after another, without
// waiting for the page to show each result.
function add(files) {
  for (const file of files) {
    const item = element('li', { className: 'working' }, [
      element('h3', { textContent: file.name }),
      element('p', { className: 'state', textContent: 'Waiting…' }),
    ]);
    results.append(item);
    pending.push(item);
    queued++;
    convert(file).then((answer) => {
      pending.splice(pending.indexOf(item), 1);
      showResult(item, answer);
      finished++;
      showConverting();
      showProgress();
    });
  }
  showConverting();
  showProgress();
}

function showConverting() {
  if (pending.length > 0) pending[0].querySelector('.state').textContent = 'Converting…';
}

// Names in the zip must differ: a second photo_8.bmp (the same name picked twice, or
// from two folders) becomes "photo_8 (2).bmp".
function zipEntries() {
  const entries = {};
  for (const { name, bytes } of outputs) {
    let unique = name;
    for (let n = 2; unique in entries; n++) unique = name.replace(/(\.[^.]*)?$/, ` (${n})$1`);
    entries[unique] = bytes;
  }
  return entries;
}

downloadAll.addEventListener('click', () => {
  const zip = fflate.zipSync(zipEntries(), { level: 6 });
  const url = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
  const link = element('a', { href: url, download: 'tintfold.zip' });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
});

picker.addEventListener('change', () => {
  add(picker.files);
  picker.value = '';
});
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
// The worker starts with the page, so that the first file finds it ready.
startWorker();

drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  add(event.dataTransfer.files);
});
