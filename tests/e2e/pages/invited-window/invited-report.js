// Test page: the real page on a small board. It reports (through the shell log, all the desktop
// test can read) where the Settings button, the Invited AI rail row and that page's buttons are
// on screen, the rows of its lists, the notices, and the cards the board shows. When an invited
// AI parks on the chat, it types one line through the portal as the chat window would.
import { throughPicker } from './e2e-picker.js';
import { report, sleep } from './e2e-kit.js';

const centreOf = (el) => {
  if (!el || el.closest('[hidden]')) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
};
const keyed = (key) => centreOf(document.querySelector(`[data-chrome-key="${key}"]`));

(async () => {
  const { store, renderer, interaction } = await throughPicker();
  await interaction?.ready;
  const notices = [];
  store.on('notice', (p) => notices.push(p?.text ?? String(p)));
  let typed = false;
  store.on('ai-portal-changed', (snap) => {
    if (snap.parked && !typed) {
      typed = true;
      setTimeout(() => {
        const bag = { text: 'Please tidy the left branch' };
        store.emit('ai-portal-type', bag);
        report('typed', { result: bag.result });
      }, 200);
    }
  });
  let last = '';
  for (;;) {
    const where = {
      settings: keyed('menu-settings'),
      rail: keyed('settings-section:desktopai'),
      copy: keyed('invite-copy'),
      keyCopy: keyed('invite-key-copy'),
      close: keyed('settings-close'),
      revoke: Object.fromEntries([...document.querySelectorAll('[data-claim-list] [data-row-id]')].map((r) => [r.dataset.rowId, centreOf(r.querySelector('button'))])),
      claims: [...document.querySelectorAll('[data-claim-list] li')].map((r) => r.textContent),
      keys: [...document.querySelectorAll('[data-key-list] li')].map((r) => r.textContent),
      lamp: document.querySelector('[data-door-status]')?.dataset.state ?? null,
      notices: notices.slice(-6),
      cards: Object.keys(store.doc.nodes).map((id) => renderer.nodeElement(id)?.textContent ?? null).filter(Boolean),
      empty: { x: 40, y: Math.round(innerHeight / 2) },
    };
    const text = JSON.stringify(where);
    if (text !== last) {
      last = text;
      report('where', where);
    }
    await sleep(150);
  }
})();
