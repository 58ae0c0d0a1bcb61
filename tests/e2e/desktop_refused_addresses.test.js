// Nothing leaves the machine for an address the window refuses, in the real window under Xvfb.
// The app runs in network and mount namespaces of the test's own, whose resolver is a witness
// of ours answering every name with 127.0.0.1 and counting every question and every connection
// (tests/e2e/lib/net_witness.js). The page's content tries what a board or a hostile document
// could: links asking for a connection, a lookup, a fetch or a load ahead of time, a link clicked
// by script, a form, a window, `location.href` to plain names and to look-alikes, and native
// downloads of links whose hosts look local in another spelling; the test clicks two links for
// real and drops an address on the board from another window. The witness hears nothing until
// the page loads one picture from an allowed https address, the control, and then the one
// download whose host only looks odd, asked of the resolver in the spelling it really has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  xvfbForCases,
  focusedWindow,
  EXE,
  FAKE_DRAG_SOURCE,
  X11_PROBE,
  desktopEnv,
  freshBase,
  pageReports,
  screenshot,
  sleep,
  stop,
  waitFor,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { heard, launchWitnessed } from './lib/net_witness.js';

const xvfb = xvfbForCases();

const report = (base, name) =>
  waitFor(
    () => pageReports(base).find((r) => r.name === name || r.name === 'failed'),
    180000,
    `the page's report "${name}"`,
  ).then((r) => {
    if (r.name === 'failed') throw new Error(`the page failed: ${r.message}`);
    return r;
  });

test(
  'no refused link, address, form, window, drop or look-alike makes a lookup or a connection',
  { timeout: 360000 },
  async (t) => {
    const dir = testPageDir('refused-window', { shared: 'cards-window' });
    const base = freshBase();
    const run = launchWitnessed(EXE, desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }), base);
    const children = [];
    try {
      const scripted = await report(base, 'scripted');
      assert.match(scripted.href, /^vantrel:\/\/app\//, 'the page stayed where it was');
      assert.deepEqual(scripted.refusals, [
        'media_download_address_not_public',
        'media_download_address_not_public',
        'media_download_address_not_public',
        'media_download_address_not_public',
        'media_download_address_not_public',
        'media_download_link_invalid',
      ]);
      const spots = await report(base, 'click-here');
      const win = await focusedWindow(xvfb.display);
      screenshot(xvfb.display, 'refused-addresses-links.png');
      for (const at of [spots.plain, spots.lookalike]) {
        win.click(at);
        await sleep(1500);
      }
      // An address dragged from another program's window and dropped on the board.
      const source = spawn(
        FAKE_DRAG_SOURCE,
        ['1420', '880', 'https://dropped.example/x.png', 'http://dropped-plain.example/'],
        {
          env: { ...process.env, DISPLAY: xvfb.display },
          stdio: ['pipe', 'pipe', 'inherit'],
        },
      );
      children.push(source);
      let said = '';
      source.stdout.on('data', (d) => (said += d));
      await waitFor(() => said.includes('ready'), 10000, "the other program's window");
      await sleep(300);
      const from = { x: 1500, y: 940 };
      const to = { x: win.origin[0] + 760, y: win.origin[1] + 520 };
      x(xvfb.display, X11_PROBE, ['press', String(from.x), String(from.y), '1']);
      for (let i = 1; i <= 20; i++) {
        const px = Math.round(from.x + ((to.x - from.x) * i) / 20);
        const py = Math.round(from.y + ((to.y - from.y) * i) / 20);
        x(xvfb.display, X11_PROBE, ['move', String(px), String(py)]);
        await sleep(30);
      }
      // The engine answers whether it takes the drop a moment after the pointer arrives.
      await sleep(600);
      x(xvfb.display, X11_PROBE, ['move', String(to.x + 1), String(to.y)]);
      await sleep(600);
      x(xvfb.display, X11_PROBE, ['release', '1']);
      await waitFor(() => said.includes('sent'), 10000, 'the dropped address taken');
      await sleep(1500);

      const before = heard(run.log);
      fs.writeFileSync(path.join(dir, 'control.txt'), 'go');
      const seen = await report(base, 'before-control');
      assert.match(seen.href, /^vantrel:\/\/app\//, 'still the app after the clicks and the drop');
      assert.ok(seen.drops.length > 0 && seen.drops[0].includes('text/uri-list'), JSON.stringify(seen.drops));
      const control = await report(base, 'control');
      const all = heard(run.log);
      t.diagnostic(`the witness heard: ${JSON.stringify(all)}`);
      screenshot(xvfb.display, 'refused-addresses-after.png');
      assert.deepEqual(before, [], 'nothing at all before the control');
      // The control proves the witness hears what does leave.
      assert.ok(all.includes('dns witness-control.example A'), 'the allowed picture was looked up');
      assert.ok(all.includes('tcp 443'), 'and connected to');
      // The download whose host only looks odd: asked in its own spelling, then refused by the
      // address it has (the witness answers 127.0.0.1).
      assert.equal(control.canonical, 'media_download_address_not_public');
      const names = all.filter((l) => l.startsWith('dns ')).map((l) => l.split(' ')[1]);
      assert.deepEqual([...new Set(names)].sort(), ['example.test', 'witness-control.example']);
    } finally {
      for (const c of children) c.kill();
      stop(run);
    }
  },
);
