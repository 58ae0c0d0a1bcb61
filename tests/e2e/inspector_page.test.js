// The inspector on the real page in Chromium through the page test host, driven with real keys
// and pointer presses: Save as one undo step, Revert, the size boxes, the commit when the
// selection moves, the Auto Inspector switch, comment cards, shapes, the identity chips, and the
// companion and attachment sections over the real native media store and the scripted save
// dialog. A picture of the inspector on a card goes to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import { dialogScript } from './lib/bundle_page.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { settled } from './lib/browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 60000 };

// Installed in the page: a known board (a root with two children and a comment, a free card far
// below), the history emptied, the camera fixed, every notice kept on window.__notices.
async function setupBoard() {
  const { store, renderer } = globalThis.vantrel;
  const m = await import('./src/model/model.js');
  const ids = {};
  store.setSelection([]);
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    for (const id of Object.keys(d.shapes ?? {})) m.removeShape(d, id);
    ids.R = m.makeNode(d, { text: 'Root', x: 0, y: 0 }).id;
    ids.A = m.makeNode(d, { text: 'Alpha', parentId: ids.R, x: 260, y: -80 }).id;
    ids.B = m.makeNode(d, { text: 'Beta', parentId: ids.R, x: 260, y: 80 }).id;
    ids.C = m.makeNode(d, { text: 'Remark', type: 'comment', parentId: ids.R, x: 260, y: 220 }).id;
  });
  store.resetHistory?.();
  renderer.setCamera({ x: 120, y: 300, scale: 1 });
  renderer.drawNow();
  window.__notices = [];
  store.on('notice', (p) => window.__notices.push([p?.text, p?.kind]));
  const centres = {};
  for (const [key, id] of Object.entries(ids)) {
    const r = renderer.nodeElement(id).getBoundingClientRect();
    centres[key] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }
  return { ids, centres };
}

