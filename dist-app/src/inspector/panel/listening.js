// What the inspector panel listens to: its own buttons and switch, the bus (selection, shapes,
// board changes, size previews, dictation, the panels that hold the side, card marks and memory
// reveals) and the page being hidden, which commits every draft.

import { carriesWorkFields } from '../sections.js';
import { setAutoInspectorPreference } from '../auto-open.js';
import { paint } from './paint.js';
import { saveCard } from './build.js';
import { endDictation, onDictation } from './dictation.js';
import { onSelection, onShapeSelection, show, toggle } from './showing.js';

const AUTO_SAID = Object.freeze({
  on: 'Clicking a card opens this panel; clicking empty board closes it.',
  off: 'This panel will stay closed until you open it.',
});

export function wireControls(p) {
  const { state, draft, doc, el, say, autoBox } = p;
  p.saveButton.addEventListener('click', () => {
    if (state.cardId) saveCard(p, state.cardId);
    paint(p);
  });
  p.revertButton.addEventListener('click', () => {
    const id = state.cardId;
    if (!id) return;
    const had = draft.revert(id);
    const active = doc.activeElement;
    if (active && el.contains(active)) active.blur();
    paint(p);
    if (had) say('Unsaved edits thrown away.', 'ok');
  });
  autoBox.addEventListener('change', () => {
    const on = setAutoInspectorPreference(autoBox.checked);
    autoBox.checked = on;
    say(on ? AUTO_SAID.on : AUTO_SAID.off, 'ok');
  });
}

function openSectionOf(p, what) {
  const { memory } = p;
  if (what === 'memory' && memory?.el) {
    memory.el.open = true;
    memory.el.scrollIntoView?.({ block: 'nearest' });
  } else if (what === 'judgment') {
    p.fields.fields.judgment.scrollIntoView?.({ block: 'nearest' });
  }
}

const nodeOf = (store, id) =>
  typeof id === 'string' && Object.hasOwn(store.doc?.nodes ?? {}, id) ? store.doc.nodes[id] : null;

// The panels that hold the side keep the inspector from opening by itself.
function holdsTheSide(p) {
  const { store, state } = p;
  return [
    store.on('arrange', (e) => {
      state.suspended.arrange = e?.visible === true;
    }),
    store.on('drawer', (e) => {
      state.suspended.drawer = e?.open === true;
    }),
    store.on('history-panel', (e) => {
      state.suspended.history = e?.visible === true;
    }),
  ];
}

// The bus events the panel answers; gives the functions that stop listening.
export function listenBus(p) {
  const { store, state, memory } = p;
  return [
    p.ids.destroy,
    store.on('selection', () => onSelection(p)),
    store.on('selection-source', (e) => {
      if (e?.fromUser === false) state.notFromUser = true;
    }),
    store.on('shape-selection', (e) => onShapeSelection(p, e)),
    store.on('change', () => paint(p)),
    store.on('size-preview', (e) => p.fields.preview(e)),
    // A card drawn at a new size (its picture arrived) shows that size in the size row.
    store.on('card-sizes', (e) => {
      const ids = Array.isArray(e?.ids) ? e.ids : [];
      if (store.selection.size === 1 && ids.some((id) => store.selection.has(id))) paint(p);
    }),
    store.on('dictation', (e) => onDictation(p, e)),
    ...holdsTheSide(p),
    store.on('inspector-open', () => show(p)),
    store.on('inspector-toggle', () => toggle(p)),
    store.on('card-mark', (e) => {
      const node = nodeOf(store, e?.id);
      if (!node || !carriesWorkFields(node.type) || (e.press !== 'memory' && e.press !== 'judgment')) return;
      show(p);
      openSectionOf(p, e.press);
      store.emit('highlight', { field: e.press, source: 'user' });
    }),
    store.on('memory-reveal', (e) => {
      show(p);
      if (memory?.el) memory.el.open = true;
      const row = memory?.rowFor?.(e?.id);
      row?.scrollIntoView?.({ block: 'nearest' });
    }),
  ];
}

// The page hidden or left commits every draft; gives the function that stops listening.
export function listenPage(p) {
  const { win, doc, draft } = p;
  const onPageHide = () => {
    endDictation(p);
    draft.saveAll();
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') draft.saveAll();
  };
  win?.addEventListener?.('pagehide', onPageHide);
  doc.addEventListener('visibilitychange', onVisibility);
  return () => {
    win?.removeEventListener?.('pagehide', onPageHide);
    doc.removeEventListener('visibilitychange', onVisibility);
  };
}
