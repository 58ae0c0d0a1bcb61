// The export panel over the real native side in Chromium through the page test host: with the
// native export writer installed and the bundle row wired, Markdown and a bundle go to the
// places the scripted save dialog answers (a name typed without its extension gets it), and the
// bundle is a sound zip carrying the picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { startHost, waitFor, readShellLog } from './lib/page_host.js';
import { dialogScript } from './lib/bundle_page.js';
import { testPageDir } from './lib/test_pages.js';

let browser, base, pageDir;
before(async () => {
  browser = await openBrowser();
  base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-export-seams-'));
  pageDir = testPageDir('export-seams');
});
after(async () => {
  await browser.close();
  fs.rmSync(base, { recursive: true, force: true });
  fs.rmSync(pageDir, { recursive: true, force: true });
});

test('Markdown and a bundle are written where the save dialog answers', async () => {
  const out = path.join(base, 'out');
  fs.mkdirSync(out);
  const md = path.join(out, 'Desk plan.md');
  const bundle = path.join(out, 'Desk plan.vanbundle');
  // The Markdown file's name is typed without its extension: it is saved with it.
  const host = await startHost({
    pageDir,
    env: { VANTREL_TEST_DIALOGS: dialogScript(base, 'exports', [path.join(out, 'Desk plan'), bundle]) },
  });
  const page = await browser.newPage();
  try {
    await page.goto(host.url);
    const reports = () =>
      readShellLog(host.home)
        .filter((r) => r.step === 'page-e2e')
        .map((r) => JSON.parse(r.detail));
    const done = await waitFor(
      () => reports().find((r) => r.name === 'done' || r.name === 'failed'),
      60000,
      'the export page',
    );
    assert.equal(done.name, 'done', `${JSON.stringify(done)}\n${page.consoleLines.join('\n')}`);
    const { written, said } = Object.fromEntries(reports().map((r) => [r.name, r]));
    assert.equal(done.installed, true);
    assert.deepEqual(written.markdown, { name: 'Desk plan.md', bytes: fs.statSync(md).size, via: 'saved', path: md });
    assert.deepEqual(written.bundle, {
      name: 'Desk plan.vanbundle',
      bytes: fs.statSync(bundle).size,
      via: 'saved',
      path: bundle,
    });
    assert.deepEqual(said.notices, [
      ['ok', 'Markdown outline written.'],
      ['ok', 'Bundle — board and its files written.'],
    ]);
    assert.equal(said.asked.length, 1);
    assert.match(said.asked[0], /a copy of 1 file \(0\.0 MB\)/);
    assert.equal(done.folder, out, 'the next dialog opens where the last save went');

    assert.match(fs.readFileSync(md, 'utf8'), /Plan[\s\S]*Step one[\s\S]*Photo/);
    assert.match(execFileSync('unzip', ['-t', bundle], { encoding: 'utf8' }), /No errors detected in compressed data/);
    const listed = execFileSync('unzip', ['-Z1', bundle], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(listed, ['manifest.json', 'board.json', `media/${done.ref}`]);
    const board = JSON.parse(execFileSync('unzip', ['-p', bundle, 'board.json'], { encoding: 'utf8' }));
    assert.equal(board.settings.name, 'Desk plan');
  } finally {
    await page.close();
    await host.stop();
  }
});
