// Test page: the real page on a small board. It reports what the desktop test cannot see from
// outside (the test reads the shell log): where the root card is drawn, the menus that open and
// their rows, every board change, the pictures shown on cards, the saves, the inspector's due
// field and the quick intro's steps. On a second start it reports what came back.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const boxOf = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
};
(async () => {
  // The test writes e2e-mode.json beside the page when the quick intro is to run.
  const intro = await fetch('e2e-mode.json')
    .then((r) => r.json())
    .then((m) => m?.intro === true)
    .catch(() => false);
  if (intro) localStorage.removeItem('vantrel.intro.hidden');
  const v = intro ? await waitForBoard() : await throughPicker();
  const { store, renderer } = v;
  const root = store.doc.roots[0];
  const restored = Object.values(store.doc.nodes).some((n) => n.type === 'image');
  if (!restored && !intro) {
    store.mutate('setup', (d) => {
      d.nodes[root].text = 'Garden plan';
    });
    store.resetHistory?.();
  }
  renderer.setCamera({ x: 300 - store.doc.nodes[root].x, y: 260 - store.doc.nodes[root].y, scale: 1 });
  renderer.drawNow();
  const labels = () => store.log.chain().map((seq) => store.log.entryOf(seq).label);
  const rootBox = () => boxOf(renderer.nodeElement(root));
  const pictures = () =>
    Object.values(store.doc.nodes)
      .filter((n) => n.type === 'image')
      .map((n) => {
        const img = renderer.nodeElement(n.id)?.querySelector('.media-picture img');
        const el = renderer.nodeElement(n.id);
        return {
          id: n.id,
          parent: n.parentId,
          w: img?.naturalWidth ?? 0,
          h: img?.naturalHeight ?? 0,
          at: el ? [n.x, n.y, el.offsetWidth, el.offsetHeight] : null,
        };
      });
  store.on('change', (p) =>
    requestAnimationFrame(() =>
      report('change', {
        label: p.label,
        labels: labels(),
        root: rootBox(),
        kinds: Object.values(store.doc.nodes).map((n) => n.type),
      }),
    ),
  );
  store.on('saved', () => report('saved'));
  store.on('selection', (ids) => report('selected', { ids: [...ids].slice(0, 8) }));
  // Where the root card is drawn, whenever that changes (the camera follows new cards).
  let rootKey = '';
  setInterval(() => {
    const b = rootBox();
    const key = JSON.stringify(b);
    if (key !== rootKey) {
      rootKey = key;
      report('root', { box: b });
    }
  }, 150);
  // Menus: the open levels' rows, and where the rows the test picks are (a shell-log line is
  // cut at 500 characters, so the rest go by label only).
  const PICKS = ['Add child of Type', 'Image', 'Add local image…'];
  let menuKey = '';
  new MutationObserver(() => {
    const flyouts = [...document.querySelectorAll('.menu-flyout')];
    const levels = flyouts.map((f) =>
      [...f.querySelectorAll('.menu-option')].map((o) => o.textContent.trim()).join('|'),
    );
    const key = levels.join('/');
    if (!levels.length || key === menuKey) return;
    menuKey = key;
    const last = flyouts.at(-1);
    const at = {};
    for (const o of last.querySelectorAll('.menu-option')) {
      const label = o.textContent.trim();
      if (PICKS.includes(label)) {
        const b = boxOf(o);
        at[label] = [b.x + 24, b.y + Math.round(b.h / 2)];
      }
    }
    report('menu', { depth: levels.length, rows: levels.at(-1), at });
  }).observe(document.body, { childList: true, subtree: true });
  // Pictures, once each has drawn.
  let shown = '';
  setInterval(() => {
    const list = pictures();
    const key = JSON.stringify(list.map((p) => [p.id, p.w, p.at]));
    if (key !== shown && list.every((p) => p.w > 0)) {
      shown = key;
      const r = store.doc.nodes[root];
      const el = renderer.nodeElement(root);
      report('pictures', { list, root: el ? [r.x, r.y, el.offsetWidth, el.offsetHeight] : null });
    }
  }, 200);
  // The inspector's due field, once the panel shows it.
  let dueSeen = false;
  setInterval(() => {
    const due = document.querySelector('aside.inspector .insp-due');
    const shows = Boolean(due && due.getClientRects().length && due.getBoundingClientRect().width > 0);
    if (shows && !dueSeen)
      setTimeout(
        () =>
          report('due', {
            box: boxOf(due),
            calendar: boxOf(document.querySelector('aside.inspector .insp-due-calendar')),
            value: due.value,
          }),
        400,
      );
    dueSeen = shows;
  }, 100);
  document.addEventListener(
    'input',
    (e) => {
      if (e.target?.classList?.contains('insp-due')) report('due-typed', { value: e.target.value });
    },
    true,
  );
  if (intro) {
    let last = null;
    setInterval(() => {
      const at = v.quickIntro.at()?.id ?? null;
      const ready = at !== 'done' || !document.querySelector('.spot-done')?.hidden;
      if (at !== last && ready) {
        last = at;
        const done = document.querySelector('.spot-done');
        report('intro', { at, running: v.quickIntro.running(), done: done && !done.hidden ? boxOf(done) : null });
      }
    }, 100);
  }
  const launcher = document.querySelector('[data-chrome-key="panel-inspector"]');
  report('ready', {
    restored,
    id: root,
    root: rootBox(),
    inspector: launcher ? boxOf(launcher) : null,
    pictures: pictures().length,
  });
})();

// With the intro on, the board is created by hand in the picker as a user would and the tour
// starts by itself.
async function waitForBoard() {
  for (;;) {
    if (globalThis.vantrel?.store) return globalThis.vantrel;
    const list = document.querySelector('.picker-back .picker-list');
    if (list && list.childElementCount > 0 && !document.querySelector('.picker-back[data-e2e-pressed]')) {
      document.querySelector('.picker-back').setAttribute('data-e2e-pressed', '');
      document.querySelector('.picker-name').value = 'Tour board';
      [...document.querySelectorAll('.picker-actions button')].find((b) => b.textContent === 'Create').click();
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}
