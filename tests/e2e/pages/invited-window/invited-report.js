// Test page: the real page on a small board. It reports (through the shell log, all the desktop
// test can read) where the Settings button, the Invited AI rail row and that page's buttons are
// on screen, the rows of its lists, the notices, the cards the board shows, and the root card the
// person renames. When an invited
// AI parks on the chat, it types one line through the portal as the chat window would.
import { throughPicker } from './e2e-picker.js';
import { report, sleep } from './e2e-kit.js';

const centreOf = (el) => {
  if (!el || el.closest('[hidden]')) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
};
// The centre of an element only where a press would reach it: not scrolled out of its panel
// nor under anything else.
const pressable = (el) => {
  const c = centreOf(el);
  return c && el.contains(document.elementFromPoint(c.x, c.y)) ? c : null;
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
  // The shell log keeps 512 characters of a report: each says little, and only when it changed.
  const last = new Map();
  const say = (name, value) => {
    const text = JSON.stringify(value);
    if (last.get(name) === text) return;
    last.set(name, text);
    report(name, value);
  };
  const rootId = store.doc.roots[0];
  for (;;) {
    const nodes = store.doc.nodes;
    say('root', {
      at: Object.hasOwn(nodes, rootId) ? pressable(renderer.nodeElement(rootId)) : null,
      text: nodes[rootId]?.text ?? null,
    });
    say('where', {
      settings: keyed('menu-settings'),
      rail: keyed('settings-section:desktopai'),
      copy: keyed('invite-copy'),
      close: keyed('settings-close'),
      listed: Boolean(centreOf(document.querySelector('[data-claim-list] [data-row-id="inv-1"] button'))),
      revoke: pressable(document.querySelector('[data-claim-list] [data-row-id="inv-1"] button')),
      lamp: document.querySelector('[data-door-status]')?.dataset.state ?? null,
      empty: { x: 40, y: Math.round(innerHeight / 2) },
      height: innerHeight,
    });
    say('claims', {
      rows: [...document.querySelectorAll('[data-claim-list] li')].map((r) => r.textContent.slice(0, 60)),
    });
    say('notice', { text: (notices.at(-1) ?? '').slice(0, 120) });
    say('card', {
      shown: Object.keys(store.doc.nodes).some((id) =>
        renderer.nodeElement(id)?.textContent.includes('Written by the invited AI'),
      ),
    });
    await sleep(150);
  }
})();
