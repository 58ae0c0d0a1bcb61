// What a hostile file or a huge paste does to the real page in Chromium through the page test
// host, reached as a user reaches it: a PDF whose opening runs JavaScript and whose page is one
// big link, dropped on a card, shows its pages, opens no dialog, sends nothing to its link when
// clicked, and the page goes on answering; ten megabytes of text pasted with Ctrl+V into a card
// title and into the inspector go in cut to the field's length, at once, with a notice; a store
// folder that refuses writes never lets the saved dot read "Saved", and once it takes writes
// again Ctrl+S saves and "Back to projects" reaches the picker.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import { hostilePdf } from '../page/lib/pdf_fixtures.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

// Root ignores permission bits, so it gets the immutable flag; anyone else a read-only folder.
const asRoot = process.getuid?.() === 0;
function refuseWrites(dir, on) {
  if (asRoot) execFileSync('chattr', [on ? '+i' : '-i', dir]);
  else fs.chmodSync(dir, on ? 0o555 : 0o700);
}
const T = { timeout: 60000 };
const TEN_MB = 'a line of pasted text\n'.repeat(476_700); // 10,487,400 characters

describe('hostile files and huge pastes on the real page', () => {
  let run, browser, host, listener, heard;
  before(async () => {
    heard = [];
    listener = http.createServer((req, res) => {
      heard.push(`${req.method} ${req.url}`);
      res.end('seen');
    });
    await new Promise((r) => listener.listen(0, '127.0.0.1', r));
    run = await openHostAndBrowser();
    ({ browser, host } = run);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  });
  after(async () => {
    await run?.close();
    listener?.close();
  });

  // Each case boots the page in the file's one kept tab, handed over as a new tab would be.
  async function boardPage(name) {
    const page = await browser.keptPage(host.url);
    page.removeAllListeners('dialog');
    page.dialogs = [];
    page.on('dialog', (d) => {
      page.dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url, { create: name });
    return page;
  }
  const rootCard = (page) =>
    page.evaluate(() => {
      const id = globalThis.vantrel.store.doc.roots[0];
      const r = globalThis.vantrel.renderer.nodeElement(id).getBoundingClientRect();
      return { id, x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });

  test(
    'a PDF with an opening script and a link, dropped on a card: its pages show, no dialog, no request, the page answers',
    T,
    async () => {
      const page = await boardPage('Hostile PDF');
      const popups = [];
      const countPopup = (p) => popups.push(p.url());
      browser.context.on('page', countPopup);
      const target = `http://127.0.0.1:${listener.address().port}/from-the-pdf`;
      const root = await rootCard(page);
      // The drop a file manager makes: the file arrives in the drop's data at the card.
      await page.evaluate(
        ([bytes, at]) => {
          const dt = new DataTransfer();
          dt.items.add(new File([new Uint8Array(bytes)], 'hostile.pdf', { type: 'application/pdf' }));
          const card = document.elementFromPoint(at.x, at.y);
          for (const type of ['dragenter', 'dragover', 'drop']) {
            card.dispatchEvent(
              new DragEvent(type, { dataTransfer: dt, clientX: at.x, clientY: at.y, bubbles: true, cancelable: true }),
            );
          }
        },
        [Array.from(hostilePdf(target)), root],
      );
      const id = await waitFor(
        () =>
          page.evaluate(
            (parent) =>
              Object.values(globalThis.vantrel.store.doc.nodes).find((n) => n.type === 'pdf' && n.parentId === parent)
                ?.id ?? null,
            root.id,
          ),
        15000,
        'the PDF card under the card it was dropped on',
      );
      await page.evaluate((i) => globalThis.vantrel.store.setSelection([i]), id);
      // What the page drew on the card's sheet: how many dark pixels, and a fingerprint.
      const sheet = () =>
        page.evaluate((i) => {
          const c = globalThis.vantrel.renderer.nodeElement(i)?.querySelector('canvas.pdf-page');
          if (!c || !c.dataset.page) return null;
          const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let dark = 0;
          let sum = 0;
          for (let k = 0; k < px.length; k += 4) {
            if (px[k] < 80 && px[k + 3] > 200) dark += 1;
            sum = (sum * 31 + px[k]) % 1000000007;
          }
          const r = c.getBoundingClientRect();
          return { page: c.dataset.page, dark, sum, x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }, id);
      const one = await waitFor(
        async () => {
          const s = await sheet();
          return s && s.page === '1' && s.dark > 0 ? s : null;
        },
        20000,
        'page 1 drawn',
      );
      assert.ok(one.dark > 1000, `page 1 shows its band and words (${one.dark} dark pixels)`);
      await page.screenshot({ path: path.join(ARTIFACTS, 'pdf-hostile-chromium.png') });
      // Its whole first page is a link: a click on it opens nothing and sends nothing.
      await page.mouse.click(one.x, one.y);
      await page.waitForTimeout(1500);
      assert.deepEqual(heard, []);
      assert.deepEqual(popups, []);
      assert.deepEqual(page.dialogs, []);
      browser.context.off('page', countPopup);
      // The pages turn, with Next once it can be pressed (the page count known), as a user
      // presses it.
      await waitFor(
        () =>
          page.evaluate(
            (i) =>
              globalThis.vantrel.renderer.nodeElement(i)?.querySelector('button[aria-label="Next page"]')?.disabled ===
              false,
            id,
          ),
        15000,
        'the Next page button',
      );
      // The sheet the card shows now: a sheet that is not this one after the click means the
      // card's interior was built again (and its page forgotten).
      await page.evaluate((i) => {
        globalThis.pdfSheetBefore = globalThis.vantrel.renderer.nodeElement(i)?.querySelector('canvas.pdf-page');
      }, id);
      // The card grown to its page can reach under the selection tray at the bottom, which then
      // takes the press (its Focus moved the view): the card is brought clear of it first, as a
      // user scrolls what they want to press into view; pressed where it is when pressed, and
      // only once it is there to take the press.
      await page.evaluate((i) => globalThis.vantrel.renderer.revealSelection([i]), id);
      await page.locator(`[data-id="${id}"] button[aria-label="Next page"]`).click({ timeout: 15000 });
      // What the card shows when page 2 does not come, for the failure's message.
      const shown = () =>
        page.evaluate((i) => {
          const el = globalThis.vantrel.renderer.nodeElement(i);
          const c = el?.querySelector('canvas.pdf-page');
          return JSON.stringify({
            card: Boolean(el),
            chip: el?.querySelector('.pdf-chip')?.textContent,
            nextDisabled: el?.querySelector('button[aria-label="Next page"]')?.disabled,
            sheet: c?.dataset.page,
            sameSheet: c === globalThis.pdfSheetBefore,
            problem: el?.querySelector('.media-problem')?.textContent,
          });
        }, id);
      const two = await waitFor(
        async () => {
          const s = await sheet();
          return s && s.page === '2' ? s : null;
        },
        // A busy machine takes its time to draw a PDF page.
        30000,
        'page 2 drawn',
      ).catch(async (e) => {
        await page.screenshot({ path: path.join(ARTIFACTS, 'pdf-hostile-no-page-2.png') });
        throw new Error(`${e.message}; the card shows ${await shown()}`);
      });
      assert.notEqual(two.sum, one.sum, 'page 2 differs from page 1');
      assert.equal(await page.evaluate(() => 6 * 7), 42, 'the page answers');
      // Opened outside its card, the PDF gets a window of its own, drawn by the same reader.
      const outside = await page.evaluate((i) => {
        const r = globalThis.vantrel.renderer
          .nodeElement(i)
          .querySelector('button[aria-label^="Open this PDF outside"]')
          .getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }, id);
      const opened = browser.context.waitForEvent('page');
      await page.mouse.click(outside.x, outside.y);
      const win = await opened;
      win.on('dialog', (d) => {
        page.dialogs.push(`outside: ${d.message()}`);
        d.dismiss().catch(() => {});
      });
      const sheets = await waitFor(
        () =>
          win
            .evaluate(() =>
              [...document.querySelectorAll('canvas')]
                .filter((c) => c.style.height)
                .map((c) => c.getAttribute('aria-label')),
            )
            .then((l) => (l.length === 2 ? l : null)),
        15000,
        'both pages in the opened window',
      );
      assert.deepEqual(sheets, ['Page 1 of this PDF', 'Page 2 of this PDF']);
      await win.screenshot({ path: path.join(ARTIFACTS, 'pdf-hostile-opened-chromium.png') });
      await win.mouse.click(300, 200);
      await page.waitForTimeout(1000);
      assert.deepEqual(page.dialogs, []);
      assert.deepEqual(heard, []);
      await win.close();
    },
  );

  test(
    'a store folder that refuses writes: the dot never reads "Saved"; once it is back, Ctrl+S saves and the picker is reached',
    T,
    async () => {
      const page = await boardPage('Refused in Chromium');
      const root = await rootCard(page);
      await page.evaluate(() => {
        const dot = document.querySelector('.saved-dot');
        window.__dot = [];
        new MutationObserver(() => window.__dot.push(dot.getAttribute('aria-label'))).observe(dot, {
          attributes: true,
          attributeFilter: ['aria-label'],
        });
      });
      const labels = () => page.evaluate(() => window.__dot);
      let locked = false;
      try {
        refuseWrites(host.home, true);
        locked = true;
        await page.mouse.dblclick(root.x, root.y);
        await waitFor(
          () => page.evaluate(() => document.activeElement?.classList.contains('node-text')),
          5000,
          'the title in edit',
        );
        await page.keyboard.type('refused');
        await page.keyboard.press('Enter');
        const first = await waitFor(
          () =>
            page.evaluate(
              () =>
                [...document.querySelectorAll('#noticeHost .notice-bad')].map((n) => n.textContent.split('\n')[0])[0] ??
                null,
            ),
          15000,
          'the failure notice',
        );
        // One sentence, naming the board as its person knows it; the file on disk is for the log.
        const said =
          'Your latest changes to "Refused in Chromium" were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.';
        assert.equal(first, said);
        assert.equal(
          await page.evaluate(() => document.querySelector('#noticeHost .notice-bad').textContent),
          said,
          'said once, without a second line',
        );
        await page.waitForTimeout(4000); // the autosave's retries
        assert.ok(!(await labels()).includes('Saved'), (await labels()).join(' | '));
        assert.equal((await labels()).at(-1), said);
        await page.screenshot({ path: path.join(ARTIFACTS, 'save-refused-chromium.png') });
        refuseWrites(host.home, false);
        locked = false;
        await page.keyboard.press('Control+s');
        await waitFor(async () => (await labels()).at(-1) === 'Saved', 15000, 'the dot reading "Saved"');
        await page.click('[data-chrome-key="identity"]');
        const reloaded = page.waitForEvent('load', { timeout: 20000 });
        await page.click('.modal-actions button:has-text("Go back")');
        await reloaded;
        await waitFor(
          () => page.evaluate(() => document.querySelectorAll('.picker-back .picker-row').length > 0),
          20000,
          'the board picker',
        );
        assert.ok(
          await page.evaluate(() =>
            [...document.querySelectorAll('.picker-row .row-name')].some(
              (n) => n.textContent === 'Refused in Chromium',
            ),
          ),
        );
      } finally {
        if (locked) refuseWrites(host.home, false);
      }
    },
  );

  test(
    "ten megabytes pasted with Ctrl+V go in cut to the field: a card title, then the inspector's Content",
    T,
    async () => {
      const page = await boardPage('Huge paste');
      const root = await rootCard(page);
      await page.evaluate((text) => navigator.clipboard.writeText(text), TEN_MB);
      const noticesNow = () =>
        page.evaluate(() => [...document.querySelectorAll('#noticeHost .notice')].map((n) => n.textContent));
      // A double click on the card edits its title in place.
      await page.mouse.dblclick(root.x, root.y);
      await waitFor(
        () => page.evaluate(() => document.activeElement?.classList.contains('node-text')),
        5000,
        'the title in edit',
      );
      let started = Date.now();
      await page.keyboard.press('Control+V');
      await page.keyboard.press('Enter');
      const title = await waitFor(
        () => page.evaluate((i) => globalThis.vantrel.store.doc.nodes[i].text.length || null, root.id),
        10000,
        'the renamed card',
      );
      const titleMs = Date.now() - started;
      assert.equal(title, 4000);
      assert.ok(
        (await noticesNow()).includes(
          "Only the first 4,000 of the 10,487,400 pasted characters went in: a card's title holds at most 4,000 characters.",
        ),
        (await noticesNow()).join(' | '),
      );
      // The inspector's Content field, reached from the card.
      await page.mouse.click(root.x, root.y);
      await page.evaluate(() => globalThis.vantrel.inspector.open());
      await page.click('.insp-content');
      started = Date.now();
      await page.keyboard.press('Control+V');
      const body = () =>
        page.evaluate((i) => {
          globalThis.vantrel.inspector.save();
          return globalThis.vantrel.store.doc.nodes[i].body;
        }, root.id);
      await waitFor(async () => (await body()).length === 20000, 10000, 'the pasted Content');
      const contentMs = Date.now() - started;
      assert.ok(
        (await noticesNow()).some(
          (n) =>
            n ===
            'Only the first 20,000 of the 10,487,400 pasted characters went in: Content holds at most 20,000 characters.',
        ),
        (await noticesNow()).join(' | '),
      );
      await page.screenshot({ path: path.join(ARTIFACTS, 'paste-cut-chromium.png') });
      console.log(`# 10 MB paste: title ${titleMs} ms, Content ${contentMs} ms`);
    },
  );
});
