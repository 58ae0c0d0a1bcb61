// The assistant's panel in Chromium over the real chat and seat controller, with the seat's
// native side played by the page: opening with the keys, connecting, a running turn with its
// working line, the queue, Stop by Escape holding the queue, a reply while hidden, the
// attachment cap and the session view.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './lib/browser.js';
import { startFakeNative } from './lib/fake_native.js';
import { ARTIFACTS } from './lib/common.js';

const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');

describe('the AI panel in Chromium', () => {
  let browser;
  let native;
  let page;
  before(async () => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    browser = await openBrowser();
    native = await startFakeNative({ testPages: PAGES });
    page = await browser.newPage();
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(new URL('__test/ai-panel/index.html', native.url).href);
    await page.waitForFunction(() => window.ready === true);
  });
  after(async () => {
    await page?.close();
    await native?.close();
    await browser?.close();
  });

  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  const all = (selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
  const rowStates = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.ai-log .ai-row')].map((r) => `${r.dataset.kind}:${r.dataset.state}`),
    );
  const lastNotice = () => page.evaluate(() => window.t.notices.at(-1)?.text ?? null);
  const shot = (name) => page.screenshot({ path: path.join(ARTIFACTS, name) });
  const type = async (words) => {
    await page.click('.ai-input');
    await page.keyboard.type(words);
    await page.keyboard.press('Enter');
  };

  test('a whole conversation through the panel', async () => {
    assert.equal(await page.evaluate(() => document.querySelector('.ai-panel').hidden), true);
    await page.click('#board');
    await page.keyboard.press('Control+i');
    assert.equal(await page.evaluate(() => document.querySelector('.ai-panel').hidden), false);
    assert.deepEqual(
      await page.evaluate(() => window.t.events.filter((e) => e[0] === 'ai-panel').map((e) => e[1].visible)),
      [true],
    );
    assert.deepEqual(await all('.ai-empty p'), [
      'Connect Helper to unlock chat.',
      'Pick a helper and connect it in Settings.',
    ]);
    assert.equal(await page.evaluate(() => document.querySelector('.ai-send').disabled), true);

    // Connecting through the settings' event.
    await page.evaluate(async () => {
      const bag = { seatId: 'claude' };
      window.t.store.emit('ai-seat-connect', bag);
      window.connected = await bag.result;
    });
    assert.deepEqual(await page.evaluate(() => window.connected), { ok: true, pid: 4242 });
    // The dock's activity button reads the mount's face of the journal, the chat and the seats.
    await page.evaluate(() => {
      window.t.activityPaints = 0;
      window.t.ai.activity.subscribe(() => (window.t.activityPaints += 1));
    });
    assert.deepEqual(await page.evaluate(() => [window.t.ai.activity.connected(), window.t.ai.activity.busy()]), [
      true,
      false,
    ]);
    assert.equal(await text('.ai-status-text'), 'Viraz EZ — Claude Code is connected and holds the board tools');
    assert.equal(await text('.ai-program'), 'Claude Code');
    assert.deepEqual(await rowStates(), ['mark:answered']);
    assert.equal(await text('.ai-row[data-kind="mark"] .ai-mark'), 'Claude Code · opus · effort high');

    // A running turn: its working line, and Send reads Queue.
    await page.evaluate(
      () => (window.t.status = { busy: true, progress: { kind: 'tool', tool: 'add_node', steps: 1 } }),
    );
    await type('add Alpha under n1');
    await page.waitForFunction(() => window.t.sends.length === 1);
    assert.match(
      await page.evaluate(() => window.t.sends[0].text),
      /END VANTREL_BOARD_STATE[\s\S]*\n\nadd Alpha under n1$/,
    );
    assert.deepEqual(await rowStates(), ['mark:answered', 'turn:running']);
    assert.equal(await text('.ai-send'), 'Queue');
    await page.evaluate(() => window.t.ai.seat.refresh());
    await page.waitForFunction(() =>
      /0:0\d · add_node · 1 step done/.test(document.querySelector('.ai-working')?.textContent ?? ''),
    );
    await shot('ai-panel-running-turn.png');
    assert.deepEqual(await page.evaluate(() => [window.t.ai.activity.busy(), window.t.activityPaints > 0]), [
      true,
      true,
    ]);

    // Two more wait in line; Escape stops the turn and holds both.
    await type('second');
    await type('third');
    assert.deepEqual(await all('.ai-queued-text'), ['second', 'third']);
    assert.equal(await text('.ai-queue-head'), '2 waiting');
    await shot('ai-panel-queue.png');
    await page.keyboard.press('Escape');
    await page.waitForFunction(
      () => document.querySelector('.ai-row[data-kind="turn"]')?.dataset.state === 'cancelled',
    );
    assert.equal(
      await page.evaluate(() => document.querySelector('.ai-panel').hidden),
      false,
      'Escape stopped the turn, it did not close the panel',
    );
    assert.equal(
      await text('.ai-queue-head'),
      '2 waiting held since you pressed Stop — send each one when you are ready',
    );
    assert.equal(await text('.ai-row[data-kind="turn"] .ai-error'), 'Stopped.');
    assert.ok(await page.evaluate(() => window.t.calls.includes('resident_stop')));

    // One sent now; the panel is closed before it answers, so the reply raises the unread count.
    await page.evaluate(() => (window.t.status = { busy: false, progress: null }));
    await page.click('.ai-queued-now');
    await page.waitForFunction(() => window.t.sends.length === 1);
    await page.click('.ai-close');
    await page.evaluate(() => window.t.answer('Second done.'));
    await page.waitForFunction(() => window.t.events.some((e) => e[0] === 'ai-unread' && e[1].count === 1));
    await page.click('#board');
    await page.keyboard.press('Control+i');
    assert.equal(await page.evaluate(() => window.t.events.filter((e) => e[0] === 'ai-unread').at(-1)[1].count), 0);
    assert.deepEqual(await rowStates(), ['mark:answered', 'turn:cancelled', 'turn:answered']);
    assert.equal(await text('.ai-row[data-state="answered"] .ai-reply'), 'Second done.');
    assert.deepEqual(await all('.ai-queued-text'), ['third']);

    // Twelve cards fit; the thirteenth does not.
    const ids = await page.evaluate(() => Object.keys(window.t.store.doc.nodes).filter((id) => id !== window.t.root));
    await page.evaluate((some) => window.t.store.emit('ai-drop', { ids: some, target: 'panel' }), ids.slice(0, 12));
    assert.equal(await lastNotice(), 'Attached 12 items to the assistant.');
    await page.evaluate((one) => window.t.store.emit('ai-drop', { ids: one, target: 'composer' }), ids.slice(12));
    assert.equal(await lastNotice(), 'The chat holds 12 at a time, so 1 did not fit.');
    assert.equal((await all('.ai-chip')).length, 12);

    // The session view.
    await page.click('.ai-session');
    await page.waitForFunction(() => window.t.dialogs.length === 1);
    const shown = await page.evaluate(() => window.t.dialogs[0]);
    assert.ok(
      await page.evaluate(() =>
        performance.getEntriesByType('resource').some((e) => e.name.endsWith('/ai/session-worker.js')),
      ),
      'the view was worked out by the worker',
    );
    assert.equal(shown.title, 'Waiting 14s for an answer, nothing new for 1s');
    assert.match(shown.pre, /system\/thinking_tokens x40 over 3s\n {6}token usage — 0 thinking tokens/);
    assert.deepEqual(
      shown.choices.map((c) => c.label),
      ['Copy the command line', 'Show every line as it arrived'],
    );
    await page.evaluate((s) => {
      const box = document.createElement('pre');
      box.id = 'session-shot';
      box.style.cssText =
        'position:fixed;right:8px;top:8px;width:480px;height:660px;overflow:hidden;background:#061642;color:#fff;font-size:10px;margin:0;padding:6px;border:1px solid #5e69a8';
      box.textContent = `${s.title}\n\n${s.body}\n\n${s.pre}`;
      document.body.append(box);
    }, shown);
    await shot('ai-panel-session-view.png');
  });

  test('the seat editor: pick the program, its list is read, pick the rest, connect', async () => {
    const editor = await browser.newPage();
    try {
      await editor.setViewportSize({ width: 1000, height: 700 });
      await editor.goto(new URL('__test/ai-panel/index.html?editor', native.url).href);
      await editor.waitForFunction(() => window.ready === true);
      const said = () => editor.evaluate(() => document.querySelector('.seat-note').textContent);
      const pick = async (field, label) => {
        await editor.click(`.seat-row[data-field="${field}"] .menu-trigger`);
        const row = editor.locator('.menu-surface:not([hidden]) .menu-option', { hasText: label }).first();
        await row.waitFor({ state: 'visible', timeout: 5000 });
        await row.click();
      };
      assert.equal(
        await editor.evaluate(() => document.querySelector('.seat-catalog').textContent),
        'Pick a program above. Its model list is read off this machine as soon as you do.',
      );
      assert.equal(await editor.evaluate(() => document.querySelector('.seat-connect').disabled), true);
      await pick('provider', 'Claude Code');
      await editor.waitForFunction(() =>
        /^The model list read from claude --help\. 2 models\.$/.test(
          document.querySelector('.seat-catalog').textContent,
        ),
      );
      assert.match(
        await editor.evaluate(() => document.querySelector('.seat-catalog-notes').textContent),
        /Dropped from this seat's model list: 1 model id this build cannot store — "Bad"/,
      );
      assert.equal(await said(), 'No model was chosen. Pick one before connecting.');
      await pick('model', 'Opus 5');
      assert.equal(await said(), 'No effort was chosen. Pick a level, or "none" for a model that takes none.');
      assert.deepEqual(
        await editor.evaluate(() =>
          ['effort', 'fast', 'web', 'mode'].map((f) => document.querySelector(`.seat-row[data-field="${f}"]`).hidden),
        ),
        [false, false, false, true],
      );
      await pick('effort', 'high');
      await pick('web', 'Board only');
      assert.equal(await said(), 'Saved. Press Connect to start Claude Code with it.');
      await editor.screenshot({ path: path.join(ARTIFACTS, 'ai-seat-editor.png') });
      await editor.click('.seat-connect');
      await editor.waitForFunction(() => document.querySelector('.seat-note').textContent === 'Claude Code connected.');
      assert.equal(
        await editor.evaluate(() => document.querySelector('.seat-connect').disabled),
        true,
        'the same program and model run',
      );
      assert.equal(
        await editor.evaluate(() => window.t.ai.chat.snapshot().turns[0].label),
        'Claude Code · opus · effort high',
      );
      await pick('model', 'Haiku 4.5');
      assert.match(await said(), /^Saved for the NEXT connect\./);
      assert.equal(
        await editor.evaluate(() => document.querySelector('.seat-connect').textContent),
        'Connect this one instead',
      );

      // The program ends on its own while Settings stays open: the editor follows without a
      // reopen, Connect reads as it does with nothing running and Disconnect greys out.
      const buttons = () =>
        editor.evaluate(() =>
          ['.seat-connect', '.seat-disconnect'].map((s) => [
            document.querySelector(s).textContent,
            document.querySelector(s).disabled,
          ]),
        );
      assert.deepEqual(await buttons(), [
        ['Connect this one instead', false],
        ['Disconnect', false],
      ]);
      await editor.evaluate(async () => {
        window.t.connected = false;
        await window.t.ai.seat.refresh();
      });
      assert.deepEqual(await buttons(), [
        ['Connect', false],
        ['Disconnect', true],
      ]);
      await editor.click('.seat-connect');
      await editor.waitForFunction(() => document.querySelector('.seat-note').textContent === 'Claude Code connected.');
      assert.deepEqual(await buttons(), [
        ['Connect', true],
        ['Disconnect', false],
      ]);
    } finally {
      await editor.close();
    }
  });
});
