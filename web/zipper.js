// The zip writer's worker: writes "Download all" off the page's thread, so that a zip
// of large images never holds the page up. It runs from the text zip-engine.js holds,
// after fflate.
//
// Message in:  { entries: [{ path, blob }] }  (the path in the zip, the image)
// Messages out: { done, total, percent } after each piece read (the images done, of
//               how many, and the per cent of all their bytes), then { zip } (a Blob)
//               or { failure } when the browser could not make it.
'use strict';

const reader = new FileReaderSync();
// Each image is read, compressed and written a piece at a time, and the written
// pieces are handed to the browser as Blobs whenever this many bytes have gathered,
// so that the worker holds little more than one piece of input and of output.
const readPiece = 4 << 20;
const handPiece = 32 << 20;

onmessage = async ({ data: { entries } }) => {
  try {
    const written = [];
    let gathered = [];
    let gatheredBytes = 0;
    let failure = null;
    const zip = new fflate.Zip((error, chunk) => {
      if (error) {
        failure = error;
        return;
      }
      gathered.push(chunk);
      gatheredBytes += chunk.length;
      if (gatheredBytes >= handPiece) {
        written.push(new Blob(gathered));
        gathered = [];
        gatheredBytes = 0;
      }
    });
    const totalBytes = entries.reduce((sum, { blob }) => sum + blob.size, 0);
    let bytesDone = 0;
    const tell = (done) => postMessage({ done, total: entries.length,
      percent: totalBytes ? Math.floor((100 * bytesDone) / totalBytes) : 100 });
    for (const [done, { path, blob }] of entries.entries()) {
      const entry = new fflate.ZipDeflate(path, { level: 6 });
      zip.add(entry);
      if (blob.size === 0) entry.push(new Uint8Array(0), true);
      for (let at = 0; at < blob.size; at += readPiece) {
        const end = Math.min(blob.size, at + readPiece);
        entry.push(new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, end))), end === blob.size);
        bytesDone += end - at;
        if (end < blob.size) tell(done);
      }
      if (failure) throw failure;
      tell(done + 1);
    }
    zip.end();
    if (failure) throw failure;
    const made = new Blob([...written, ...gathered], { type: 'application/zip' });
    // Waits until the browser holds all of the zip (as worker.js does for an image),
    // so that the page's thread does not wait for it when it makes the zip's URL.
    await made.slice(made.size - 1).arrayBuffer();
    postMessage({ zip: made });
  } catch (error) {
    postMessage({ failure: String((error && error.message) || error) });
  }
};
