// The page's worker: converts the files the page sends, one at a time in the order
// they came, so that the page stays responsive. It runs from the text engine.js holds, after emscripten's
// factory (createTintfold) and the WebAssembly as base64 (TINTFOLD_WASM).
//
// Message in:  { id, file }  (a File)
// Message out: { id, report, name, bytes }  (name and bytes only when there is an
//              image) or { id, failure } when the converter itself broke down.
'use strict';

const compiled = WebAssembly.compile(Uint8Array.from(atob(TINTFOLD_WASM), (c) => c.charCodeAt(0)));
const reader = new FileReaderSync();
// Each read of a file on the disk is a round trip to the browser's own process, a
// millisecond or more, while the reader asks for the headers in two small reads:
// the file is read in pieces of up to this many bytes, and each read served from the
// piece at hand, so a small file takes one read and a large one a read per piece.
const readPiece = 16 << 20;
// An instance keeps the memory its largest image made it take; past this much it is
// dropped after the image, and the next file starts a fresh one.
const keptMemory = 256 << 20;

let instance = null; // the converter, a promise of an emscripten module
let file = null; // the file being converted (a File, or a Blob for the warm-up)
let piece = { start: 0, bytes: new Uint8Array(0) }; // the piece of it read last

function beginFile(next) {
  file = next;
  piece = { start: 0, bytes: new Uint8Array(0) };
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

onmessage = async ({ data: { id, file: picked } }) => {
  try {
    if (!instance) instance = startInstance();
    const module = await instance;
    beginFile(picked);
    const made = module.ccall('tintfold_convert', 'number', ['string', 'number'], [picked.name, picked.size]);
    beginFile(null);
    const report = module.UTF8ToString(module._tintfold_report());
    if (!made) {
      postMessage({ id, report });
    } else {
      const at = module._tintfold_output();
      const bytes = module.HEAPU8.slice(at, at + module._tintfold_output_size());
      const name = module.UTF8ToString(module._tintfold_output_name());
      postMessage({ id, report, name, bytes }, [bytes.buffer]);
    }
    if (module.HEAPU8.length > keptMemory) instance = null;
  } catch (error) {
    // Nothing the tool reports ends up here; an instance that broke down is not used again.
    beginFile(null);
    instance = null;
    postMessage({ id, failure: String((error && error.message) || error) });
  }
};
