// Test page: the real page, telling the desktop test where its controls are, so the test can
// reach them with the real pointer and keys. After every change of the page (a menu, a panel, a
// dialog, a new size) it reports, through the bridge ("e2e" page problems), the window size, the
// theme and brightness, the boxes of the controls with a frame key, of the menu rows and of a few named parts.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const box = (el) => {
  if (!el || (el.offsetParent === null && getComputedStyle(el).position !== 'fixed')) return null;
  const b = el.getBoundingClientRect();
  return b.width > 0 && b.height > 0
    ? [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]
    : null;
};
const NAMED = {
  card: () => {
    const { store, renderer } = globalThis.vantrel;
    return renderer.nodeElement(store.doc.roots[0]);
  },
  due: () => document.querySelector('.inspector:not([hidden]) .insp-due'),
  'theme-box': () => document.querySelector('.settings-panel:not([hidden]) .menu-trigger[aria-label^="Theme:"]'),
  'grid-slider': () => document.querySelector('.grid-panel:not([hidden]) input[type=range]'),
  'arrange-check': () =>
    [...document.querySelectorAll('.arrange-panel:not([hidden]) input[type=checkbox]')].find(
      (c) => !c.checked && !c.disabled,
    ),
  modal: () => document.querySelector('.modal'),
  brightness: () => document.querySelector('.settings-panel:not([hidden]) input[aria-label="App brightness"]'),
  hint: () => [...document.querySelectorAll('.menu-flyout .menu-hint')].find((h) => h.textContent.trim()),
  count: () => document.querySelector('.node-count'),
};

let seq = 0;
function where() {
  const keys = {};
  const pressed = [];
  for (const el of document.querySelectorAll('[data-chrome-key]')) {
    const b = box(el);
    if (b) keys[el.getAttribute('data-chrome-key')] = b;
    if (b && el.getAttribute('aria-pressed') === 'true') pressed.push(el.getAttribute('data-chrome-key'));
  }
  const rows = {};
  for (const el of document.querySelectorAll('.menu-option')) {
    const b = box(el);
    if (b) rows[el.querySelector('.menu-option-label')?.textContent ?? ''] = b;
  }
  const named = {};
  for (const [n, find] of Object.entries(NAMED)) {
    const b = box(find());
    if (b) named[n] = b;
  }
  const theme = [...document.body.classList].find((c) => c.startsWith('theme-'))?.slice(6) ?? 'signal';
  const focus =
    document.activeElement?.closest?.('[data-chrome-key]')?.getAttribute('data-chrome-key') ??
    document.activeElement?.textContent?.trim().slice(0, 30) ??
    null;
  seq += 1;
  // The shell log keeps 500 characters of a detail: the report travels in numbered pieces.
  const brightness = Number(document.documentElement.style.getPropertyValue('--app-brightness') || 1);
  const text = JSON.stringify({
    seq,
    w: innerWidth,
    h: innerHeight,
    theme,
    brightness,
    keys,
    pressed,
    rows,
    named,
    focus,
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
  // The card carries a due date, so the inspector's date field shows digits to be read.
  store.mutate('setup', (d) => {
    d.nodes[d.roots[0]].due = '2031-11-24';
  });
  new MutationObserver(soon).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['hidden', 'class', 'aria-hidden'],
  });
  addEventListener('resize', soon);
  document.addEventListener('focusin', soon);
  soon();
});
