// The page's SHA-256 of a 15 MB board text against the engine's own digest (crypto.subtle),
// measured in the same page and the same run, the two taking turns at going first: in Chromium
// through the page test host, then in the real window (the test build under Xvfb). Prints, per
// host, the ratio ours / engine per round as min / median / max, and whether the digests agree.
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

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] || 9);

// The bench page with the page's own sha256.js beside it.
function pageDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-digest-'));
  for (const f of ['index.html', 'main.js']) fs.copyFileSync(path.join(here, 'pages/digest', f), path.join(dir, f));
  fs.copyFileSync(path.join(here, '../dist-app/src/storage/sha256.js'), path.join(dir, 'sha256.js'));
  return dir;
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];

function report(where, f) {
  const ratios = sorted(f.ours.map((t, i) => t / f.engine[i]));
  const bytes = sorted(f.ours.map((t, i) => t / f.bytesOnly[i]));
  console.log(`${where}: ${(f.bytes / 1e6).toFixed(1)} MB of text, ${f.ours.length} rounds, digests ${f.same ? 'agree' : 'DIFFER'}`);
  console.log(`  page SHA-256 of the text:                 median ${median(f.ours).toFixed(1)} ms`);
  console.log(`  engine: encode + crypto.subtle.digest:    median ${median(f.engine).toFixed(1)} ms`);
  console.log(`  engine: crypto.subtle.digest of bytes:    median ${median(f.bytesOnly).toFixed(1)} ms`);
  console.log(`  ratio page / engine (same round):         ${ratios[0].toFixed(2)} / ${median(ratios).toFixed(2)} / ${ratios.at(-1).toFixed(2)} (min / median / max)`);
  console.log(`  ratio page / engine's digest of bytes:    ${bytes[0].toFixed(2)} / ${median(bytes).toFixed(2)} / ${bytes.at(-1).toFixed(2)}`);
}

const dir = pageDir();
try {
  const host = await startHost({ pageDir: dir });
  const browser = await openBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    report('Chromium (page host)', await page.evaluate(async (n) => (await import('./main.js')).run({ rounds: n }), rounds));
  } finally {
    await browser.close();
    await host.stop();
  }

  const xvfb = await startXvfb();
  try {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    await ended(run, 180000);
    const line = fs.readFileSync(path.join(homeOf(base), 'shell.log'), 'utf8').split('\n').filter((l) => l.includes(' step=page-bench ')).at(-1);
    if (!line) throw new Error(`the window left no figures:\n${run.stderr}`);
    report('WebKitGTK (the real window)', JSON.parse(line.slice(line.indexOf(' detail=') + 8)));
  } finally {
    xvfb.stop();
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
