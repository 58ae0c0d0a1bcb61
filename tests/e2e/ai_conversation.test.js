// The assistant's conversation as a user reads it, on the real page in Chromium through the page
// host, against the real native ACP commands and our SDK fake agent telling a 40-line story in
// 200 chunks with a tool call and a permission question: the panel at 1280 x 800 and 960 x 640
// shows at least twelve lines, follows the newest words while the reader is at the bottom and
// holds its place once they scroll up, shows each chunk within a frame of its arrival, puts the
// tool call and the question where they came, and says what the connection is after the agent
// is killed and after a restart. Screenshots at both sizes, and the accessibility engine over the
// panel with the story in it.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, waitFor } from './lib/page_host.js';
import { openBoard, throughPicker } from './lib/picker.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';
import { THEMES, axeViolations, pickTheme } from './lib/surfaces.js';

const T = { timeout: 180000 };
const AGENT = path.join(ROOT, 'tests/fakes/acp_agent.mjs');
const SIZES = [
  [1280, 800],
  [960, 640],
];

describe('the conversation in Chromium', () => {
  let run, page, logFile;
  before(async () => {
    logFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-story-')), 'agent.log');
    run = await openHostAndBrowser({
      env: { FAKE_ACP_SCENARIO: 'story', FAKE_ACP_NAME: 'Fable Scribe', FAKE_ACP_LOG: logFile },
    });
    page = await run.browser.newPage();
    page.on('dialog', (d) => {
      throw new Error(`a dialog opened: ${d.message()}`);
    });
    await page.setViewportSize({ width: 1280, height: 800 });
    // The ACP agent chosen in Settings on an earlier day: the panel offers to connect it.
    await page.addInitScript((agent) => {
      const set = (k, v) => localStorage.getItem(k) ?? localStorage.setItem(k, v);
      set('rororedadi.ai.seat.acp.picked', 'yes');
      set('rororedadi.ai.seat.acp.command', 'node');
      set('rororedadi.ai.seat.acp.args', `"${agent}"`);
    }, AGENT);
    await openBoard(page, run.host.url);
  });
  after(async () => {
    await run?.host.call('acp_stop', {}).catch(() => {});
    await run?.close();
    fs.rmSync(path.dirname(logFile), { recursive: true, force: true });
  });

  const panel = '.ai-panel:not([hidden])';
  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  const shot = (name) => page.screenshot({ path: path.join(ARTIFACTS, name) });
  const header = () => text(`${panel} .ai-status-text`);
  // What the browser's tooltip says with the pointer resting on a control: the title of the
  // innermost box under the pointer that has one (a disabled control passes the pointer by).
  const hoverText = async (selector) => {
    await page.hover(selector, { force: true });
    return page.evaluate((s) => {
      const b = document.querySelector(s).getBoundingClientRect();
      const x = b.left + b.width / 2;
      const y = b.top + b.height / 2;
      for (let at = document.elementFromPoint(x, y); at; at = at.parentElement) if (at.title) return at.title;
      return '';
    }, selector);
  };

  test('set up but not running: the header and the one-press offer; connect it', T, async () => {
    await page.mouse.click(5, 450);
    await page.keyboard.press('Control+i');
    await page.waitForSelector(`${panel} .ai-unlock`, { state: 'visible' });
    assert.equal(await header(), 'Viraz EZ — the ACP agent “node” is not connected');
    assert.equal(await text(`${panel} .ai-unlock`), 'Connect the ACP agent “node”');
    // The model picker cannot be used, looks it, and says why where the pointer is.
    const picker = await page.evaluate(() => {
      const s = document.querySelector('.ai-model');
      return [s.disabled, getComputedStyle(s).opacity];
    });
    assert.deepEqual(picker, [true, '0.45']);
    assert.equal(
      await hoverText(`${panel} .ai-model`),
      'Nothing is connected yet, so there is no conversation to change. Connect a helper in Settings — the model chosen there is the one it starts with.',
    );
    await shot('ai-conversation-offer.png');
    await page.click(`${panel} .ai-unlock`);
    await waitFor(
      async () => (await header())?.endsWith('is connected and holds the board tools') || null,
      40000,
      'connected',
    );
    assert.equal(await header(), 'Viraz EZ — Fable Scribe is connected and holds the board tools');
    assert.equal(await page.isVisible(`${panel} .ai-unlock`), false);
    assert.equal(await text(`${panel} .ai-program`), 'Fable Scribe');
    // Connected, the agent picks its model with the settings it declared: the picker says so.
    assert.equal(await page.evaluate(() => document.querySelector('.ai-model').disabled), true);
    assert.equal(
      await hoverText(`${panel} .ai-model`),
      'Fable Scribe answers with the settings it declared, beside this box — change its model there when it offers one.',
    );
  });

  test('a 40-line story in 200 chunks: streamed, in order, readable at both sizes', T, async () => {
    // What arrives and when it shows: each batch of the native stream is stamped as it lands, and
    // the reply's length in the page is stamped on every change, each with the time and with the
    // count of frames the page has painted (a loaded machine paints slowly; a frame is a frame).
    await page.evaluate(() => {
      const seen = (window.__seen = { batches: [], shown: [] });
      let frames = 0;
      const tick = () => {
        frames += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      let total = 0;
      globalThis.__VANTREL_BRIDGE__.listen('acp_stream', (m) => {
        const b = m?.payload ?? m;
        // Line breaks are not counted: a call line between the words stands for the one after it.
        for (const p of b.pieces) if (p.k === 'text') total += p.text.replace(/\n/g, '').length;
        seen.batches.push([performance.now(), total, frames]);
      });
      const log = document.querySelector('.ai-log');
      new MutationObserver(() => {
        // The turn's words, running or (for the last batch, which may come with its end) answered.
        const turn = [...log.querySelectorAll('.ai-row[data-kind="turn"]')].at(-1);
        const flow = [...(turn?.querySelectorAll('.ai-flow .ai-reply') ?? [])];
        const length = flow.reduce((n, p) => n + p.textContent.replace(/\n/g, '').length, 0);
        seen.shown.push([performance.now(), length, frames]);
        seen.thinking ||= Boolean(
          flow.length &&
          log.querySelector('.ai-row[data-state="running"] .ai-working')?.textContent.includes('thinking'),
        );
      }).observe(log, { subtree: true, childList: true, characterData: true });
    });
    await page.fill(`${panel} .ai-input`, 'tell me the story');
    await page.keyboard.press('Enter');
    // Half way the reader scrolls up to read: the list holds its place while words arrive.
    await waitFor(() => page.evaluate(() => (window.__seen.shown.at(-1)?.[1] ?? 0) > 900 || null), 30000, 'half');
    const logBox = await page.evaluate(() => {
      const r = document.querySelector('.ai-log').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    });
    await page.mouse.move(...logBox);
    await page.mouse.wheel(0, -150);
    await page.waitForTimeout(200);
    const held = await page.evaluate(async () => {
      const log = document.querySelector('.ai-log');
      const top = log.scrollTop;
      await new Promise((r) => setTimeout(r, 600));
      return [top, log.scrollTop, log.scrollHeight > log.clientHeight + 150];
    });
    assert.equal(held[2], true, 'the story is taller than the list');
    assert.equal(held[1], held[0], 'the list held its place while the reader was up');
    await shot('ai-conversation-streaming.png');
    // Back at the bottom, it follows the newest words again.
    await page.evaluate(() => {
      const log = document.querySelector('.ai-log');
      log.scrollTop = log.scrollHeight;
    });
    await waitFor(
      () => page.evaluate(() => document.querySelector('.ai-log .ai-row[data-state="answered"]') !== null || null),
      40000,
      'the answer',
    );
    const seen = await page.evaluate(() => window.__seen);
    // Every batch showed within the frame after it landed: the first change of the page whose
    // length reached the batch's. The times are printed for the reader; the frames are held.
    const hits = seen.batches.map(([at, total, frame], i) => {
      // The last words may come with the turn's answer before their own batch lands: they were
      // on the page already, which is on time.
      const hit = seen.shown.find(([, n]) => n >= total);
      if (!hit) return { batch: i, ms: Infinity, frames: Infinity };
      return hit[0] < at ? { batch: i, ms: 0, frames: 0 } : { batch: i, ms: hit[0] - at, frames: hit[2] - frame };
    });
    const ms = hits.map((h) => h.ms).sort((a, b) => a - b);
    console.log(
      `stream batches ${ms.length}; shown after p50 ${ms[ms.length >> 1].toFixed(1)} ms, p95 ${ms[Math.floor(ms.length * 0.95)].toFixed(1)} ms`,
    );
    assert.ok(seen.batches.length >= 20, `the story came in many batches (${seen.batches.length})`);
    const late = hits.filter((h) => h.frames > 1);
    assert.deepEqual(late, [], 'every batch shows by the next frame after it lands');
    assert.equal(seen.thinking, false, '"thinking…" never shows once words are in');

    // The answer whole: 40 lines with their breaks, the tool call before the words, the question
    // where it came.
    const row = await page.evaluate(() => {
      const r = document.querySelector('.ai-log .ai-row[data-state="answered"]');
      const flow = [...r.querySelector('.ai-flow').children].map((c) => [c.className, c.textContent]);
      // Each stretch of words between call lines is a paragraph of its own.
      const reply = [...r.querySelectorAll('.ai-reply')].map((p) => p.textContent).join('\n');
      return { flow, lines: reply.split('\n') };
    });
    assert.equal(row.lines.length, 40);
    assert.equal(row.lines[39], 'Line 40 of the story: the board has cards to read.');
    assert.deepEqual(
      row.flow.map(([c, t]) => (c === 'ai-call' ? t : 'text')),
      ['· Read the board', 'text', '· permission asked to Add a card under n1 — allowed', 'text'],
    );
    const newest = await page.evaluate(() => {
      const log = document.querySelector('.ai-log');
      return log.scrollHeight - log.scrollTop - log.clientHeight;
    });
    assert.ok(newest < 4, `the newest words are in view (${newest} px below)`);

    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForTimeout(300);
      const fit = await page.evaluate(() => {
        const log = document.querySelector('.ai-log');
        const p = log.querySelector('.ai-reply');
        const line = parseFloat(getComputedStyle(p).lineHeight);
        const box = document.querySelector('.ai-panel').getBoundingClientRect();
        const name = document.querySelector('.ai-program');
        return {
          lines: log.clientHeight / line,
          inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
          scrollsX: log.scrollWidth > log.clientWidth,
          nameWhole: name.scrollWidth <= name.clientWidth || name.title === name.textContent,
        };
      });
      assert.ok(fit.lines >= 12, `${w} x ${h}: ${fit.lines.toFixed(1)} lines of conversation`);
      assert.equal(fit.inside, true, `${w} x ${h}: the panel is inside the window`);
      assert.equal(fit.scrollsX, false, `${w} x ${h}: nothing scrolls sideways`);
      assert.equal(fit.nameWhole, true, `${w} x ${h}: the name shows whole or in its title`);
      await page.evaluate(() => {
        const log = document.querySelector('.ai-log');
        log.scrollTop = log.scrollHeight;
      });
      await shot(`ai-conversation-${w}x${h}.png`);
      // The panel with a whole conversation in it, held to every rule of the accessibility engine.
      assert.deepEqual(await axeViolations(page, '.ai-panel', { full: true }), [], `${w} x ${h}: accessibility`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    // And in every theme, the answered story's marks among them.
    for (const theme of THEMES) {
      await pickTheme(page, theme);
      if (!(await page.isVisible(panel))) await page.keyboard.press('Control+i');
      await page.waitForSelector(`${panel} .ai-row[data-state="answered"]`);
      assert.deepEqual(await axeViolations(page, '.ai-panel', { full: true }), [], `${theme}: accessibility`);
    }
    await pickTheme(page, 'signal');
  });

  test('the agent killed: the header says it exited and why; a restart offers to connect it', T, async () => {
    const pid = Number(/# pid (\d+)/.exec(fs.readFileSync(logFile, 'utf8'))[1]);
    process.kill(pid, 'SIGKILL');
    await waitFor(async () => (await header())?.includes('exited on its own') || null, 10000, 'the exit').catch(
      async (e) => {
        throw new Error(`${e.message}; the header: ${await header()}`);
      },
    );
    assert.equal(await header(), 'Viraz EZ — Fable Scribe exited on its own');
    assert.match(
      await text(`${panel} .ai-status-action`),
      /^The agent's program ended \(signal 9\)\. Press “Connect Fable Scribe” below to start it again\./,
    );
    assert.match(await text(`${panel} .ai-unlock`), /^Connect /);
    await shot('ai-conversation-exited.png');
    // After a restart of the page: what is set up, offered, and nothing that does not apply.
    await page.reload();
    await throughPicker(page);
    await page.mouse.click(5, 450);
    await page.keyboard.press('Control+i');
    await page.waitForSelector(`${panel} .ai-unlock`, { state: 'visible' });
    assert.equal(await header(), 'Viraz EZ — the ACP agent “node” is not connected');
    assert.equal(await text(`${panel} .ai-unlock`), 'Connect the ACP agent “node”');
    assert.doesNotMatch(await text(panel), /no local program is set up/);
    await shot('ai-conversation-restarted.png');
  });
});

describe('menus from the keyboard on the real page', () => {
  let run, page;
  before(async () => {
    run = await openHostAndBrowser();
    page = await run.browser.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await openBoard(page, run.host.url);
  });
  after(async () => {
    await run?.close();
  });

  // What has the focus, by its key or its class.
  const focused = () =>
    page.evaluate(() => document.activeElement?.getAttribute('data-chrome-key') || document.activeElement?.className);
  const open = () =>
    page.evaluate(() => {
      const menu = document.querySelector('.menu-surface:not([hidden])');
      if (!menu) return null;
      const rows = [...menu.querySelectorAll('.menu-option')];
      return {
        role: menu.getAttribute('role'),
        rows: [...new Set(rows.map((r) => r.getAttribute('role')))],
        active: rows.findIndex((r) => r.getAttribute('data-active') === 'true'),
      };
    });

  test('the app menu and the panel menu: arrows move, Escape closes and gives the focus back', T, async () => {
    // The File menu of the top bar, opened from the keyboard.
    const file = '[data-chrome-key="menu-file"]';
    await page.focus(file);
    await page.keyboard.press('Enter');
    await waitFor(open, 5000, 'the File menu');
    const menu = await open();
    assert.equal(menu.role, 'menu');
    assert.ok(
      menu.rows.every((r) => r === 'menuitem' || r === 'menuitemcheckbox'),
      JSON.stringify(menu.rows),
    );
    assert.deepEqual(
      await page.evaluate(
        (s) => ['aria-haspopup', 'aria-expanded'].map((a) => document.querySelector(s).getAttribute(a)),
        file,
      ),
      ['menu', 'true'],
    );
    await page.keyboard.press('ArrowDown');
    const moved = (await open()).active;
    await page.keyboard.press('ArrowDown');
    assert.notEqual((await open()).active, moved, 'the arrows move through the rows');
    await page.keyboard.press('Escape');
    assert.equal(await open(), null, 'Escape closes it');
    assert.equal(await focused(), 'menu-file', 'the focus is back on the File button');
    assert.equal(await page.evaluate((s) => document.querySelector(s).getAttribute('aria-expanded'), file), 'false');

    // The panel's speaker list, opened from the keyboard.
    await page.mouse.click(5, 450);
    await page.keyboard.press('Control+i');
    const speaker = '.ai-panel:not([hidden]) .ai-speaker .menu-trigger';
    await page.waitForSelector(speaker, { state: 'visible' });
    await page.focus(speaker);
    await page.keyboard.press('ArrowDown');
    await waitFor(open, 5000, 'the speaker list');
    await page.keyboard.press('Escape');
    assert.equal(await open(), null, 'Escape closes it');
    assert.equal(
      await page.evaluate((s) => document.activeElement === document.querySelector(s), speaker),
      true,
      'the focus is back on the speaker button',
    );
  });
});
