// Wiring two cards as companions: Alt+click (or the menu) arms the first card, a banner says
// what to do, the next card clicked completes the link and anything else cancels it. Each is
// handed the board input's state record.

import { frame, has, notify } from './notices.js';

export const COMPANION_BANNER = 'Companion: click the node to wire this one to. Escape or × cancels.';

export function withdraw(b, text) {
  if (!b.arming) return;
  b.arming = null;
  b.store.emit('companion-arming', { from: null });
  b.banner?.remove?.();
  b.banner = null;
  frame().then((m) => {
    if (!b.arming) m?.clearModeBanner?.();
  });
  if (text) notify(text);
}

export function arm(b, id) {
  if (!has(b.store.doc, id)) return;
  if (b.arming?.from === id) return;
  b.arming = { from: id };
  b.lastClick = null;
  b.selection.set([id]);
  b.store.emit('companion-arming', { from: id });
  frame().then((m) => {
    if (!b.arming || b.arming.from !== id || !m?.modeBanner) return;
    b.banner = m.modeBanner(COMPANION_BANNER, () => withdraw(b, null));
  });
}

function complete(b, toId) {
  const { store, ops } = b;
  const from = b.arming?.from;
  withdraw(b, null);
  const doc = store.doc;
  if (from === toId) return notify('A node cannot be its own companion.');
  if (!has(doc, from) || !has(doc, toId)) return notify('Companion cancelled: one of those nodes is gone.');
  if (!ops) return;
  if (ops.companionsOf(doc, from).includes(toId)) return notify('Those two are already companions.');
  if (ops.isParentChildPair(doc, from, toId)) {
    return notify('Those two are already parent and child — a companion link is for cards that are not.');
  }
  let linked = false;
  store.mutate('add companion', (d) => {
    linked = ops.linkCompanion(d, from, toId);
  });
  if (linked) b.selection.set([from, toId], { active: toId });
}

// While armed, every press on the board belongs to the wiring.
export function onArmedCapture(b, event) {
  if (!b.arming || event.target?.closest?.('[data-mode-exit]')) return;
  event.stopPropagation();
  event.preventDefault();
  if (event.type !== 'pointerdown' || event.button !== 0) return;
  const card = event.target?.closest?.('.node[data-id]');
  if (card) complete(b, card.getAttribute('data-id'));
  else withdraw(b, 'Companion cancelled.');
}
