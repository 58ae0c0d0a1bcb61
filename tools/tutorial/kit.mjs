// What the tutorial's capture scripts share: a real board opened through the picker with the
// intro hidden, cards made through the store, and real pointer clicks on what the page shows.
import { openBoard } from '../../tests/e2e/lib/picker.js';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function createKit(page, host) {
  const kit = {
    host,
    // `cards`: [key, text, parentKey or null, x, y, extra fields]; answers {key: id}.
    async open(cards, settings) {
      await openBoard(page, host.url, { create: 'Tutorial' });
      const ids = await page.evaluate(
        async ([list, extra]) => {
          const { store, renderer } = globalThis.vantrel;
          const m = await import('/src/model/model.js');
          const made = {};
          store.mutate('tutorial board', (d) => {
            for (const id of [...d.roots]) m.removeSubtree(d, id);
            for (const [key, text, parent, x, y, fields] of list) {
              made[key] = m.makeNode(d, { text, parentId: parent ? made[parent] : null, x, y, ...(fields ?? {}) }).id;
            }
            Object.assign(d.settings, extra);
          });
          store.resetHistory();
          store.setSelection([]);
          renderer.drawNow();
          renderer.fit();
          return made;
        },
        [cards, settings],
      );
      kit.ids = ids;
      await sleep(300);
      return ids;
    },
    box: (selector) =>
      page.evaluate((s) => {
        const el = document.querySelector(s);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      }, selector),
    cardBox: (key) =>
      page.evaluate((id) => {
        const r = globalThis.vantrel.renderer.nodeElement(id).getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      }, kit.ids[key]),
    async clickCard(key, button = 'left') {
      const b = await kit.cardBox(key);
      await page.mouse.click(b.x + b.w / 2, b.y + b.h / 2, { button });
      await sleep(300);
    },
    async click(selector, button = 'left') {
      const b = await kit.box(selector);
      if (!b) return false;
      await page.mouse.click(b.x + b.w / 2, b.y + b.h / 2, { button });
      await sleep(300);
      return true;
    },
    // Opens a panel from its top-bar launcher unless it is open already: a click on a card opens
    // the inspector by itself (Auto Inspector), and a second press would close it again.
    async openPanel(key) {
      const launcher = `[data-chrome-key="${key}"]`;
      if ((await page.getAttribute(launcher, 'aria-pressed')) !== 'true') await kit.click(launcher);
      await page.waitForFunction((s) => document.querySelector(s)?.getAttribute('aria-pressed') === 'true', launcher);
      await sleep(300);
    },
    store: (fn, arg) => page.evaluate(fn, arg),
    // The dock fades while the pointer is away from it and no card is selected: the pointer
    // rests at the window's bottom edge, clear of the dock's buttons, so it shows.
    async showDock() {
      const view = page.viewportSize();
      await page.mouse.move(4, view.height - 2);
      await page.waitForFunction(() => {
        const dock = document.querySelector('#dock');
        return dock && Number(getComputedStyle(dock).opacity) === 1;
      });
      await sleep(200);
    },
    // Centres the cards named by `keys` in the window at `scale`.
    async focus(keys, scale) {
      await page.evaluate(
        ([ids, k]) => {
          const { store, renderer } = globalThis.vantrel;
          const boxes = ids.map((id) => ({ ...store.doc.nodes[id], ...renderer.measure(id) }));
          const x0 = Math.min(...boxes.map((b) => b.x));
          const y0 = Math.min(...boxes.map((b) => b.y));
          const x1 = Math.max(...boxes.map((b) => b.x + b.w));
          const y1 = Math.max(...boxes.map((b) => b.y + b.h));
          const r = renderer.viewport.getBoundingClientRect();
          renderer.setCamera({ x: r.width / 2 - ((x0 + x1) / 2) * k, y: r.height / 2 - ((y0 + y1) / 2) * k, scale: k });
          renderer.drawNow();
        },
        [keys.map((key) => kit.ids[key]), scale],
      );
      await sleep(200);
    },
  };
  return kit;
}
