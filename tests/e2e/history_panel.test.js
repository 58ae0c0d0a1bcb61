// The History panel in Chromium: marking, the step list with "you are here", runs of history
// moves, rewinding a step and a checkpoint, revealing, the limits section and both feet.
import { describe, test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './lib/browser.js';
import { openBoard, throughPicker } from './lib/picker.js';
import { startFakeNative } from './lib/fake_native.js';
import { startHost, waitFor } from './lib/page_host.js';
import { ARTIFACTS } from './lib/common.js';
import { loadHistory, historyNameFor } from '../../dist-app/src/storage/history-log.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';

const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');

describe('the History panel in Chromium', () => {
  let browser;
  let native;
  let page;
  before(async () => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    browser = await openBrowser();
    native = await startFakeNative({ testPages: PAGES });
  });
  after(async () => {
    await native?.close();
    await browser?.close();
  });
  // Each case's page loads in the file's one kept tab, handed over as a new tab would be.
  beforeEach(async () => {
    page = await browser.keptPage(native.url);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(new URL('__test/history-panel/index.html', native.url).href);
    await page.waitForFunction(() => window.ready === true);
  });

  const notices = () => page.evaluate(() => window.t.notices.map((n) => [n.kind, n.text]));
  const lastNotice = async () => (await notices()).at(-1);
  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  const rows = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.hist-list > *')].map((el) => {
        if (el.classList.contains('hist-here')) return 'HERE';
        if (el.classList.contains('hist-run')) return `RUN ${el.dataset.histRun}`;
        if (el.classList.contains('hist-origin')) return `ORIGIN ${el.querySelector('button').textContent}`;
        if (el.classList.contains('hist-anchor')) return `ANCHOR ${el.textContent}`;
        if (el.classList.contains('hist-empty')) return el.textContent;
        const label = el.querySelector('.hist-label')?.textContent;
        const anchor = el.querySelector('.hist-anchor')?.textContent;
        return anchor ? `${label} | ${anchor}` : label;
      }),
    );

  test('marking, the step list, "you are here" and the feet', async () => {
    await page.focus('#other');
    await page.evaluate(() => window.t.store.emit('history-open'));
    assert.equal(await page.evaluate(() => document.activeElement.className), 'hist-name');
    assert.equal(await text('.hist-section-title'), 'Checkpoints — none yet');
    assert.deepEqual(await rows(), ['Nothing recorded yet. Every edit lands here as a delta.']);
    await page.click('.hist-mark .btn-primary');
    assert.deepEqual(await lastNotice(), ['ok', 'Marked "checkpoint 1".']);
    await page.evaluate(() => {
      window.t.edit('one');
      window.t.add('kid');
      window.t.edit('two');
    });
    await page.fill('.hist-name', 'second');
    await page.keyboard.press('Enter');
    assert.deepEqual(await lastNotice(), ['ok', 'Marked "second".']);
    await page.evaluate(() => window.t.store.emit('history-mark', {}));
    assert.deepEqual(await lastNotice(), [
      'bad',
      'This point is already marked as "second". Make an edit first, or rename that one.',
    ]);
    await page.evaluate(() => window.t.store.undo());
    assert.deepEqual(await rows(), [
      'rename to two | ◆ second',
      'HERE',
      'add kid',
      'rename to one',
      'ANCHOR ◆ checkpoint 1',
      'ORIGIN Rewind — undo 2 steps',
    ]);
    assert.equal(await text('.hist-section-title'), 'Checkpoints — 2 of 40');
    assert.equal(await text('.hist-steps-bar'), 'Steps — 3 you can walk back through, of 3 entries recorded');
    const foot = await page.evaluate(() => [...document.querySelectorAll('.hist-foot-line')].map((l) => l.textContent));
    assert.equal(foot[0], '3 entries · 5 recorded changes · undo 100 deep');
    assert.equal(foot[1], 'kept with the project · cap 20000 steps · 2 of 40 checkpoints');
    await page.screenshot({ path: path.join(ARTIFACTS, 'history-panel.png') });
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [window.t.panel.isOpen(), document.activeElement.id]), [false, 'other']);

    const session = await page.evaluate(async () => {
      const { mountHistory } = await import('/src/history/history-panel.js');
      window.t.panel.destroy();
      const filed = () =>
        window.t.substrate
          .list('')
          .filter((f) => f.endsWith('.history'))
          .map((f) => window.t.substrate.read(f));
      const before = filed();
      const panel = mountHistory({ store: window.t.store, identity: '' });
      panel.open();
      window.t.edit('three');
      await new Promise((r) => setTimeout(r, 600));
      const lines = [...panel.element.querySelectorAll('.hist-foot-line')].map((l) => l.textContent);
      return { lines, same: JSON.stringify(filed()) === JSON.stringify(before) };
    });
    assert.equal(session.lines[1], 'this session only — this board has no identity to file it under');
    assert.ok(session.same, 'nothing filed for a board without identity');
  });

  test('rewinding steps: one commit each, runs of history moves, replay, the origin row', async () => {
    await page.evaluate(() => {
      for (const v of ['a', 'b', 'c', 'd', 'e']) window.t.edit(v);
      window.t.store.emit('history-open');
    });
    const travel = (label) => page.click(`.hist-entry:has(.hist-label:text-is("${label}")) .hist-travel-button`);
    await travel('rename to b');
    assert.deepEqual(await lastNotice(), [
      'ok',
      'Board rewound to after "rename to b" — 1 card or field across 3 steps. Ctrl+Z brings it back.',
    ]);
    assert.equal(await page.evaluate(() => window.t.store.doc.nodes[window.t.root].text), 'b');
    for (const label of ['rename to c', 'rename to d', 'rename to a']) await travel(label);
    const list = await rows();
    assert.equal(list[0], 'HERE');
    assert.equal(list[1], 'RUN 4');
    assert.equal(
      await page.evaluate(() => document.querySelector('.hist-run .hist-label').textContent),
      '4 history moves',
    );
    await page.click('.hist-run .hist-main');
    assert.equal((await rows()).filter((r) => r.startsWith('restore to after')).length, 4);
    await page.click('.hist-origin .hist-travel-button');
    assert.match((await lastNotice())[1], /^Board rewound to before "rename to a" — 1 card or field across 9 steps\./);
    assert.equal(await page.evaluate(() => window.t.store.doc.nodes[window.t.root].text), 'New idea');
    await page.evaluate(() => window.t.store.undo());
    assert.equal(await page.evaluate(() => window.t.store.doc.nodes[window.t.root].text), 'a');
    await page.evaluate(() => window.t.store.undo());
    await page.waitForSelector('.hist-undone');
    const replay = await page.evaluate(() => document.querySelector('.hist-undone .hist-travel-button')?.textContent);
    assert.match(replay, /^Replay — redo \d+ steps?$/);
  });

  test('rewinding to a checkpoint asks first; reveal selects and centres; expanded reports', async () => {
    await page.evaluate(() => {
      window.t.store.emit('history-open');
      window.t.panel.markCheckpoint('start');
      window.t.add('kid');
      window.t.edit('changed');
    });
    await page.click('.hist-mark-box .hist-main');
    const summary = await page.evaluate(() =>
      [...document.querySelectorAll('.hist-mark-box .hist-report-line')].map((l) => l.textContent),
    );
    assert.deepEqual(summary, [
      '1 added kid',
      '1 edited changed',
      'board fields touched: settings',
      '2 steps since this point',
    ]);
    await page.click('.hist-mark-box .hist-rewind');
    await waitFor(async () => (await lastNotice())?.[1] === 'Back at "start".', 5000, 'the rewind');
    const confirm = await page.evaluate(() => window.t.confirms.at(-1));
    assert.equal(confirm.title, 'Rewind the board to "start"?');
    assert.equal(confirm.danger, true);
    assert.match(
      confirm.body,
      /^The board goes back 2 steps to how it was at .+: 1 added, 1 edited, 0 moved and 0 removed since\. That is one commit, so Ctrl\+Z brings the current board back\.$/,
    );
    assert.equal(await page.evaluate(() => Object.keys(window.t.store.doc.nodes).length), 1);
    await page.evaluate(() => window.t.store.undo());
    await page.click('.hist-entry:has(.hist-label:text-is("add kid")) .hist-reveal');
    assert.deepEqual(await lastNotice(), ['ok', 'Selected 2 cards from "add kid".']);
    const camera = await page.evaluate(() => window.t.camera);
    assert.equal(camera.scale, 1);
    await page.click('.hist-entry:has(.hist-label:text-is("add kid")) .hist-main');
    const report = await page.evaluate(() =>
      [...document.querySelectorAll('.hist-entry .hist-report-line')].map((l) => l.textContent),
    );
    assert.equal(report[0], '1 added kid');
    assert.match(report[1], /^1 edited changed \(kids, updatedAt\)$/);
    assert.match(report.at(-1), /^ids: /);
  });

  test('renaming in place, deleting one and the ticked ones, each asked first', async () => {
    await page.evaluate(() => {
      window.t.store.emit('history-open');
      for (const n of ['a', 'b', 'c']) {
        window.t.edit(n);
        window.t.panel.markCheckpoint(`mark ${n}`);
      }
    });
    await page.click('[aria-label="Rename checkpoint mark c"]');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'hist-rename');
    await page.keyboard.type('latest');
    await page.keyboard.press('Enter');
    assert.deepEqual(await lastNotice(), ['ok', 'Checkpoint renamed to "latest".']);
    await page.click('[aria-label="Rename checkpoint latest"]');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    assert.deepEqual(await lastNotice(), ['bad', 'A checkpoint needs a name.']);
    await page.click('.hist-mark-box:has(.hist-rename) .btn:text-is("Cancel")');

    await page.click('[aria-label="Delete checkpoint mark a"]');
    await waitFor(async () => (await lastNotice())[1] === 'Checkpoint "mark a" deleted.', 5000, 'the deletion');
    assert.deepEqual(await page.evaluate(() => window.t.confirms.at(-1)), {
      title: 'Delete the checkpoint "mark a"?',
      body: 'The marker goes; the steps it points at stay in the log. Nothing on the board changes.',
      danger: true,
    });
    await page.check('[data-chrome-key="hist-tick-all"]');
    assert.equal(await text('.hist-delete-ticked'), 'Delete 2');
    await page.click('.hist-delete-ticked');
    await waitFor(async () => (await lastNotice())[1] === '2 checkpoints deleted.', 5000, 'the bulk deletion');
    assert.equal((await page.evaluate(() => window.t.confirms.at(-1))).title, 'Delete 2 checkpoints?');
    assert.match((await page.evaluate(() => window.t.confirms.at(-1))).body, /^"latest", "mark b"\. The markers go;/);
    assert.equal(await text('.hist-section-title'), 'Checkpoints — none yet');
    assert.equal(
      await page.evaluate(() => window.t.store.doc.nodes[window.t.root].text),
      'c',
      'nothing on the board changed',
    );
  });

  test('limits: ids, refusals with their sentence, warnings, saved values', async () => {
    await page.evaluate(() => window.t.store.emit('history-open'));
    await page.click('.hist-limits-toggle');
    const ids = await page.evaluate(() => [...document.querySelectorAll('.hist-limit-field')].map((f) => f.id));
    assert.deepEqual(ids, [
      'hist-auto-minutes',
      'hist-limit-checkpoints-kept',
      'hist-limit-keep-checkpoints-for-days-',
      'hist-limit-undo-steps',
      'hist-limit-history-file-size-mb-',
    ]);
    await page.fill('#hist-limit-undo-steps', '6000');
    await page.press('#hist-limit-undo-steps', 'Enter');
    assert.deepEqual(await lastNotice(), ['bad', 'That has to be a whole number between 0 and 5000.']);
    assert.equal(await page.evaluate(() => window.t.store.log.UNDO_DEPTH), 100);
    await page.fill('#hist-limit-undo-steps', '300');
    await page.press('#hist-limit-undo-steps', 'Enter');
    assert.match((await lastNotice())[1], /^Above 250 steps every undo in the chain is held in memory at once\./);
    assert.equal(await page.evaluate(() => window.t.store.log.UNDO_DEPTH), 300);
    assert.equal(await page.inputValue('#hist-limit-undo-steps'), '300');
    const saved = await page.evaluate(() => JSON.parse(window.t.substrate.read('vantrel-state.json')).historyLimits);
    assert.equal(saved.undoDepth, 300);
    await page.fill('#hist-limit-checkpoints-kept', '2');
    await page.press('#hist-limit-checkpoints-kept', 'Enter');
    await page.evaluate(() => {
      for (const n of ['a', 'b', 'c']) {
        window.t.edit(n);
        window.t.panel.markCheckpoint(n);
      }
    });
    assert.deepEqual(await lastNotice(), ['ok', 'Marked "c". "a" dropped — the cap is 2.']);
    await page.uncheck('[data-chrome-key="settings-autosnapshot-on"]');
    assert.equal(await page.evaluate(() => document.getElementById('hist-auto-minutes').disabled), true);
    await page.screenshot({ path: path.join(ARTIFACTS, 'history-panel-limits.png') });
    await page.evaluate(() => window.t.store.log.setLimits({ undoDepth: 100 }));
  });
});

