// The board picker and the page boot on the real page in Chromium through the page test host,
// driven with real pointer and key events: no boards, create, open, delete with its
// confirmation, the keyboard, board files that cannot be read, imports of a board file and a
// bundle through the scripted open dialog, a piled-up board laid out with nothing to undo, the
// quick intro on an empty board, and a boot that fails.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { freePort, startHost, waitFor, sleep } from './lib/page_host.js';
import { hideIntro, throughPicker } from './lib/picker.js';
import { dialogScript, storedZip } from './lib/bundle_page.js';
import { makeDoc, makeNode } from '../../dist-app/src/model/model.js';
import { ARTIFACTS } from './lib/common.js';

const BOARD_RE = /^[0-9a-f]{32}\.vantrel\.json$/;
const boardFiles = (home) =>
  fs.existsSync(home)
    ? fs
        .readdirSync(home)
        .filter((n) => BOARD_RE.test(n))
        .sort()
    : [];
const EMPTY = 'No boards yet. Name one and press Create.';

function boardDoc(name, cards = 0, at = null) {
  const doc = makeDoc(name);
  doc.settings.name = name;
  const root = doc.roots[0];
  for (let i = 0; i < cards; i++)
    makeNode(doc, {
      text: `card ${i + 1}`,
      parentId: i < 3 ? root : null,
      x: at ? at.x : 100 * i,
      y: at ? at.y : 40 * i,
    });
  return doc;
}
function writeBoard(home, doc) {
  fs.mkdirSync(home, { recursive: true });
  const name = `${doc.identity.id}.vantrel.json`;
  fs.writeFileSync(path.join(home, name), `${JSON.stringify(doc, null, 2)}\n`);
  return name;
}

const pickerState = (page) =>
  page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const button = (text) =>
      [...document.querySelectorAll('.picker-actions button')].find((b) => b.textContent === text);
    return {
      shown: Boolean(q('.picker-back[data-picker]')),
      empty: q('.picker-empty')?.textContent ?? null,
      rows: [...document.querySelectorAll('.picker-row')].map((r) => ({
        name: r.querySelector('.row-name')?.textContent,
        meta: r.querySelector('.row-meta')?.textContent ?? null,
        problem: r.querySelector('.row-problem')?.textContent ?? null,
        selected: r.classList.contains('selected') && r.getAttribute('aria-selected') === 'true',
        id: r.getAttribute('data-board-id'),
      })),
      startDisabled: button('Start')?.disabled,
      deleteDisabled: button('Delete')?.disabled,
      focusInName: document.activeElement === q('.picker-name'),
      sub: q('.picker-sub')?.textContent,
    };
  });
const notices = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-notice]')].map((n) => n.textContent));
async function clickButton(page, text) {
  const box = await page.evaluate((t) => {
    const b = [...document.querySelectorAll('.picker-actions button')].find((x) => x.textContent === t);
    const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, text);
  await page.mouse.click(box.x, box.y);
}
async function clickRow(page, index, count = 1) {
  const box = await page.evaluate((i) => {
    const r = document.querySelectorAll('.picker-row')[i].getBoundingClientRect();
    return { x: r.left + 40, y: r.top + r.height / 2 };
  }, index);
  await page.mouse.click(box.x, box.y, { clickCount: count });
}
// These waits span a navigation (the way back to the picker reloads the page): a look the
// navigation cut short counts as not there yet.
const booted = (page) =>
  waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.store)).catch(() => false), 15000, 'the booted board');
const pickerUp = (page) => waitFor(async () => (await pickerState(page).catch(() => null))?.shown, 15000, 'the picker');

// Back to the picker the way the top bar offers: the identity button and its confirmation.
async function backToPicker(page) {
  await page.click('[data-chrome-key="identity"]');
  await waitFor(() => page.evaluate(() => Boolean(document.querySelector('.modal-back'))), 5000, 'the way back asked');
  await page.click('.modal-back button:has-text("Go back")');
  await pickerUp(page);
}

