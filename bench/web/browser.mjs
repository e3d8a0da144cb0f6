// What the page's benchmarks share: the site served on 127.0.0.1 by Python's
// http.server, and a fresh headless Chromium for each run.
import { spawn } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = await import(join(root, 'tests/node_modules/playwright-core/index.mjs'));

// Serves `site`; resolves to the server's port. The server goes with this process,
// however it ends.
export async function serve(site) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', site, '0'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  process.on('exit', () => server.kill());
  process.on('SIGTERM', () => process.exit(1));
  return new Promise((done) => {
    server.stdout.on('data', (chunk) => {
      const found = /port (\d+)/.exec(String(chunk));
      if (found) done(Number(found[1]));
    });
  });
}

export const launch = () => chromium.launch({
  executablePath: process.env.TINTFOLD_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
