// The page's worker: converts the files the page sends, one at a time in the order
// they came, so that the page stays responsive. It runs from the text engine.js holds, after emscripten's
// factory (createTintfold) and the WebAssembly as base64 (TINTFOLD_WASM).
//
// Message in:   { id, file, name }  (a File, and the name to convert it under: its
//               path from the folder the user chose, or its own name); the page may
//               send several, which are converted one after another
// Messages out: { id, stage, percent } while it works ('reading' with the per cent
//               read, 'converting', 'writing'), then { id, report, facts, image }
//               (facts: what the report says, as data, doc/web.md; null only when
//               the converter had no memory left to write them; image only when
//               there is one: { name, blob, width, height, palette, counts,
//               thumbnail }) or { id, failure } when the converter itself broke
//               down.
'use strict';

const compiled = WebAssembly.compile(Uint8Array.from(atob(TINTFOLD_WASM), (c) => c.charCodeAt(0)));
const reader = new FileReaderSync();
// Each read of a file on the disk is a round trip to the browser's own process, a
// millisecond or more, while the reader asks for the headers in two small reads:
// the file is read in pieces of up to this many bytes, and each read served from the
// piece at hand, so a small file takes one read and a large one a read per piece.
// Pieces of 32 MiB read the 54 MB photograph about 20 ms sooner than pieces of 16 MiB
// (and smaller ones slower still), with the same peak memory.
const readPiece = 32 << 20;
// An instance keeps the memory its largest image made it take; past this much it is
// dropped after the image, and the next file starts a fresh one.
const keptMemory = 256 << 20;

// The longer side of the thumbnail the page shows in the image's row, in pixels.
const thumbnailSide = 96;

let instance = null; // the converter, a promise of an emscripten module
let file = null; // the file being converted (a File, or a Blob for the warm-up)
let piece = { start: 0, bytes: new Uint8Array(0) }; // the piece of it read last
let tell = () => {}; // posts the stage of the conversion at hand to the page
let made = null; // the image the conversion at hand made

function beginFile(next, teller = () => {}) {
  file = next;
  piece = { start: 0, bytes: new Uint8Array(0) };
  tell = teller;
  made = null;
}

// The image as the tool wrote it, in pieces of WebAssembly's memory (headers and
// palette, then the rows): a Blob of it, and what the page shows of it, read in place.
// Its slots' pixel counts follow (takeCounts).
function takeImage(module, name, pieces) {
  const parts = [];
  let total = 0;
  for (let i = 0; i < pieces.length; i += 2) {
    parts.push({ start: total, view: module.HEAPU8.subarray(pieces[i], pieces[i] + pieces[i + 1]) });
    total += pieces[i + 1];
  }
  // Made first: the browser then moves its bytes to its own process while the rest is
  // read here.
  const blob = new Blob(parts.map(({ view }) => view), { type: 'image/bmp' });
  // `length` bytes from `at` on, in place when one piece holds them.
  const bytesAt = (at, length) => {
    const part = parts.find(({ start, view }) => at >= start && at + length <= start + view.length);
    if (part) return part.view.subarray(at - part.start, at - part.start + length);
    const copy = new Uint8Array(length);
    for (const { start, view } of parts) {
      const from = Math.max(at, start);
      const to = Math.min(at + length, start + view.length);
      if (from < to) copy.set(view.subarray(from - start, to - start), from - at);
    }
    return copy;
  };
  const head = new DataView(bytesAt(0, 54).slice().buffer);
  const width = head.getInt32(18, true);
  const height = head.getInt32(22, true);
  const rowsAt = head.getUint32(10, true);
  const palette = bytesAt(54, rowsAt - 54).slice(); // blue, green, red, zero
  const stride = Math.ceil(width / 4) * 4;
  // Rows are stored bottom-up.
  const row = (y) => bytesAt(rowsAt + (height - 1 - y) * stride, width);
  const scale = Math.min(1, thumbnailSide / Math.max(width, height));
  const thumbWidth = Math.max(1, Math.round(width * scale));
  const thumbHeight = Math.max(1, Math.round(height * scale));
  const thumbnail = new Uint8ClampedArray(4 * thumbWidth * thumbHeight);
  for (let ty = 0, at = 0; ty < thumbHeight; ty++) {
    const indices = row(Math.min(height - 1, Math.floor(((ty + 0.5) * height) / thumbHeight)));
    for (let tx = 0; tx < thumbWidth; tx++, at += 4) {
      const slot = 4 * indices[Math.min(width - 1, Math.floor(((tx + 0.5) * width) / thumbWidth))];
      thumbnail[at] = palette[slot + 2];
      thumbnail[at + 1] = palette[slot + 1];
      thumbnail[at + 2] = palette[slot];
      thumbnail[at + 3] = 255;
    }
  }
  return { name, blob, width, height, palette, counts: null, thumbnail: { width: thumbWidth, height: thumbHeight, rgba: thumbnail } };
}

