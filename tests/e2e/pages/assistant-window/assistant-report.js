// Test page: the real page on a board of a root and twelve cards. It reports, whenever the page
// settles after a change, where the controls the test clicks are on screen (null while hidden)
// and what the assistant's panel shows, and every board change with the cards' texts and the
// notices, through the bridge ("e2e" page problems) for the desktop test, which can only read
// the shell log. The first load passes the picker itself; a later one (after the person left
// the board) leaves the picker to the test's keys and reports where its name field is.
import { throughPicker } from './e2e-picker.js';
import { centreOf, openMenuOptions, report, sleep, watchPage } from './e2e-kit.js';

const WATCH = {
  settings: '[data-chrome-key="menu-settings"]',
  assistantPage: '[data-chrome-key="settings-section:assistant"]',
  provider: '.seat-row[data-field="provider"] .menu-trigger',
  model: '.seat-row[data-field="model"] .menu-trigger',
  effort: '.seat-row[data-field="effort"] .menu-trigger',
  web: '.seat-row[data-field="web"] .menu-trigger',
  mode: '.seat-row[data-field="mode"] .menu-trigger',
  permission: '.seat-row[data-field="permission"] .menu-trigger',
  connect: '.seat-connect',
  settingsClose: '.settings-panel .settings-close, [data-chrome-key="settings-close"]',
  input: '.ai-input',
  log: '.ai-log',
  session: '.ai-session',
  close: '.ai-close',
  identity: '[data-chrome-key="identity"]',
  dialogOk: '.modal-actions [data-dialog-button="ok"]',
};

const LOADS = 'e2e.assistant-window.loads';
const load = Number(localStorage.getItem(LOADS) ?? 0) + 1;
localStorage.setItem(LOADS, String(load));

const textOf = (selector, n = 60) => (document.querySelector(selector)?.textContent ?? '').slice(0, n);

async function pickerByHand() {
  const field = await (async () => {
    for (let i = 0; i < 400; i++) {
      const at = centreOf(document.querySelector('.picker-name'));
      if (at) return at;
      await sleep(50);
    }
    return null;
  })();
  report('picker', { field: field ? [field.x, field.y] : null });
  while (!globalThis.vantrel?.store) await sleep(50);
  return globalThis.vantrel;
}

(async () => {
  const { store, renderer } = load === 1 ? await throughPicker({ create: 'Assistant board' }) : await pickerByHand();
  const root = store.doc.roots[0];
  if (load === 1) {
    const m = await import('./src/model/model.js');
    store.mutate('setup', (d) => {
      for (let i = 0; i < 12; i++) m.makeNode(d, { parentId: root, text: `Card ${i + 1}`, x: 260, y: 60 * i - 300 });
    });
    store.resetHistory?.();
    renderer.fit?.();
    renderer.drawNow?.();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }
  // Reports are kept short: the shell log cuts a detail at 500 characters.
  let last = '';
  let lastPanel = '';
  let lastOptions = '';
  const where = () => {
    const p = {};
    for (const [k, sel] of Object.entries(WATCH)) {
      const c = centreOf(document.querySelector(sel));
      if (c) p[k] = [c.x, c.y];
    }
    // A card the test can press on: one below the root that nothing covers.
    for (const id of Object.keys(store.doc.nodes)) {
      const card = id !== root && renderer.nodeElement(id);
      const c = card && centreOf(card);
      if (c && card.contains(document.elementFromPoint(c.x, c.y))) {
        p.card = [c.x, c.y];
        break;
      }
    }
    const note = textOf('.seat-note', 90);
    const dialog = textOf('.modal-back:not([hidden]) .modal-title');
    const text = JSON.stringify({ p, note, dialog });
    if (text !== last) {
      last = text;
      report('where', { p, note, dialog });
    }
    const panel = {
      rows: [...document.querySelectorAll('.ai-log .ai-row')].map((r) => `${r.dataset.kind}:${r.dataset.state}`),
      working: textOf('.ai-log .ai-working', 50),
      queue: textOf('.ai-queue-head', 40),
      reply: textOf('.ai-log .ai-row:last-child .ai-reply', 40),
      chips: document.querySelectorAll('.ai-chip').length,
    };
    const panelText = JSON.stringify(panel);
    if (panelText !== lastPanel) {
      lastPanel = panelText;
      report('panel', { ...panel, rows: panel.rows.slice(-5), turns: panel.rows.length });
    }
    const o = openMenuOptions();
    const optionsText = JSON.stringify(o);
    if (optionsText !== lastOptions) {
      lastOptions = optionsText;
      report('options', { o });
    }
  };
  watchPage(where);
  const cards = () => Object.values(store.doc.nodes).map((n) => n.text.slice(0, 24));
  store.on('change', (p) =>
    report('change', { label: (p?.label ?? '').slice(0, 40), cards: cards(), board: store.doc.settings?.name }),
  );
  store.on('notice', (p) => report('notice', { text: (p?.text ?? String(p)).slice(0, 200) }));
  store.on('ai-unread', (p) => report('unread', { count: p?.count }));
  report('ready', {
    load,
    root,
    board: store.doc.settings?.name,
    cards: cards(),
    empty: centreOf(document.querySelector('.board-viewport, #board, .viewport')) ?? { x: 200, y: 500 },
  });
  where();
})();
