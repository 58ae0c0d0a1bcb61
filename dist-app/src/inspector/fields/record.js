// The card panel's fields share one record: what the panel handed them, the element maker, and
// the card each field's edits belong to (the one current when the field took the focus). The
// row and button makers and the owner lookups here are handed that record.

import { readField } from '../../model/schema.js';
import { elementMaker } from '../dom.js';

export function makeFieldsRecord(ctx) {
  const { doc, store, draft, say, measure, cameraScale, cardEl, currentId, emit, frame } = ctx;
  return {
    ctx,
    doc,
    store,
    draft,
    say,
    measure,
    cameraScale,
    cardEl,
    currentId,
    emit,
    frame,
    make: elementMaker(doc),
    owners: new WeakMap(),
  };
}

export const isTyping = (el) => el && el.ownerDocument.activeElement === el;

export function row(f, name, label, ...parts) {
  const el = f.make('div', 'insp-row', { 'data-row': name });
  const head = f.make('div', 'insp-row-head');
  head.append(f.make('span', 'insp-label', {}, label));
  el.append(head, ...parts);
  return { el, head };
}

export function button(f, className, title, content) {
  const b = f.make('button', `btn btn-quiet ${className}`, { type: 'button', title, 'aria-label': title });
  if (typeof content === 'string') b.textContent = content;
  else if (content) b.append(content);
  return b;
}

export const ownerOf = (f, el) => f.owners.get(el) ?? f.currentId();
export const nodeOf = (f, id) => (id && Object.hasOwn(f.store.doc?.nodes ?? {}, id) ? f.store.doc.nodes[id] : null);
export function stored(f, id, name) {
  const n = nodeOf(f, id);
  return n ? readField(n, name) : '';
}
export const track = (f, el) => el.addEventListener('focusin', () => f.owners.set(el, f.currentId()));
