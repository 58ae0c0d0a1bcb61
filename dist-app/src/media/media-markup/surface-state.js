// The drawing surface's state: the tool armed, the size, colour and text size each tool was last
// given, what the toolbar shows (the picked mark's or the tool's), and the fenced writes of the
// card's marks (a refused write puts the marks back as the card holds them and says why). Each
// is handed the surface's record.

import {
  SIZE_DEFAULT,
  TEXT_SIZE_DEFAULT,
  cleanObject,
  familyOf,
  aspectOfPayload,
  cleanOverlay,
} from '../media-markup-model.js';
import { applyMarkupWrite, readMarkupFence } from '../media-markup-host.js';

const STROKE_DEFAULTS = { pen: 0.004, highlighter: 0.02, erase: 0.012 };
const AMBER_TOOLS = new Set(['highlighter', 'highlight-region']);

export const say = (s, text) => (s.notify ? s.notify(text) : s.store.emit('notice', { text, kind: 'bad' }));

export function prefsOf(s, t) {
  if (!s.remembered.has(t)) {
    s.remembered.set(t, {
      size: STROKE_DEFAULTS[t] ?? SIZE_DEFAULT,
      color: AMBER_TOOLS.has(t) ? 'amber' : 'ink',
      textSize: TEXT_SIZE_DEFAULT,
    });
  }
  return s.remembered.get(t);
}

// The toolbar's fields for the picked mark, or for the tool armed.
export function surfaceState(s) {
  const { view, tool } = s;
  const i = view.selection();
  const mark = i >= 0 ? view.objects()[i] : null;
  if (mark) {
    const label = familyOf(mark.type) === 'label';
    return {
      tool,
      size: label ? 0 : mark.size,
      sizeLabel: label ? '' : 'Size',
      color: mark.color,
      textSize: label ? mark.textSize : 0,
      selected: i,
    };
  }
  if (!tool || tool === 'select') return { tool, size: 0, sizeLabel: '', color: '', textSize: 0, selected: -1 };
  const p = prefsOf(s, tool);
  if (tool === 'erase') return { tool, size: p.size, sizeLabel: 'Eraser', color: '', textSize: 0, selected: -1 };
  const label = familyOf(tool) === 'label';
  return {
    tool,
    size: label ? 0 : p.size,
    sizeLabel: label ? '' : 'Size',
    color: p.color,
    textSize: label ? p.textSize : 0,
    selected: -1,
  };
}

export const publish = (s) => s.onState(surfaceState(s));

export function sync(s, node) {
  if (s.gesture || s.labelInput) return;
  const p = node?.payload ?? {};
  s.view.setObjects(cleanOverlay(p.markup, aspectOfPayload(p)));
  publish(s);
}

export function write(s, fence, objects) {
  const { store, nodeId } = s;
  const out = applyMarkupWrite(store, { ...fence, sourceMutation: false, objects });
  if (!out.ok) {
    say(s, out.reason);
    sync(s, store.doc.nodes[nodeId]);
    return false;
  }
  s.view.setObjects(store.doc.nodes[nodeId].payload.markup);
  return true;
}

// A change from the toolbar goes to the picked mark when there is one; answers whether it did.
export function changeSelected(s, patch) {
  const { view } = s;
  const i = view.selection();
  if (i < 0) return false;
  const fence = readMarkupFence(s.store, s.nodeId);
  if (!fence) return true;
  const mark = cleanObject({ ...view.objects()[i], ...patch }, view.aspect());
  if (mark)
    write(
      s,
      fence,
      view.objects().map((o, k) => (k === i ? mark : o)),
    );
  publish(s);
  return true;
}
