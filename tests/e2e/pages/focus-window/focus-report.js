// Test page: the real page on a small board, for the keyboard and the file dialogs in the real
// window. It reports what the desktop test cannot see from outside: where the File button, the
// open menu's rows and the import panel's file button are; where the focus is each time it moves
// (which part of the window, whether it is seen and ringed); the number of cards; and each file
// the window says was chosen in a file field.
import { throughPicker } from './e2e-picker.js';
import { bridge, centreOf, openMenuOptions, report, watchPage } from './e2e-kit.js';

(async () => {
  const { store, renderer } = await throughPicker();
  const root = store.doc.roots[0];
  renderer.setCamera({ x: 300 - store.doc.nodes[root].x, y: 260 - store.doc.nodes[root].y, scale: 1 });
  renderer.drawNow();
  const cards = () => Object.keys(store.doc.nodes).length;
  const picked = () => [...store.selection];
  store.on('change', () => report('cards', { count: cards(), picked: picked() }));

  const focusNow = () => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { part: 'nothing' };
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return {
      part: el.classList.contains('board-viewport')
        ? 'board'
        : (el.closest('[data-chrome-role]')?.getAttribute('data-chrome-role') ?? 'elsewhere'),
      label: el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30) || el.tagName,
      seen: r.width > 0 && r.height > 0 && r.left < innerWidth && r.top < innerHeight && r.right > 0 && r.bottom > 0,
      ringed:
        (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) ||
        (style.boxShadow !== 'none' && style.boxShadow !== ''),
      box: [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)],
    };
  };
  // After the focus has moved and a faded bar has shown itself.
  document.addEventListener('focusin', () => setTimeout(() => report('focus', { ...focusNow(), cards: cards() }), 350));

  let shown = '';
  watchPage(() => {
    const rows = openMenuOptions();
    const choose = centreOf(document.querySelector('.export-choose'));
    const key = JSON.stringify([rows, choose]);
    if (key === shown) return;
    shown = key;
    report('shown', { rows, choose });
  });
  bridge?.listen?.('file_chosen', ({ payload } = {}) => report('chosen', { path: payload?.path }));

  const rootEl = renderer.nodeElement(root);
  report('ready', {
    file: centreOf(document.querySelector('.topbar-file')),
    root: centreOf(rootEl),
    empty: { x: 1100, y: 700 },
    cards: cards(),
  });
})();
