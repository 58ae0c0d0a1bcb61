// Test page: the real page with a board of three cards, telling the desktop test where its
// controls are, so the test reaches them with the real pointer and keys as a newcomer would.
// After every change of the page it reports (in numbered pieces, through the bridge) the window
// size, the boxes of the controls with a frame key, of the menu rows, of a few named parts, every
// card's box, the first card's due date, the undo steps' labels and the notices shown.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const box = (el) => {
  if (!el || (el.offsetParent === null && getComputedStyle(el).position !== 'fixed')) return null;
  if (el.closest('[hidden]')) return null;
  const style = getComputedStyle(el);
  if (style.visibility === 'hidden' || Number(style.opacity) === 0) return null;
  const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0
    ? [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]
    : null;
};
const NAMED = {
  due: () => document.querySelector('.inspector:not([hidden]) .insp-due'),
  'due-calendar': () => document.querySelector('.inspector:not([hidden]) .insp-due-calendar'),
  dock: () => document.querySelector('.dock'),
  tray: () => document.querySelector('.tray-slot[data-open="true"] .tray'),
  'grid-panel': () => document.querySelector('.grid-panel'),
  tip: () => document.querySelector('.menu-tip'),
  'spot-card': () => document.querySelector('.spot-card'),
  menu: () => document.querySelector('.menu-flyout'),
};

let seq = 0;
function where() {
  const { store, renderer } = globalThis.vantrel;
  const keys = {};
  for (const el of document.querySelectorAll('[data-chrome-key]')) {
    const b = box(el);
    if (b) keys[el.getAttribute('data-chrome-key')] = b;
  }
  const rows = {};
  for (const el of document.querySelectorAll('.menu-option')) {
    const b = box(el);
    if (b) rows[(el.querySelector('.menu-option-label')?.textContent ?? '').slice(0, 40)] = b;
  }
  const named = {};
  for (const [n, find] of Object.entries(NAMED)) {
    const b = box(find());
    if (b) named[n] = b;
  }
  const cards = {};
  for (const id of Object.keys(store.doc.nodes)) {
    const b = box(renderer.nodeElement(id));
    const n = store.doc.nodes[id];
    const m = renderer.measure?.(id);
    if (b)
      cards[id] = {
        b,
        type: n.type,
        parent: n.parentId ?? null,
        at: [Math.round(n.x), Math.round(n.y), Math.round(m?.w ?? 0), Math.round(m?.h ?? 0)],
      };
  }
  const log = store.log?.all?.() ?? [];
  seq += 1;
  const text = JSON.stringify({
    seq,
    w: innerWidth,
    h: innerHeight,
    keys,
    rows,
    named,
    cards,
    roots: store.doc.roots,
    due: store.doc.nodes[store.doc.roots[0]]?.due ?? '',
    dueField: document.querySelector('.inspector:not([hidden]) .insp-due')?.value ?? null,
    steps: log.map((e) => e.label).slice(-8),
    tip: document.querySelector('.menu-tip')?.textContent?.slice(0, 40) ?? '',
    step: document.querySelector('.spot-card')?.textContent?.slice(0, 40) ?? '',
    notices: [...document.querySelectorAll('.notice')].map((n) => n.textContent.slice(0, 300)),
    focus: document.activeElement?.className?.toString?.().slice(0, 40) ?? '',
  });
  const pieces = Math.ceil(text.length / PIECE);
  for (let i = 0; i < pieces; i += 1)
    report('where', { s: seq, i, n: pieces, t: text.slice(i * PIECE, (i + 1) * PIECE) });
}
const PIECE = 280;

// Reported once the page has stopped moving after a change.
let timer = null;
const soon = () => {
  clearTimeout(timer);
  timer = setTimeout(async () => {
    await Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    );
    where();
  }, 250);
};

throughPicker().then(({ store }) => {
  // Two more roots beside the first, so a second card can be right-clicked.
  store.mutate('setup', (d) => {
    const first = d.nodes[d.roots[0]];
    first.text = 'First';
    for (const [i, text] of ['Second', 'Third'].entries()) {
      const id = `n${900 + i}`;
      d.nodes[id] = { ...first, id, text, x: first.x, y: first.y + 160 * (i + 1), kids: [], parentId: null };
      d.roots.push(id);
    }
    // The second card has a child to its right, below where the first card's children go.
    d.nodes.n910 = {
      ...first,
      id: 'n910',
      text: 'Detail',
      x: first.x + 260,
      y: first.y + 300,
      kids: [],
      parentId: 'n900',
    };
    d.nodes.n900.kids = ['n910'];
  });
  new MutationObserver(soon).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
    attributeFilter: ['hidden', 'class', 'aria-hidden', 'style', 'data-open'],
  });
  addEventListener('resize', soon);
  document.addEventListener('focusin', soon);
  document.addEventListener('input', soon, true);
  store.on('change', soon);
  soon();
});
