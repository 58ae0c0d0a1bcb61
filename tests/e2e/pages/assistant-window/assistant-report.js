// Test page: the real page on a board of one card. It reports, whenever the page settles after
// a change, where the controls the test clicks are on screen (null while hidden), and every
// board change with the cards' texts, the assistant's rows and the notices, through the bridge
// ("e2e" page problems) for the desktop test, which can only read the shell log.
import { throughPicker } from './e2e-picker.js';
import { report } from './e2e-kit.js';

const WATCH = {
  settings: '[data-chrome-key="menu-settings"]',
  assistantPage: '[data-chrome-key="settings-section:assistant"]',
  provider: '.seat-row[data-field="provider"] .menu-trigger',
  model: '.seat-row[data-field="model"] .menu-trigger',
  effort: '.seat-row[data-field="effort"] .menu-trigger',
  web: '.seat-row[data-field="web"] .menu-trigger',
  connect: '.seat-connect',
  settingsClose: '.settings-panel .settings-close, [data-chrome-key="settings-close"]',
  input: '.ai-input',
  session: '.ai-session',
};

const centreOf = (el) => {
  if (!el || el.closest('[hidden]') || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};

(async () => {
  const { store } = await throughPicker({ create: 'Assistant board' });
  const root = store.doc.roots[0];
  // Reports are kept short: the shell log cuts long lines.
  let last = '';
  let lastOptions = '';
  const where = () => {
    const p = {};
    for (const [k, sel] of Object.entries(WATCH)) {
      const c = centreOf(document.querySelector(sel));
      if (c) p[k] = [c.x, c.y];
    }
    const rows = [...document.querySelectorAll('.ai-log .ai-row')].map((r) => `${r.dataset.kind}:${r.dataset.state}`);
    const note = (document.querySelector('.seat-note')?.textContent ?? '').slice(0, 90);
    const text = JSON.stringify({ p, rows, note });
    if (text !== last) {
      last = text;
      report('where', { p, rows, note });
    }
    const o = [...document.querySelectorAll('.menu-surface:not([hidden]) .menu-option')]
      .map((el) => [el.textContent.slice(0, 24), centreOf(el)])
      .filter(([, c]) => c)
      .slice(0, 12)
      .map(([t, c]) => [t, c.x, c.y]);
    const optionsText = JSON.stringify(o);
    if (optionsText !== lastOptions) {
      lastOptions = optionsText;
      report('options', { o });
    }
  };
  let timer = null;
  new MutationObserver(() => {
    clearTimeout(timer);
    timer = setTimeout(where, 150);
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  document.addEventListener(
    'scroll',
    () => {
      clearTimeout(timer);
      timer = setTimeout(where, 150);
    },
    true,
  );
  const cards = () => Object.values(store.doc.nodes).map((n) => n.text);
  store.on('change', (p) => report('change', { label: p?.label ?? '', cards: cards(), rev: store.doc.rev }));
  store.on('notice', (p) => report('notice', { text: p?.text ?? String(p) }));
  store.on('ai-unread', (p) => report('unread', { count: p?.count }));
  report('ready', {
    root,
    cards: cards(),
    board: centreOf(document.querySelector('.board-viewport, #board, .viewport')) ?? { x: 200, y: 500 },
  });
  where();
})();