describe('the history file through the page host (real native store commands)', () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(() => browser?.close());

  // The boot mounts the history panel: the test takes that one, with the notices it already
  // showed (read from the frame's notice host) and those that follow.
  const mount = () =>
    page.evaluate(() => {
      const { store, history: panel } = globalThis.vantrel;
      const notices = [...document.querySelectorAll('#noticeHost .notice')].map((n) => ({ text: n.textContent }));
      store.on('notice', (n) => notices.push(n));
      globalThis.histTest = { panel, notices, store };
      return { loaded: panel.loaded, id: store.doc.identity.id };
    });
  let page;

  test('steps and checkpoints are written beside the board and read back after a reload; a newer file is left alone', async () => {
    const host = await startHost({});
    page = await browser.newPage();
    try {
      await openBoard(page, host.url);
      const { id } = await mount();
      await page.evaluate(() => {
        const { store, panel } = globalThis.histTest;
        const root = store.doc.roots[0];
        store.mutate('rename to first', (d) => {
          d.nodes[root].text = 'first';
        });
        panel.markCheckpoint('kept');
        store.mutate('rename to second', (d) => {
          d.nodes[root].text = 'second';
        });
      });
      const file = path.join(host.home, `${id}.vantrel.json.history`);
      // the file as the page reads it: its first line and the lines added after it
      const onDisk = () =>
        fs.existsSync(file)
          ? loadHistory(createMemorySubstrate([[historyNameFor(id), fs.readFileSync(file, 'utf8')]]), id).log
          : null;
      await waitFor(() => onDisk()?.entries.length === 2, 10000, 'the history file');
      const written = onDisk();
      assert.deepEqual(
        written.marks.map((m) => m.name),
        ['kept'],
      );
      assert.equal(written.identity, id);
      // A later save adds a line to the file; the page's first save of the session wrote it whole.
      const lines = fs.readFileSync(file, 'utf8').split('\n').length;
      await page.evaluate(() => {
        const { store } = globalThis.histTest;
        store.mutate('rename to later', (d) => {
          d.nodes[d.roots[0]].text = 'later';
        });
      });
      await waitFor(() => onDisk()?.entries.length === 3, 10000, 'the line added');
      assert.equal(fs.readFileSync(file, 'utf8').split('\n').length, lines + 1, 'one line more');
      await page.evaluate(() => {
        globalThis.histTest.store.undo();
      });
      await waitFor(() => onDisk()?.cursor === 1, 10000, 'the undo saved');
      await page.evaluate(async () => {
        const { door } = await import('/src/storage/index.js');
        await door().substrate.flush();
      });
      // A crash cut the last line short: it is dropped, and what came before it is read.
      const whole = fs.readFileSync(file, 'utf8');
      fs.writeFileSync(file, whole.slice(0, whole.lastIndexOf('\n', whole.length - 2) + 30));
      assert.equal(onDisk().entries.length, 3);
      assert.equal(onDisk().cursor, 2, 'the undo was in the torn line');

      await page.evaluate(() => globalThis.histTest.panel.destroy());
      await page.reload();
      await throughPicker(page);
      const again = await mount();
      assert.equal(again.id, id);
      assert.deepEqual([again.loaded.ok, again.loaded.entries, again.loaded.marks], [true, 3, 1]);
      const restored = await page.evaluate(() => {
        const { panel, store } = globalThis.histTest;
        const [mark] = panel.history.list();
        const done = panel.history.restore(mark.id);
        return { done, text: store.doc.nodes[store.doc.roots[0]].text };
      });
      assert.deepEqual(restored, { done: { name: 'kept', steps: 2, changed: 1 }, text: 'first' });
      // the next session never writes after a torn line: its first save writes the file whole
      await waitFor(() => onDisk()?.entries.length === 4, 10000, 'the restore saved');
      assert.equal(fs.readFileSync(file, 'utf8').split('\n').length, 2, 'written whole: one line');

      await page.evaluate(async () => {
        globalThis.histTest.panel.destroy();
        const { door } = await import('/src/storage/index.js');
        await door().substrate.flush();
      });
      const newer = `${JSON.stringify({ schemaVersion: 2, identity: id, entries: [], chain: [], marks: [] })}\n`;
      fs.writeFileSync(file, newer);
      await page.reload();
      await throughPicker(page);
      const refused = await mount();
      assert.equal(refused.loaded.reason, 'schema-newer');
      await page.evaluate(() => {
        const { store } = globalThis.histTest;
        store.mutate('edit after refusal', (d) => {
          d.nodes[d.roots[0]].text = 'third';
        });
      });
      await waitFor(() => page.evaluate(() => globalThis.histTest.notices.length >= 2), 5000, 'the notices');
      const seen = await page.evaluate(() => globalThis.histTest.notices.map((n) => n.text));
      assert.match(seen[0], /written by a newer version of Vantrel/);
      assert.match(seen[1], /kept in memory only/);
      assert.equal(fs.readFileSync(file, 'utf8'), newer, 'the refused file is left as it was found');
    } finally {
      await page.close();
      await host.stop();
    }
  });
});
