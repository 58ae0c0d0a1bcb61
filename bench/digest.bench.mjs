// The page's SHA-256 of a 15 MB board text against the engine's own digest (crypto.subtle),
// measured in the same page and the same rounds, the order reversed every other round: in
// Chromium through the page test host, then in the real window (the test build under Xvfb).
// Prints, per host, min / median / max of each time and of the ratio ours / engine per round,
// and whether the digests agree; then the same for the token as the save path makes it (the
// engine's digest where the page has it, the page's own otherwise).
// The engine's digest is timed as the page would need it: the text encoded to UTF-8, then
// digested; its digest of bytes already encoded is printed beside it.
//
// Run (after ./scripts/build.sh test): node bench/digest.bench.mjs [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { desktopEnv, ended, freshBase, homeOf, launch, startXvfb } from '../tests/e2e/desktop/harness.js';
import { printTable } from './lib/rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] || 9);

// The bench page with the page's own sha256.js and the rounds module beside it.
function pageDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-digest-'));
  for (const f of ['index.html', 'main.js']) fs.copyFileSync(path.join(here, 'pages/digest', f), path.join(dir, f));
  for (const f of ['sha256.js', 'token.js'])
    fs.copyFileSync(path.join(here, '../dist-app/src/storage', f), path.join(dir, f));
  fs.copyFileSync(path.join(here, 'lib/rounds.mjs'), path.join(dir, 'rounds.js'));
  return dir;
}

function report(where, f) {
  printTable(
    `${where}: ${(f.bytes / 1e6).toFixed(1)} MB of text, digests ${f.same ? 'agree' : 'DIFFER'}`,
    [
      { name: 'page SHA-256 of the text', measured: f.ours, baseline: f.engine },
      { name: 'page SHA-256, against the digest of bytes', measured: f.ours, baseline: f.bytesOnly },
      { name: "the save path's token (tokenOfTextSoon)", measured: f.save, baseline: f.engine },
    ],
    { baselineName: 'engine' },
  );
  console.log('  engine: TextEncoder + crypto.subtle.digest, or the digest of bytes already encoded where named\n');
}

const dir = pageDir();
try {
  const host = await startHost({ pageDir: dir });
  const browser = await openBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    report(
      'Chromium (page host)',
      await page.evaluate(async (n) => (await import('./main.js')).run({ rounds: n }), rounds),
    );
  } finally {
    await browser.close();
    await host.stop();
  }

  const xvfb = await startXvfb();
  try {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    await ended(run, 180000);
    const line = fs
      .readFileSync(path.join(homeOf(base), 'shell.log'), 'utf8')
      .split('\n')
      .filter((l) => l.includes(' step=page-bench '))
      .at(-1);
    if (!line) throw new Error(`the window left no figures:\n${run.stderr}`);
    report('WebKitGTK (the real window)', JSON.parse(line.slice(line.indexOf(' detail=') + 8)));
  } finally {
    xvfb.stop();
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
