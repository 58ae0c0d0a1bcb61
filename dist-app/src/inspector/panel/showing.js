// Showing and hiding the inspector, and the commits that go with it: the draft of the card being
// left is saved when the selection moves, a shape is picked or the panel hides. The panel opens
// by itself on a click of a card unless Auto Inspector is off or another panel holds the side.

import { readAutoInspectorPreference } from '../auto-open.js';
import { currentShape, paint } from './paint.js';
import { endDictation } from './dictation.js';

function revealSelection(p) {
  p.store.emit('reveal-selection', { ids: [...p.store.selection], from: 'inspector' });
}

export function show(p) {
  const { state, el } = p;
  if (!state.visible) {
    state.visible = true;
    el.hidden = false;
    el.setAttribute('aria-hidden', 'false');
    p.autoBox.checked = readAutoInspectorPreference();
    paint(p);
    p.store.emit('inspector', { visible: true });
  } else {
    paint(p);
  }
  revealSelection(p);
}

export function hide(p) {
  const { state, el } = p;
  if (!state.visible) return;
  endDictation(p);
  p.fields.closeFormat();
  p.draft.saveAll();
  state.visible = false;
  el.hidden = true;
  el.setAttribute('aria-hidden', 'true');
  p.store.emit('inspector', { visible: false });
}

export const toggle = (p) => (p.state.visible ? hide(p) : show(p));

function commitOutgoing(p, keep) {
  const out = p.state.cardId;
  if (out && out !== keep) p.draft.save(out);
}

const isSuspended = (p) => Object.values(p.state.suspended).some(Boolean);

export function onSelection(p) {
  const { state } = p;
  p.fields.closeFormat();
  endDictation(p);
  const sel = p.store.selection;
  const keep = sel.size === 1 && !currentShape(p) ? [...sel][0] : null;
  commitOutgoing(p, keep);
  const fromUser = !state.notFromUser;
  state.notFromUser = false;
  // Picking a shape clears the cards; the shape keeps the panel.
  if (currentShape(p)) return paint(p);
  if (readAutoInspectorPreference() && !isSuspended(p) && fromUser) {
    if (sel.size === 1) return show(p);
    if (state.visible) return hide(p);
  }
  paint(p);
  if (state.visible) revealSelection(p);
}

export function onShapeSelection(p, payload) {
  const id = typeof payload?.id === 'string' ? payload.id : null;
  if (id) {
    p.fields.closeFormat();
    endDictation(p);
    commitOutgoing(p, null);
  }
  p.state.shapeId = id;
  const auto = readAutoInspectorPreference() && !isSuspended(p);
  if (id && auto) return show(p);
  if (!id && auto && p.state.visible && p.store.selection.size !== 1) return hide(p);
  paint(p);
}