// A fresh converter; the promise fails when the WebAssembly cannot be instantiated.
function startInstance() {
  return new Promise((resolve, reject) => {
    const module = {
      instantiateWasm(imports, done) {
        compiled
          .then((wasm) => WebAssembly.instantiate(wasm, imports).then((made) => done(made, wasm)))
          .catch(reject);
        return {};
      },
      // Called by the converter (web/tintfold_web.cpp) for each piece of input it reads.
      readPageFile(position, into, length, reason, reasonSize) {
        let got = 0;
        try {
          while (got < length) {
            const at = position + got;
            if (at < piece.start || at >= piece.start + piece.bytes.length) {
              piece = { start: at, bytes: new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + readPiece))) };
              if (piece.bytes.length === 0) break; // the file has shrunk since it was picked
              const end = at + piece.bytes.length;
              if (end < file.size) tell('reading', Math.floor((100 * end) / file.size));
              else tell('converting');
            }
            const from = at - piece.start;
            const count = Math.min(length - got, piece.bytes.length - from);
            module.HEAPU8.set(piece.bytes.subarray(from, from + count), into + got);
            got += count;
          }
        } catch (error) {
          module.stringToUTF8(String(error.message || error), reason, reasonSize);
        }
        return got;
      },
      // Called by the converter with the image it made (web/tintfold_web.cpp).
      takeImage(name, pieces, count) {
        try {
          tell('writing');
          made = takeImage(module, name, Array.from(module.HEAPU32.subarray(pieces / 4, pieces / 4 + 2 * count)));
          return 1;
        } catch {
          return 0;
        }
      },
      // Called by the converter after takeImage, with each slot's pixel count.
      takeCounts(counts, count) {
        made.counts = Float64Array.from(module.HEAPU32.subarray(counts / 4, counts / 4 + count));
      },
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
    };
    createTintfold(module).then(resolve, reject);
  });
}

// V8 runs a function in its baseline code until the function has done enough work,
// and only later calls get the optimised code: the first photograph would be mapped
// entirely by the baseline code, at about half the speed. So the worker converts a
// made-up image of 256 x 256 random colours as soon as it starts, before any file.
function warmUp(module) {
  const side = 256;
  const bytes = new Uint8Array(54 + 3 * side * side);
  const head = new DataView(bytes.buffer);
  bytes.set([0x42, 0x4d]); // "BM"
  head.setUint32(10, 54, true);
  head.setUint32(14, 40, true);
  head.setInt32(18, side, true);
  head.setInt32(22, side, true);
  head.setUint16(26, 1, true);
  head.setUint16(28, 24, true);
  let state = 1;
  for (let at = 54; at < bytes.length; at++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[at] = state >>> 24;
  }
  beginFile(new Blob([bytes]));
  module.ccall('tintfold_convert', 'number', ['string', 'number'], ['warm-up.bmp', bytes.length]);
  beginFile(null);
  return module;
}
instance = startInstance().then(warmUp);

// The page hands files over ahead of time; each is taken once the one before is
// answered, in the order they came.
let line = Promise.resolve();
onmessage = ({ data }) => {
  line = line.then(() => convertFile(data));
};

async function convertFile({ id, file: picked, name }) {
  try {
    if (!instance) instance = startInstance();
    const module = await instance;
    beginFile(picked, (stage, percent) => postMessage({ id, stage, percent }));
    const converted = module.ccall('tintfold_convert', 'number', ['string', 'number'], [name, picked.size]);
    const image = converted ? made : null;
    beginFile(null);
    const report = module.UTF8ToString(module._tintfold_report() >>> 0);
    const factsText = module.UTF8ToString(module._tintfold_facts() >>> 0);
    const facts = factsText ? JSON.parse(factsText) : null;
    if (!image) {
      postMessage({ id, report, facts });
    } else {
      // The Blob's bytes travel to the browser's own process after the Blob is made;
      // for a large one, reading one of them waits here until they are all there,
      // rather than on the page's thread, where making the Blob's URL would wait for
      // it. A small one is there within the round trip the wait would cost.
      if (image.blob.size > 1 << 20) await image.blob.slice(0, 1).arrayBuffer();
      postMessage({ id, report, facts, image }, [image.palette.buffer, image.counts.buffer, image.thumbnail.rgba.buffer]);
    }
    if (module.HEAPU8.length > keptMemory) instance = null;
  } catch (error) {
    // Nothing the tool reports ends up here; an instance that broke down is not used again.
    beginFile(null);
    instance = null;
    postMessage({ id, failure: String((error && error.message) || error) });
  }
}