describe('the board picker and the boot', () => {
  let browser;
  let base;
  let port; // each session's host listens on it in turn: one origin, whose code the browser keeps
  before(async () => {
    port = await freePort();
    browser = await openBrowser();
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-picker-'));
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await browser.close();
    fs.rmSync(base, { recursive: true, force: true });
  });

  // With the intro hidden the page boots in the file's one kept tab, handed over as a new tab
  // would be; a session that asks for the intro has a tab of its own. The page leaves before its
  // host stops, so what it sends on leaving goes to that host, not the next session's.
  async function session(fn, { env = {}, intro = false, size = { width: 1258, height: 802 } } = {}) {
    const host = await startHost({ env, args: ['--port', String(port)] });
    const page = intro ? await browser.newPage() : await browser.keptPage(host.url);
    // The origin as a host new to it finds it: nothing a session before stored on it.
    await browser.forgetOrigin(page, host.url);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.setViewportSize(size);
      if (!intro) await hideIntro(page);
      await fn({ host, page });
      assert.deepEqual(errors, [], page.consoleLines.join('\n'));
    } finally {
      if (intro) await page.close();
      else await page.goto('about:blank');
      await host.stop();
    }
  }

  test(
    'no boards; create by keyboard; reopen, pick by arrows and Enter; create by click; delete with its confirmation',
    { timeout: 90000 },
    () =>
      session(async ({ host, page }) => {
        await page.goto(host.url);
        await pickerUp(page);
        let s = await pickerState(page);
        assert.equal(s.empty, EMPTY);
        assert.deepEqual(s.rows, []);
        assert.equal(s.startDisabled, true);
        assert.equal(s.deleteDisabled, true);
        assert.equal(s.focusInName, true);
        assert.equal(s.sub, 'Choose a board, or start a new one.');
        await page.screenshot({ path: path.join(ARTIFACTS, 'picker-empty.png') });

        await page.keyboard.type('Garden plan');
        await page.keyboard.press('Enter');
        await booted(page);
        const first = await page.evaluate(() => ({
          id: globalThis.vantrel.store.doc.identity.id,
          name: globalThis.vantrel.store.doc.settings.name,
        }));
        assert.equal(first.name, 'Garden plan');
        assert.deepEqual(boardFiles(host.home), [`${first.id}.vantrel.json`]);
        assert.equal(await page.evaluate(() => document.querySelector('.picker-back')), null, 'the picker is gone');

        await backToPicker(page);
        await clickButton(page, 'Create');
        await booted(page);
        const second = await page.evaluate(() => globalThis.vantrel.store.doc);
        assert.equal(second.settings.name, 'Untitled board');

        await backToPicker(page);
        s = await pickerState(page);
        assert.deepEqual(
          s.rows.map((r) => [r.name, r.selected]),
          [
            ['Untitled board', true],
            ['Garden plan', false],
          ],
          'the last opened first, selected',
        );
        assert.match(s.rows[1].meta, /^1 nodes · opened \d{1,2}:\d{2}( [AP]M)? · created \d{1,2}:\d{2}( [AP]M)?$/);
        await page.screenshot({ path: path.join(ARTIFACTS, 'picker-two-boards.png') });
        // Arrow Up on the first row keeps it; Down moves; Enter outside the name field opens.
        await page.click('.picker-list');
        await page.keyboard.press('ArrowUp');
        assert.equal((await pickerState(page)).rows[0].selected, true);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        assert.equal((await pickerState(page)).rows[1].selected, true);
        await page.keyboard.press('Enter');
        await booted(page);
        assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.identity.id), first.id);

        await backToPicker(page);
        await clickRow(page, 1);
        await clickButton(page, 'Delete');
        await waitFor(
          () => page.evaluate(() => document.querySelector('.modal-title')?.textContent === 'Delete this board?'),
          5000,
          'the confirmation',
        );
        const body = await page.evaluate(() => document.querySelector('.modal-back')?.textContent ?? '');
        assert.ok(
          body.includes(
            '"Untitled board" and its files will be deleted. This cannot be undone — export it first if you want a copy.',
          ),
          body,
        );
        // Declined: nothing.
        await page.keyboard.press('Escape');
        await sleep(200);
        assert.equal(boardFiles(host.home).length, 2);
        await clickButton(page, 'Delete');
        await waitFor(
          () => page.evaluate(() => Boolean(document.querySelector('.modal-back'))),
          5000,
          'the confirmation again',
        );
        await page.click('.modal-back button:has-text("Delete")');
        await waitFor(async () => (await notices(page)).includes('Board deleted'), 5000, 'the deleted notice');
        s = await pickerState(page);
        assert.deepEqual(
          s.rows.map((r) => [r.name, r.selected]),
          [['Garden plan', true]],
          'the first remaining row is selected',
        );
        // The page removes the files through its queue of native calls, behind the writes before it.
        await waitFor(() => boardFiles(host.home).length === 1, 5000, "the deleted board's file gone");
        assert.deepEqual(boardFiles(host.home), [`${first.id}.vantrel.json`]);
        // A double click opens.
        await clickRow(page, 0, 2);
        await booted(page);
        assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.identity.id), first.id);
      }),
  );

  test(
    'a board file that cannot be read is listed with its sentence, not opened and left byte for byte',
    { timeout: 60000 },
    () =>
      session(async ({ host, page }) => {
        const good = writeBoard(host.home, boardDoc('Kept'));
        const badId = 'b'.repeat(32);
        const badName = `${badId}.vantrel.json`;
        const bad = Buffer.from('{"identity": {"id": "' + badId + '", "schemaVersion": 1}, "nodes": {"n1": ');
        fs.writeFileSync(path.join(host.home, badName), bad);
        const newer = boardDoc('Later');
        newer.identity.schemaVersion = 7;
        const newerName = writeBoard(host.home, newer);
        const newerBytes = fs.readFileSync(path.join(host.home, newerName));
        await page.goto(host.url);
        await pickerUp(page);
        const s = await pickerState(page);
        const bySentence = Object.fromEntries(s.rows.map((r) => [r.id, r]));
        assert.equal(
          bySentence[badId].problem,
          'This board file is damaged and cannot be read as a board. It has been left exactly as it is.',
        );
        assert.equal(
          bySentence[newer.identity.id].problem,
          'That board was written by a newer version of Vantrel (schema 7, this build reads 1). It was left untouched.',
        );
        assert.equal(s.rows.find((r) => r.name === 'Kept').problem, null);
        await page.screenshot({ path: path.join(ARTIFACTS, 'picker-unreadable.png') });
        for (const id of [badId, newer.identity.id]) {
          await clickRow(
            page,
            s.rows.findIndex((r) => r.id === id),
          );
          await clickButton(page, 'Start');
          await waitFor(
            async () => (await notices(page)).includes(bySentence[id].problem),
            5000,
            'the sentence as a notice',
          );
        }
        await sleep(300);
        assert.equal(await page.evaluate(() => Boolean(globalThis.vantrel)), false, 'nothing opened in its place');
        assert.deepEqual(fs.readFileSync(path.join(host.home, badName)), bad);
        assert.deepEqual(fs.readFileSync(path.join(host.home, newerName)), newerBytes);
        assert.deepEqual(boardFiles(host.home), [badName, good, newerName].sort(), 'no fresh board was made');
      }),
  );

  test(
    'imports through the scripted open dialog: a board file named by its file, a bundle, and failures that leave the picker as it was',
    { timeout: 90000 },
    async () => {
      const dir = fs.mkdtempSync(path.join(base, 'files-'));
      const plan = path.join(dir, 'Plan.VANTREL.JSON');
      fs.writeFileSync(plan, JSON.stringify(boardDoc('Named inside', 2)));
      const broken = path.join(dir, 'broken.json');
      fs.writeFileSync(broken, '{"this is": ');
      const trip = path.join(dir, 'trip.vanbundle');
      const tripBoard = boardDoc('Trip inside', 1);
      storedZip(trip, [
        [
          'manifest.json',
          Buffer.from(
            JSON.stringify({ format: 'vantrel-bundle', version: 1, board: 'board.json', assets: [], missing: [] }),
          ),
        ],
        ['board.json', Buffer.from(JSON.stringify(tripBoard))],
      ]);
      const lying = path.join(dir, 'lying.vanbundle');
      storedZip(lying, [
        [
          'manifest.json',
          Buffer.from(
            JSON.stringify({
              format: 'vantrel-bundle',
              version: 1,
              board: 'board.json',
              assets: [
                {
                  path: `media/${'a'.repeat(64)}`,
                  ref: `sha256:${'a'.repeat(64)}`,
                  byteLength: 4,
                  kind: 'image',
                  mime: 'image/png',
                },
              ],
              missing: [],
            }),
          ),
        ],
        ['board.json', Buffer.from(JSON.stringify(tripBoard))],
      ]);
      const answers = [broken, lying, null, plan, trip];
      await session(
        async ({ host, page }) => {
          await page.goto(host.url);
          await pickerUp(page);
          const before = await pickerState(page);
          await clickButton(page, 'Import');
          await waitFor(
            async () => (await notices(page)).some((t) => t.startsWith('That file is not JSON')),
            5000,
            'the broken file refused',
          );
          await clickButton(page, 'Import');
          await waitFor(
            async () => (await notices(page)).some((t) => t.includes('in its manifest but does not carry it')),
            5000,
            'the lying bundle refused',
          );
          await clickButton(page, 'Import');
          await sleep(300);
          const unfocused = ({ focusInName, ...rest }) => rest;
          assert.deepEqual(unfocused(await pickerState(page)), unfocused(before), 'the picker is as it was');
          assert.deepEqual(boardFiles(host.home), [], 'nothing was saved');
          await clickButton(page, 'Import');
          await booted(page);
          const imported = await page.evaluate(() => ({
            id: globalThis.vantrel.store.doc.identity.id,
            name: globalThis.vantrel.store.doc.settings.name,
            top: document.querySelector('.project-name')?.value,
          }));
          assert.equal(imported.name, 'Plan');
          assert.equal(imported.top, 'Plan');
          assert.deepEqual(boardFiles(host.home), [`${imported.id}.vantrel.json`]);
          await page.reload();
          await pickerUp(page);
          await clickButton(page, 'Import');
          await booted(page);
          const bundled = await page.evaluate(() => ({
            id: globalThis.vantrel.store.doc.identity.id,
            name: globalThis.vantrel.store.doc.settings.name,
          }));
          assert.equal(bundled.name, 'trip');
          assert.notEqual(bundled.id, tripBoard.identity.id, 'an import takes a new identity');
          assert.equal(boardFiles(host.home).length, 2);
        },
        { env: { VANTREL_TEST_DIALOGS: dialogScript(dir, 'imports', answers) } },
      );
    },
  );

  test(
    'a board piled up at 0,0 with no saved camera opens laid out "down" with nothing to undo',
    { timeout: 60000 },
    () =>
      session(async ({ host, page }) => {
        const piled = boardDoc('Piled', 6, { x: 0, y: 0 });
        piled.rev = 12;
        writeBoard(host.home, piled);
        await page.goto(host.url);
        await throughPicker(page);
        await waitFor(
          () => page.evaluate(() => document.querySelectorAll('.board-world .node').length === 7),
          10000,
          'the cards drawn',
        );
        const seen = await page.evaluate(() => {
          const { store, chrome } = globalThis.vantrel;
          const nodes = Object.values(store.doc.nodes);
          return {
            places: new Set(nodes.map((n) => `${n.x},${n.y}`)).size,
            count: nodes.length,
            canUndo: store.canUndo(),
            rev: store.doc.rev,
            active: chrome.activeLayout(),
            childBelow: nodes.filter((n) => n.parentId).every((n) => n.y > store.doc.nodes[n.parentId].y),
            members: Object.keys(globalThis.vantrel),
          };
        });
        assert.equal(seen.places, seen.count, 'every card has its own place');
        assert.equal(seen.childBelow, true);
        assert.equal(seen.canUndo, false, 'nothing to undo');
        assert.equal(seen.rev, 12, 'no new revision');
        assert.equal(seen.active, 'down');
        assert.deepEqual(seen.members, [
          'store',
          'renderer',
          'chrome',
          'arrange',
          'inspector',
          'arrangePanel',
          'voice',
          'search',
          'palette',
          'ai',
          'drawer',
          'interaction',
          'history',
          'quickIntro',
        ]);
        await page.keyboard.press('Control+z');
        await sleep(200);
        assert.equal(
          await page.evaluate(
            () => new Set(Object.values(globalThis.vantrel.store.doc.nodes).map((n) => `${n.x},${n.y}`)).size,
          ),
          7,
          'an undo does not pile them up again',
        );
        await page.screenshot({ path: path.join(ARTIFACTS, 'boot-laid-out.png') });
      }),
  );

  test(
    'on an empty board the intro seeds "New idea" for its card step and takes it away at the end; the grid is back after the tour',
    { timeout: 120000 },
    () =>
      session(
        async ({ host, page }) => {
          const empty = boardDoc('Empty');
          empty.roots = [];
          empty.nodes = {};
          empty.settings.gridSpacingX = 40;
          writeBoard(host.home, empty);
          await page.goto(host.url);
          await throughPicker(page);
          const at = () => page.evaluate(() => globalThis.vantrel.quickIntro.at()?.id ?? null);
          await waitFor(async () => (await at()) === 'welcome', 5000, 'the intro');
          await waitFor(
            () => page.evaluate(() => document.querySelector('.spot-say')?.textContent === 'This is your board.'),
            5000,
            'the first words',
          );
          await sleep(600);
          await page.screenshot({ path: path.join(ARTIFACTS, 'intro-first-step.png') });
          const before = await page.evaluate(() => ({
            settings: structuredClone(globalThis.vantrel.store.doc.settings),
          }));
          const advance = async (want) => {
            await page.mouse.click(6, 420);
            await waitFor(async () => (await at()) === want, 5000, `the step "${want}"`);
          };
          await advance('a-card');
          await waitFor(
            () =>
              page.evaluate(() => {
                const { store } = globalThis.vantrel;
                const ids = Object.keys(store.doc.nodes);
                return ids.length === 1 && store.doc.nodes[ids[0]].text === 'New idea' && store.selection.has(ids[0]);
              }),
            5000,
            'the seed card, selected',
          );
          assert.equal(
            await page.evaluate(() => globalThis.vantrel.store.canUndo()),
            false,
            'the seed card is no undo step',
          );
          for (const id of ['the-tree', 'right-click', 'the-pad', 'insert', 'grid']) await advance(id);
          await waitFor(
            () => page.evaluate(() => globalThis.vantrel.store.doc.settings.showGrid === true),
            5000,
            'the grid shown by the demonstration',
          );
          // Meanwhile another change to the board's settings: it stays after the tour.
          await page.evaluate(() =>
            globalThis.vantrel.store.mutate('spacing', (d) => {
              d.settings.nodeSpacing = 2;
            }),
          );
          for (const id of [
            'line-shapes',
            'zen',
            'bar-left',
            'bar-count',
            'bar-name',
            'bar-panels',
            'node-browser',
            'inspector',
            'arrange',
            'history',
            'tray',
            'dock',
            'done',
          ]) {
            await advance(id);
          }
          await page.mouse.click(6, 420);
          await sleep(200);
          assert.equal(await at(), 'done', 'a click on the last step does not end the tour');
          await page.click('.spot-done');
          await waitFor(
            async () => !(await page.evaluate(() => globalThis.vantrel.quickIntro.running())),
            5000,
            'the end of the tour',
          );
          const after = await page.evaluate(() => ({
            settings: structuredClone(globalThis.vantrel.store.doc.settings),
            nodes: Object.keys(globalThis.vantrel.store.doc.nodes).length,
            zen: document.body.classList.contains('zen'),
          }));
          assert.equal(after.nodes, 0, 'the seed card is gone');
          assert.equal(after.zen, false);
          assert.equal(after.settings.nodeSpacing, 2, 'a change made meanwhile stays');
          const { nextId, nextInsId, nodeSpacing, ...rest } = after.settings;
          const { nextId: n0, nextInsId: i0, ...was } = before.settings;
          assert.deepEqual(rest, was, 'showGrid, the grid and every other setting are back');
          assert.ok(nextId > n0, 'the id counters keep the numbers the tour used');
          const steps = await page.evaluate(() =>
            globalThis.vantrel.store.log.chain().map((seq) => globalThis.vantrel.store.log.entryOf(seq).label),
          );
          assert.deepEqual(steps, ['spacing'], 'the only undo step is the one the user made');
          assert.equal(
            await page.evaluate(() => localStorage.getItem('vantrel.intro.hidden')),
            null,
            'Done without the tick keeps the intro',
          );
        },
        { intro: true },
      ),
  );

  test(
    'back to the picker waits for the save; a save that is refused keeps the board open and says why',
    { timeout: 60000 },
    () =>
      session(async ({ host, page }) => {
        const name = writeBoard(host.home, boardDoc('Leaving', 2));
        await page.goto(host.url);
        await throughPicker(page);
        await page.evaluate(() =>
          globalThis.vantrel.store.mutate('edit node', (d) => {
            d.nodes[d.roots[0]].text = 'typed before leaving';
          }),
        );
        // Another program changes the file first: the save must not overwrite it, and the page
        // must not reload over the edit.
        const outside = JSON.parse(fs.readFileSync(path.join(host.home, name), 'utf8'));
        outside.settings.name = 'Changed elsewhere';
        fs.writeFileSync(path.join(host.home, name), `${JSON.stringify(outside, null, 2)}\n`);
        await page.click('[data-chrome-key="identity"]');
        await page.click('.modal-back button:has-text("Go back")');
        await waitFor(
          async () => (await notices(page)).some((t) => t.includes('changed outside Vantrel')),
          8000,
          'the refusal',
        );
        await sleep(500);
        const still = await page.evaluate(() => ({
          text: globalThis.vantrel?.store.doc.nodes[globalThis.vantrel.store.doc.roots[0]].text,
          picker: Boolean(document.querySelector('.picker-back')),
        }));
        assert.deepEqual(still, { text: 'typed before leaving', picker: false });
        assert.equal(
          JSON.parse(fs.readFileSync(path.join(host.home, name), 'utf8')).settings.name,
          'Changed elsewhere',
        );
      }),
  );

  test('a boot that fails shows the paragraph and reports it, never a blank window', { timeout: 30000 }, async () => {
    const host = await startHost();
    const page = await browser.newPage();
    try {
      await page.route('**/src/storage/picker.js', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'text/javascript',
          body: 'throw new Error("the picker is broken");',
        }),
      );
      await page.goto(host.url);
      await waitFor(
        () => page.evaluate(() => document.querySelector('#app .boot-failed')?.textContent ?? null),
        10000,
        'the failure paragraph',
      );
      const shown = await page.evaluate(() => {
        const p = document.querySelector('#app .boot-failed');
        return {
          text: p.textContent,
          role: p.getAttribute('role'),
          notice: [...document.querySelectorAll('[data-notice]')].map((n) => n.textContent),
        };
      });
      assert.equal(shown.text, 'Vantrel could not start: the picker is broken');
      assert.equal(shown.role, 'alert');
      await waitFor(
        async () => (await notices(page)).includes('Vantrel could not start: the picker is broken'),
        5000,
        'the notice',
      );
      await waitFor(
        () => host.log().some((r) => /boot/.test(r.step) && r.detail.includes('the picker is broken')),
        5000,
        'the report in the shell log',
      );
      await page.screenshot({ path: path.join(ARTIFACTS, 'boot-failed.png') });
    } finally {
      await page.close();
      await host.stop();
    }
  });
});
