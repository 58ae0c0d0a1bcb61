// Painting the inspector panel from the board: a shape, a count of the cards selected, or the
// one card with its chips, fields, sections and facts; and the unsaved row.

import { carriesWorkFields } from '../sections.js';
import { cardFacts, shapeFacts } from '../facts.js';
import { formatLocation, formatKey, formatOrdinal, formatInsKey } from '../identity-format.js';
import { titleOf, dirtyLabel } from '../words.js';
import { shapeName } from '../../model/schema.js';

const CHIP_TITLES = Object.freeze({
  location: (path) =>
    `Location ${path} — where this card sits in the tree. It CHANGES when the card moves. Click to copy.`,
  noLocation: 'This card is not reachable from a root, so it has no place in the numbering.',
  id: (id) => `ID ${id} — what the code and the AI use to name this card. Click to copy.`,
  shapeId: (id) =>
    `ID ${id} — what the code and the AI use to name this shape. Issued once: it is never reused after a delete and never renumbered. Click to copy.`,
  ord: (ord) =>
    `Card number ${ord} — given once when the card was made. It NEVER changes, however the card moves, and it is never reused. Click to copy.`,
  noOrd: 'This card has not been given a permanent number yet.',
});

export function currentShape(p) {
  const id = p.state.shapeId;
  return id && Object.hasOwn(p.store.doc?.shapes ?? {}, id) ? id : null;
}

function paintFacts(p, rows) {
  p.factList.replaceChildren(
    ...rows.flatMap(([label, value]) => [p.make('dt', '', {}, label), p.make('dd', '', {}, value)]),
  );
}

export function paintDirty(p) {
  const id = p.state.cardId;
  const names = id && !currentShape(p) ? p.draft.dirtyFields(id) : [];
  p.dirtyRow.hidden = names.length === 0;
  p.el.classList.toggle('is-dirty', names.length > 0);
  if (names.length === 0) return;
  p.dirtyText.textContent = `Unsaved · ${names.map(dirtyLabel).join(', ')}`;
  p.dirtyText.title = `${names.length} unsaved ${names.length === 1 ? 'field' : 'fields'} on ${id}`;
}

function paintShape(p, shapeId) {
  const { chips } = p;
  const shape = p.store.doc.shapes[shapeId];
  p.el.dataset.body = p.shapes.paint(shapeId);
  p.title.textContent = shapeName(shape.shape);
  p.cardBody.hidden = true;
  p.chipRow.hidden = false;
  chips.location.el.hidden = true;
  chips.ord.el.hidden = true;
  chips.id.el.hidden = false;
  const key = formatInsKey(shapeId);
  chips.id.set(key, CHIP_TITLES.shapeId(key.full));
  p.sizeFact.hidden = true;
  p.facts.hidden = false;
  paintFacts(p, shapeFacts(shape));
  p.sections.refresh(null);
  p.memory?.refresh?.('');
  paintDirty(p);
}

function paintCard(p, id) {
  const { chips, memory, ids } = p;
  const node = p.store.doc.nodes[id];
  const full = carriesWorkFields(node.type);
  p.el.dataset.body = full ? 'full' : 'remark';
  p.title.textContent = titleOf(node);
  for (const part of [p.cardBody, p.chipRow, p.facts]) part.hidden = false;
  for (const chip of Object.values(chips)) chip.el.hidden = false;
  p.sizeFact.hidden = false;
  const location = formatLocation(ids.dottedFor(id));
  chips.location.set(location, location.empty ? CHIP_TITLES.noLocation : CHIP_TITLES.location(location.full));
  const key = formatKey(id);
  chips.id.set(key, CHIP_TITLES.id(key.full));
  const ord = ids.ordFor(id);
  chips.ord.set(formatOrdinal(ord), ord === null ? CHIP_TITLES.noOrd : CHIP_TITLES.ord(ord));
  p.fields.paint(id, full);
  if (memory?.add) memory.add.hidden = !full;
  if (memory?.el) memory.el.hidden = !full;
  if (full) memory?.refresh?.(id);
  p.sections.refresh(id);
  paintFacts(p, cardFacts(p.store.doc, id));
  paintDirty(p);
}

export function paint(p) {
  const { state, store } = p;
  if (!state.visible) return;
  const nodes = store.doc?.nodes ?? {};
  const shapeId = currentShape(p);
  const selected = [...store.selection].filter((id) => Object.hasOwn(nodes, id));
  state.cardId = !shapeId && selected.length === 1 ? selected[0] : null;
  p.el.dataset.body = '';
  if (shapeId) return paintShape(p, shapeId);
  p.shapes.paint(null);
  const id = state.cardId;
  if (id) return paintCard(p, id);
  p.title.textContent = selected.length ? `${selected.length} selected` : 'Nothing selected';
  for (const part of [p.cardBody, p.chipRow, p.facts]) part.hidden = true;
  p.sections.refresh(null);
  p.memory?.refresh?.('');
  paintDirty(p);
}