describe('the inspector on the real page', () => {
  let run, browser, host, base, saveTo;
  before(async () => {
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-inspector-'));
    saveTo = path.join(base, 'copies');
    fs.mkdirSync(saveTo);
    const script = dialogScript(base, 'inspector', [path.join(saveTo, 'notes.txt')]);
    run = await openHostAndBrowser({ env: { VANTREL_TEST_DIALOGS: script } });
    ({ browser, host } = run);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: host.url.replace(/\/$/, ''),
    });
  });
  after(async () => {
    await run?.close();
    fs.rmSync(base, { recursive: true, force: true });
  });

  // Each case boots the page in the file's one kept tab, handed over as a new tab would be.
  async function onPage(fn) {
    const page = await browser.keptPage(host.url);
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    await page.evaluate(() => globalThis.vantrel.interaction.ready);
    const board = await page.evaluate(setupBoard);
    const result = await fn(page, board);
    assert.deepEqual(page.errors, []);
    return result;
  }

  const labels = (page) =>
    page.evaluate(() => {
      const s = globalThis.vantrel.store;
      return s.log.chain().map((q) => s.log.entryOf(q).label);
    });
  const node = (page, id) => page.evaluate((i) => globalThis.vantrel.store.doc.nodes[i], id);
  const notices = (page) => page.evaluate(() => window.__notices);
  const visible = (page) => page.evaluate(() => globalThis.vantrel.inspector.visible);
  const click = (page, at) => page.mouse.click(at.x, at.y);
  const dirtyText = (page) =>
    page.evaluate(() => {
      const r = document.querySelector('.insp-dirty');
      return r.hidden ? null : r.querySelector('.insp-dirty-text').textContent;
    });
  async function typeInto(page, selector, text) {
    await page.click(selector);
    await page.keyboard.press('End');
    await page.keyboard.type(text);
  }

  test('Display, Content and Judgment typed and saved make one step "edit node"; undo restores all three', T, () =>
    onPage(async (page, { ids, centres }) => {
      await click(page, centres.A);
      await waitFor(() => visible(page), 5000, 'the inspector');
      assert.equal(await page.textContent('.insp-title'), 'Concept');
      await typeInto(page, '.insp-display', ' plan');
      await typeInto(page, '.insp-content', 'First line');
      await typeInto(page, '.insp-judgment', 'Solid');
      assert.equal(await dirtyText(page), 'Unsaved · Display, Content, Judgment');
      assert.deepEqual(await labels(page), [], 'nothing is committed while typing');
      assert.equal((await node(page, ids.A)).text, 'Alpha');
      await page.screenshot({ path: path.join(ARTIFACTS, 'inspector-card.png') });
      await page.click('.insp-save');
      assert.deepEqual(await labels(page), ['edit node']);
      const saved = await node(page, ids.A);
      assert.deepEqual([saved.text, saved.body, saved.judgment], ['Alpha plan', 'First line', 'Solid']);
      assert.equal(await dirtyText(page), null);
      await page.evaluate(() => globalThis.vantrel.store.undo());
      const back = await node(page, ids.A);
      assert.deepEqual([back.text, back.body, back.judgment], ['Alpha', '', '']);
      assert.equal(await page.textContent('.insp-display'), 'Alpha');
    }),
  );

  test(
    'a word typed and deleted leaves nothing unsaved; Revert throws edits away and says so; keys stay in the field',
    T,
    () =>
      onPage(async (page, { ids, centres }) => {
        await click(page, centres.B);
        await waitFor(() => visible(page), 5000, 'the inspector');
        await typeInto(page, '.insp-display', 'xy');
        assert.equal(await dirtyText(page), 'Unsaved · Display');
        await page.keyboard.press('Backspace');
        await page.keyboard.press('Backspace');
        assert.equal(await dirtyText(page), null);
        assert.equal(
          await page.evaluate(() => document.querySelector('.inspector').classList.contains('is-dirty')),
          false,
        );
        // Delete and Tab would be board commands; typed in a field they change only the text.
        await typeInto(page, '.insp-content', 'Keep me out');
        await page.keyboard.press('Delete');
        await page.click('.insp-revert');
        assert.equal(await page.textContent('.insp-content'), '');
        assert.deepEqual((await notices(page)).at(-1), ['Unsaved edits thrown away.', 'ok']);
        assert.deepEqual(await labels(page), []);
        assert.ok(await node(page, ids.B), 'the card is still there');
      }),
  );

  test('moving the selection commits the card left; Enter in Display saves; Escape drops the edit', T, () =>
    onPage(async (page, { ids, centres }) => {
      await click(page, centres.A);
      await waitFor(() => visible(page), 5000, 'the inspector');
      await typeInto(page, '.insp-display', '!');
      await click(page, centres.B);
      await waitFor(async () => (await page.textContent('.insp-display')) === 'Beta', 5000, 'the second card');
      assert.deepEqual(await labels(page), ['edit text']);
      assert.equal((await node(page, ids.A)).text, 'Alpha!');
      await typeInto(page, '.insp-display', ' two');
      await page.keyboard.press('Enter');
      assert.deepEqual(await labels(page), ['edit text', 'edit text']);
      await typeInto(page, '.insp-display', ' three');
      await page.keyboard.press('Escape');
      assert.equal(await page.textContent('.insp-display'), 'Beta two');
      assert.equal(await dirtyText(page), null);
      // Hiding the panel commits too.
      await typeInto(page, '.insp-judgment', 'later');
      await page.click('[data-chrome-key="panel-inspector"]');
      await waitFor(async () => !(await visible(page)), 5000, 'the inspector to hide');
      assert.deepEqual(await labels(page), ['edit text', 'edit text', 'edit judgment']);
    }),
  );

  test(
    'size boxes: a size below the floor is refused and changes nothing; a good width is one "resize node"; an emptied box goes automatic',
    T,
    () =>
      onPage(async (page, { ids, centres }) => {
        await click(page, centres.A);
        await waitFor(() => visible(page), 5000, 'the inspector');
        const width = '.insp-size-box[data-axis="boxW"]';
        await page.click(width, { clickCount: 3 });
        await page.keyboard.type('5a0');
        assert.equal(await page.inputValue(width), '50');
        const refused = await page.evaluate((s) => {
          const b = document.querySelector(s);
          return [b.classList.contains('is-refusing'), b.title, b.getAttribute('aria-invalid')];
        }, width);
        assert.deepEqual(refused, [true, 'A card is drawn at least 72 pixels wide and 28 pixels high.', 'true']);
        assert.deepEqual(await labels(page), []);
        await page.keyboard.press('Backspace');
        await page.keyboard.press('Backspace');
        await page.keyboard.type('300');
        assert.equal((await node(page, ids.A)).boxW, 300);
        assert.deepEqual(await labels(page), ['resize node']);
        await page.keyboard.press('Control+A');
        await page.keyboard.press('Backspace');
        assert.equal((await node(page, ids.A)).boxW, 0);
        assert.deepEqual(await labels(page), ['resize node', 'resize node']);
        await page.keyboard.press('Enter');
        assert.notEqual(await page.inputValue(width), '');
      }),
  );

  test('Auto Inspector off keeps the panel closed; a comment shows no work fields and no attachments', T, () =>
    onPage(async (page, { centres }) => {
      await click(page, centres.A);
      await waitFor(() => visible(page), 5000, 'the inspector');
      await page.click('.insp-auto');
      assert.deepEqual((await notices(page)).at(-1), ['This panel will stay closed until you open it.', 'ok']);
      await page.mouse.click(60, 820); // empty board
      await click(page, centres.B);
      assert.equal(await visible(page), true, 'the open panel stays and shows the new card');
      await page.click('[data-chrome-key="panel-inspector"]');
      await click(page, centres.A);
      assert.equal(await visible(page), false);
      await page.click('[data-chrome-key="panel-inspector"]');
      await page.click('.insp-auto');
      assert.deepEqual((await notices(page)).at(-1), [
        'Clicking a card opens this panel; clicking empty board closes it.',
        'ok',
      ]);
      await click(page, centres.C);
      assert.equal(await page.textContent('.insp-title'), 'Comment');
      const shown = await page.evaluate(() =>
        Object.fromEntries(
          ['due', 'tags', 'judgment', 'status', 'text', 'body'].map((r) => [
            r,
            !document.querySelector(`.insp-row[data-row="${r}"]`).hidden,
          ]),
        ),
      );
      assert.deepEqual(shown, { due: false, tags: false, judgment: false, status: true, text: true, body: true });
      const sections = await page.evaluate(() =>
        [...document.querySelectorAll('.insp-section')].map((s) => [s.dataset.section, !s.hidden]),
      );
      assert.deepEqual(
        sections,
        [
          ['memory', false],
          ['companions', true],
          ['attachments', false],
        ],
        'a comment has no Saved Memories either',
      );
      assert.deepEqual(
        await page.evaluate(() =>
          [...document.querySelectorAll('.insp-count')].map((b) => [b.dataset.section, !b.hidden]),
        ),
        [
          ['attachments', false],
          ['companions', true],
        ],
      );
    }),
  );

  test(
    'identity chips copy their full form and say "Copied!"; companions select their card; a deleted one shows as missing',
    T,
    () =>
      onPage(async (page, { ids, centres }) => {
        await page.evaluate(
          ({ A, B }) =>
            globalThis.vantrel.store.mutate('link', (d) => {
              d.companions = [[A, B]];
            }),
          ids,
        );
        await click(page, centres.A);
        await waitFor(() => visible(page), 5000, 'the inspector');
        // "Copied!" shows for 1.1 s, less than one look from here may take on a busy machine: the
        // page notes every text the chip shows.
        await page.evaluate(() => {
          const chip = document.querySelector('.insp-chip[data-chip="id"]');
          window.__chipTexts = [];
          new MutationObserver(() => window.__chipTexts.push(chip.textContent)).observe(chip, {
            childList: true,
            characterData: true,
            subtree: true,
          });
        });
        await page.click('.insp-chip[data-chip="id"]');
        await waitFor(() => page.evaluate(() => window.__chipTexts.includes('Copied!')), 5000, 'Copied!');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ids.A);
        const count = '.insp-count[data-section="companions"]';
        assert.equal(await page.getAttribute(count, 'title'), '1 companion — click to reveal');
        await page.click(count);
        // The section's "toggle" event, which marks the button, comes in a task after the click.
        await waitFor(
          async () => (await page.getAttribute(count, 'aria-expanded')) === 'true',
          5000,
          'the button marked expanded',
        );
        assert.equal(await page.textContent('.insp-section[data-section="companions"] summary'), 'Companions (1)');
        await page.click('.insp-companion');
        assert.deepEqual(await page.evaluate(() => [...globalThis.vantrel.store.selection]), [ids.B]);
        await waitFor(async () => (await page.textContent('.insp-display')) === 'Beta', 5000, 'the companion shown');
        await page.evaluate(
          ({ A }) =>
            globalThis.vantrel.store.mutate('drop', (d) => {
              d.companions = [[A, 'n999']];
            }),
          ids,
        );
        await settled(page);
        await click(page, centres.A);
        await waitFor(async () => (await page.textContent('.insp-display')) === 'Alpha', 5000, 'the first card');
        assert.deepEqual(
          await page.evaluate(() =>
            [...document.querySelectorAll('.insp-companion')].map((b) => [b.textContent, b.disabled]),
          ),
          [['n999 (missing)', true]],
        );
      }),
  );

  test(
    'attachment rows: a file attached, saved as a copy where the dialog says, and removed; a link copied; a path shown in its folder; three rows scroll after two',
    T,
    () =>
      onPage(async (page, { ids, centres }) => {
        await click(page, centres.B);
        await waitFor(() => visible(page), 5000, 'the inspector');
        assert.equal(
          await page.getAttribute('.insp-count[data-section="attachments"]', 'title'),
          '0 attachments — click to reveal',
        );
        // Attach a file from the tray: the chooser answers, the bytes go to the media store.
        const chooser = page.waitForEvent('filechooser');
        await page.click('[data-chrome-key="tray-attach-file"]');
        await (
          await chooser
        ).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello notes\n') });
        await waitFor(async () => (await node(page, ids.B)).attach.length === 1, 10000, 'the attached file');
        assert.deepEqual((await labels(page)).at(-1), 'attach file');
        await page.click('.insp-count[data-section="attachments"]');
        await waitFor(
          () =>
            page.evaluate(() => document.querySelector('.insp-attach-state')?.textContent === 'stored on this machine'),
          10000,
          'the media store check',
        );
        assert.equal(await page.textContent('.insp-attach-name'), 'notes.txt');
        assert.equal(await page.textContent('.insp-attach-facts'), 'file · text/plain · 12 B');
        await page.click('.insp-attach-act:text("Save a copy")');
        await waitFor(async () => (await notices(page)).some(([t]) => /^Saved a copy to /.test(t)), 10000, 'the copy');
        const copy = path.join(saveTo, 'notes.txt');
        assert.deepEqual((await notices(page)).at(-1), [
          `Saved a copy to "${copy}". The attachment is still on the node.`,
          'ok',
        ]);
        assert.equal(fs.readFileSync(copy, 'utf8'), 'hello notes\n');
        await page.click('.insp-attach-act:text("Remove")');
        assert.deepEqual((await notices(page)).at(-1), [
          '"notes.txt" is no longer attached to this node. Ctrl+Z puts it back.',
          'ok',
        ]);
        assert.deepEqual((await node(page, ids.B)).attach, []);
        assert.equal((await labels(page)).at(-1), 'remove attachment');
        assert.equal(
          await page.textContent('.insp-section[data-section="attachments"] .insp-note'),
          'Nothing is attached to this node.',
        );

        // A link and a path, added as rows of the card.
        const plan = path.join(base, 'plan.txt');
        fs.writeFileSync(plan, 'plan\n');
        await page.evaluate(
          ({ B, plan }) =>
            globalThis.vantrel.store.mutate('rows', (d) => {
              d.nodes[B].attach = [
                {
                  name: 'https://example.com/a/very/long/address/that/goes/on/and/on/and/on/past/the/cap/of/the/row',
                  href: 'https://example.com/a/very/long/address/that/goes/on/and/on/and/on/past/the/cap/of/the/row',
                  kind: 'link',
                  size: 0,
                },
                { name: plan, href: '', kind: 'path', size: 0 },
                { name: 'Seed list', href: 'https://example.com/seeds', kind: 'link', size: 0 },
              ];
            }),
          { B: ids.B, plan },
        );
        await waitFor(
          () => page.evaluate(() => document.querySelectorAll('.insp-attach-row').length === 3),
          5000,
          'three rows',
        );
        const source = await page.textContent('.insp-attach-source');
        assert.equal(source.length, 64);
        assert.ok(source.includes('…'));
        await page.click('.insp-attach-act:text("Copy link")');
        assert.equal(
          await page.evaluate(() => navigator.clipboard.readText()),
          'https://example.com/a/very/long/address/that/goes/on/and/on/and/on/past/the/cap/of/the/row',
        );
        assert.match((await notices(page)).at(-1)[0], /^https:\/\/example\.com\/.* copied\.$/);
        await page.click('.insp-attach-act:text("Show in folder")');
        await waitFor(
          () => host.stderr.includes(`[test dialog] show item:\n[test dialog] ${plan}\n`),
          5000,
          'the file manager asked',
        );
        // With more than two rows only two show before the list scrolls.
        const fit = await page.evaluate(() => {
          const body = document.querySelector('.insp-section[data-section="attachments"] .insp-section-body');
          const rows = body.querySelectorAll('.insp-attach-row');
          return {
            limited: body.style.maxHeight !== '',
            scrolls: body.scrollHeight > body.clientHeight,
            third: rows[2].getBoundingClientRect().bottom > body.getBoundingClientRect().bottom,
          };
        });
        assert.deepEqual(fit, { limited: true, scrolls: true, third: true });
      }),
  );

  test("dictation hooks, card marks, the app's own selection and the text-area handle", T, () =>
    onPage(async (page, { ids, centres }) => {
      // A selection the app makes for the user does not open the panel; the user's next click does.
      await page.evaluate((A) => {
        const { store } = globalThis.vantrel;
        store.emit('selection-source', { fromUser: false, reason: 'boot' });
        store.setSelection([A]);
      }, ids.A);
      assert.equal(await visible(page), false);
      await click(page, centres.B);
      await waitFor(() => visible(page), 5000, 'the inspector');
      // The voice part asks the native side, which has no dictation language installed here:
      // its refusal is shown and the field is left as it was.
      await page.click('.insp-row[data-row="text"] .insp-mic');
      await waitFor(
        async () => / dictation is not downloaded on this machine\./.test((await notices(page)).at(-1)?.[0] ?? ''),
        10000,
        'the refusal',
      );
      assert.equal((await notices(page)).at(-1)[1], 'bad');
      // The voice notice is shown over the open inspector, never under it: at every point of the
      // notice the topmost thing painted is the notice (notices let pointers through, so they are
      // made to take them while the points are asked).
      const covered = await page.evaluate(() => {
        const host = document.getElementById('noticeHost');
        const shown = [...host.querySelectorAll('.notice')].at(-1);
        const inspector = document.querySelector('.inspector').getBoundingClientRect();
        const r = shown.getBoundingClientRect();
        host.style.pointerEvents = 'auto';
        shown.style.pointerEvents = 'auto';
        const hidden = [];
        let overInspector = 0;
        for (let x = r.left + 4; x < r.right - 4; x += 8)
          for (const y of [r.top + 4, r.top + r.height / 2, r.bottom - 4]) {
            overInspector += x >= inspector.left && x <= inspector.right && y >= inspector.top && y <= inspector.bottom;
            if (!document.elementFromPoint(x, y)?.closest('.notice')) hidden.push([Math.round(x), Math.round(y)]);
          }
        host.style.pointerEvents = '';
        shown.style.pointerEvents = '';
        return { hidden, overInspector };
      });
      assert.deepEqual(covered.hidden, [], 'no point of the notice is hidden');
      await page.screenshot({ path: path.join(ARTIFACTS, 'voice-notice-with-inspector.png') });
      assert.equal(await page.getAttribute('.insp-row[data-row="text"] .insp-mic', 'aria-pressed'), 'false');
      assert.equal(await page.evaluate(() => document.querySelectorAll('.voice-partial').length), 0);
      // A stand-in voice part in its place: it marks the field, types into it, and stops when asked.
      await page.evaluate(() => {
        const { store } = globalThis.vantrel;
        globalThis.vantrel.voice.controller.destroy();
        window.__asked = [];
        store.on('dictate-field', (p) => {
          window.__asked.push(Boolean(p.stop));
          store.emit('dictation', { listening: !p.stop, el: p.el });
        });
      });
      await page.click('.insp-row[data-row="body"] .insp-mic');
      assert.equal(await page.getAttribute('.insp-row[data-row="body"] .insp-mic', 'aria-pressed'), 'true');
      await page.keyboard.type('spoken words');
      await click(page, centres.A);
      await waitFor(async () => (await page.textContent('.insp-display')) === 'Alpha', 5000, 'the next card');
      assert.deepEqual(await page.evaluate(() => window.__asked), [false, true]);
      assert.equal((await node(page, ids.B)).body, 'spoken words');
      assert.deepEqual(await labels(page), ['edit notes']);
      // A judgment mark on a card opens the panel and lights the field.
      await page.click('[data-chrome-key="panel-inspector"]');
      await page.evaluate(() => {
        window.__lit = [];
        globalThis.vantrel.store.on('highlight', (p) => window.__lit.push(p));
      });
      await page.evaluate((B) => globalThis.vantrel.store.emit('card-mark', { id: B, press: 'judgment' }), ids.B);
      assert.equal(await visible(page), true);
      assert.deepEqual(await page.evaluate(() => window.__lit), [{ field: 'judgment', source: 'user' }]);
      // Dragging the height handle down grows the card by the pointer's travel over the zoom
      // (the card shown is still the selected one).
      assert.equal(await page.textContent('.insp-display'), 'Alpha');
      const handle = await page.evaluate(() => {
        const r = document.querySelectorAll('.insp-handle')[1].getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      const scale = await page.evaluate(() => globalThis.vantrel.renderer.camera.scale);
      const startH = Number(await page.inputValue('.insp-size-box[data-axis="boxH"]'));
      await page.evaluate(() => {
        window.__sized = [];
        globalThis.vantrel.store.on('size-preview', (p) => window.__sized.push(p));
      });
      await page.mouse.move(handle.x, handle.y);
      await page.mouse.down();
      await page.mouse.move(handle.x, handle.y + 20, { steps: 4 });
      await page.mouse.move(handle.x, handle.y + 40, { steps: 4 });
      assert.equal(
        Number(await page.inputValue('.insp-size-box[data-axis="boxH"]')),
        startH + Math.round(40 / scale),
        'the boxes show the preview',
      );
      await page.mouse.up();
      assert.deepEqual(
        (await page.evaluate(() => window.__sized)).at(-1),
        { id: null, w: 0, h: 0 },
        'the preview ends',
      );
      await waitFor(async () => (await labels(page)).includes('resize node'), 5000, 'the committed height');
      assert.equal((await node(page, ids.A)).boxH, startH + Math.round(40 / scale));
    }),
  );

  test('a shape: its panel, a border past 24 refused, one "shape border" step, a pinned shape locked', T, () =>
    onPage(async (page) => {
      const shape = await page.evaluate(async () => {
        const m = await import('./src/model/model.js');
        const { store, renderer } = globalThis.vantrel;
        let id = null;
        store.mutate('insert shape rectangle', (d) => {
          id = m.makeShape(d, { shape: 'rectangle', x: -60, y: 300, w: 120, h: 80 }).id;
        });
        store.resetHistory?.();
        renderer.drawNow();
        return id;
      });
      await page.evaluate((id) => {
        globalThis.vantrel.store.setShapeSelection([id]);
      }, shape);
      await waitFor(() => visible(page), 5000, 'the inspector');
      assert.equal(await page.textContent('.insp-title'), 'shape rectangle');
      assert.equal(await page.evaluate(() => document.querySelector('.inspector').dataset.body), 'inserted');
      assert.equal(await page.textContent('.insp-chip[data-chip="id"]'), shape.replace(/^INS/, 'INS'));
      await page.click('.insp-border', { clickCount: 3 });
      // "3" is a border; "30" is not, and changes nothing.
      await page.keyboard.type('30');
      assert.equal(
        await page.evaluate(() => document.querySelector('.insp-border').classList.contains('is-refusing')),
        true,
      );
      assert.deepEqual(await labels(page), ['shape border']);
      assert.equal(await page.evaluate((id) => globalThis.vantrel.store.doc.shapes[id].border, shape), 3);
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Backspace');
      await page.keyboard.type('5');
      assert.deepEqual(await labels(page), ['shape border', 'shape border']);
      assert.equal(await page.evaluate((id) => globalThis.vantrel.store.doc.shapes[id].border, shape), 5);
      await page.selectOption('.insp-shape-layer', 'above');
      assert.deepEqual(await labels(page), ['shape border', 'shape border', 'shape above the cards']);
      await page.evaluate(
        (id) =>
          globalThis.vantrel.store.mutate('pin shape', (d) => {
            d.shapes[id].pinned = true;
          }),
        shape,
      );
      const locked = await page.evaluate(() => [
        document.querySelector('.insp-border').disabled,
        document.querySelector('.insp-border').title,
      ]);
      assert.deepEqual(locked, [true, 'This shape is pinned. Unpin it from its tray to change it.']);
    }),
  );
});
