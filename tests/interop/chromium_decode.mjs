// Decodes BMP files with Chromium's own image decoder: each file is loaded into an
// <img> from a data: URL, drawn into a 2D canvas and read back with getImageData.
// Usage: node chromium_decode.mjs IN.bmp OUT.pam [IN.bmp OUT.pam ...]
// Each OUT.pam is a netpbm PAM (RGB_ALPHA, maxval 255) of the pixels as the canvas
// holds them, top row first. A file Chromium refuses gets no OUT.pam and a line on
// standard error; the exit status is 1 only when the browser itself could not run.
import { readFileSync, writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const executablePath = process.env.TINTFOLD_CHROMIUM || '/usr/bin/chromium';
const pairs = process.argv.slice(2);
if (pairs.length === 0 || pairs.length % 2 !== 0) {
  console.error('usage: node chromium_decode.mjs IN.bmp OUT.pam [IN.bmp OUT.pam ...]');
  process.exit(2);
}

// These flags keep Chromium from reaching for the network (which this machine's and
// CI's closed network refuses) and let it start as root; Playwright adds --headless,
// --no-sandbox and a fresh temporary profile itself.
const browser = await chromium.launch({
  executablePath,
  headless: true,
  chromiumSandbox: false,
  timeout: 60000,
  args: [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  for (let i = 0; i < pairs.length; i += 2) {
    const [input, output] = [pairs[i], pairs[i + 1]];
    const url = 'data:image/bmp;base64,' + readFileSync(input).toString('base64');
    const decoded = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      try {
        await img.decode();
      } catch (e) {
        return { error: String(e) };
      }
      const width = img.naturalWidth;
      const height = img.naturalHeight;
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(img, 0, 0);
      const rgba = context.getImageData(0, 0, width, height).data;
      let binary = '';
      for (let at = 0; at < rgba.length; at += 0x8000) {
        binary += String.fromCharCode.apply(null, rgba.subarray(at, at + 0x8000));
      }
      return { width, height, rgba: btoa(binary) };
    }, url);
    if (decoded.error) {
      console.error(`chromium refused ${input}: ${decoded.error}`);
      continue;
    }
    const header =
      `P7\nWIDTH ${decoded.width}\nHEIGHT ${decoded.height}\nDEPTH 4\nMAXVAL 255\n` +
      'TUPLTYPE RGB_ALPHA\nENDHDR\n';
    writeFileSync(output, Buffer.concat([Buffer.from(header, 'ascii'), Buffer.from(decoded.rgba, 'base64')]));
  }
} finally {
  await browser.close();
}
