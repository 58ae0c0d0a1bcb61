// The search panel opened over the search button and closed (the focus handed back), a card
// gone to (its branch unfolded, the camera centred on it), the keys in the field, and the
// index kept in step with the board's changes while the panel is open.
import { updateIndex } from './records.js';
import { createPositioner } from '../menu/menu-foundation.js';
import { unfoldAncestors, unfoldedNotice } from '../chrome/chrome-unfold.js';
import { finite, hasOwn } from '../common/plain.js';
import { NOT_OUTSIDE, PANEL_GAP, PANEL_MAX_H, PANEL_MAX_W, RESULT_CAP, UNMEASURED } from './panel-words.js';
import { paintCursor, run, undim } from './panel-list.js';

function centreOn(s, id) {
  const { renderer, win } = s;
  if (!renderer || typeof renderer.setCamera !== 'function') return;
  const node = s.store.doc?.nodes?.[id];
  const size = typeof renderer.measure === 'function' ? renderer.measure(id) : null;
  const w = finite(size?.w) && size.w > 0 ? size.w : UNMEASURED.w;
  const h = finite(size?.h) && size.h > 0 ? size.h : UNMEASURED.h;
  const cx = (finite(node?.x) ? node.x : 0) + w / 2;
  const cy = (finite(node?.y) ? node.y : 0) + h / 2;
  const scale = finite(renderer.camera?.scale) ? renderer.camera.scale : 1;
  const box = renderer.viewportRect?.() ?? { width: win.innerWidth, height: win.innerHeight };
  renderer.setCamera({ x: box.width / 2 - cx * scale, y: box.height / 2 - cy * scale });
}

export function go(s, id) {
  const { store } = s;
  const nodes = store.doc?.nodes ?? {};
  if (!hasOwn(nodes, id)) {
    s.index = null;
    run(s);
    return;
  }
  const raw = typeof nodes[id].text === 'string' ? nodes[id].text.trim() : '';
  const n = unfoldAncestors(store, [id], `reveal "${raw || 'that card'}"`);
  if (n > 0) store.emit('notice', { text: unfoldedNotice(n, 'this card'), kind: 'ok' });
  store.setSelection([id]);
  centreOn(s, id);
  close(s);
}

// ---------------------------------------------------------------- keys
export function onFieldKey(s, event) {
  if (event.isComposing) return;
  const shown = Math.min(s.results.length, RESULT_CAP);
  const moves = {
    ArrowUp: () => {
      s.cursor = Math.min(s.cursor + 1, shown - 1);
      paintCursor(s);
    },
    ArrowDown: () => {
      s.cursor = Math.max(s.cursor - 1, -1);
      paintCursor(s);
    },
    Enter: () => {
      const hit = s.results[s.cursor];
      if (s.cursor >= 0 && hit) go(s, hit.id);
    },
    Escape: () => close(s),
  };
  if (!Object.hasOwn(moves, event.key)) return;
  event.preventDefault();
  event.stopPropagation();
  moves[event.key]();
}

// ---------------------------------------------------------------- opening and closing
function anchor(doc) {
  const button = doc.querySelector('[data-chrome-key="search"]');
  return button && button.isConnected && !button.hidden && button.getClientRects().length > 0 ? button : null;
}

function place(s) {
  const at = anchor(s.doc);
  if (!at) return;
  s.placed = '';
  s.positioner = createPositioner({
    anchor: at,
    surface: s.ui.panel,
    placement: 'top-start',
    gap: PANEL_GAP,
    maxWidth: PANEL_MAX_W,
    maxHeight: PANEL_MAX_H,
    dismissible: true,
    isInside: (target) => at.contains(target) || Boolean(target?.closest?.(NOT_OUTSIDE)),
    onDismiss: () => close(s),
    onDetach: () => close(s),
  });
  s.positioner.open();
}

export function open(s) {
  const { field, panel } = s.ui;
  if (s.open) {
    field.select();
    return;
  }
  const focused = s.doc.activeElement;
  s.returnFocus = focused && focused !== s.doc.body && typeof focused.focus === 'function' ? focused : null;
  s.open = true;
  panel.hidden = false;
  place(s);
  run(s);
  field.focus();
  field.select();
}

export function close(s) {
  if (!s.open) return;
  s.open = false;
  undim(s);
  const p = s.positioner;
  s.positioner = null;
  p?.destroy();
  s.ui.panel.hidden = true;
  const back = s.returnFocus;
  s.returnFocus = null;
  if (back && back.isConnected) back.focus();
}

export function toggle(s) {
  if (s.open) close(s);
  else open(s);
}

// ---------------------------------------------------------------- the bus
export function onChange(s, payload) {
  if (!s.open) {
    s.index = null;
    return;
  }
  if (s.index) {
    const entry = payload && typeof payload.seq === 'number' ? s.store.log?.entryOf?.(payload.seq) : null;
    const changed = entry?.delta?.nodes ? Object.keys(entry.delta.nodes) : null;
    try {
      s.index = changed ? updateIndex(s.index, s.store.doc, changed) : null;
    } catch {
      s.index = null;
    }
  }
  run(s);
}
