// A board's file text, kept up to date from the changes of a copy of the board: the text is
// exactly `serialize` of the board (two-space indented JSON and one line feed), but each card's
// part of it is written again only when that card changed, so a save after one edit costs the
// edit and the joining of the parts, not the writing out of every card.
//
// The copy is told what changed in the form `boardChanges` (below) answers: the order of the
// board's own keys, the values of its keys other than `nodes` that changed, the cards that
// changed or came in, the cards that went, and the order of the cards when it changed.

import { tokenOfBytes } from './token.js';

const INDENT = 2;
const CARD_INDENT = '\n    '; // a card's lines sit two levels in: under the board, under `nodes`
const FIELD_INDENT = '\n  ';

// A value written as JSON.stringify writes it inside an object at one level of indentation;
// undefined where JSON.stringify leaves the key out (undefined, functions, symbols).
function at(value, indent) {
  const text = JSON.stringify(value, null, INDENT);
  return text === undefined ? undefined : text.replaceAll('\n', indent);
}

/**
 * The copy and its text. `apply(changes)` takes one set of changes; `text()` answers the text
 * of the copy as it stands.
 */
export function createBoardText() {
  let keys = []; // the board's own keys, in order
  const fields = new Map(); // key other than `nodes` -> value
  let order = []; // card ids, in the order of the `nodes` map
  const cards = new Map(); // id -> the card's part of the text ("" when JSON leaves it out)
  let nodesShape = 'object'; // `nodes` is a plain object, or another value kept in `fields`

  function put(id, card) {
    const part = at(card, CARD_INDENT);
    cards.set(id, part === undefined ? '' : `    ${JSON.stringify(id)}: ${part}`);
  }

  return {
    apply(changes) {
      if (Array.isArray(changes.keys)) keys = changes.keys;
      for (const [key, value] of changes.fields ?? []) fields.set(key, value);
      for (const key of changes.gone ?? []) fields.delete(key);
      if (changes.nodesShape) nodesShape = changes.nodesShape;
      for (const [id, card] of changes.cards ?? []) put(id, card);
      for (const id of changes.removed ?? []) cards.delete(id);
      if (Array.isArray(changes.order)) order = changes.order;
      else if (changes.cards?.length || changes.removed?.length) {
        // cards that came in go last, cards that went leave their place
        const seen = new Set(order);
        order = order.filter((id) => cards.has(id));
        for (const [id] of changes.cards ?? []) if (!seen.has(id)) order.push(id);
      }
    },
    text() {
      const lines = [];
      for (const key of keys) {
        let part;
        if (key === 'nodes' && nodesShape === 'object') {
          const parts = [];
          for (const id of order) {
            const p = cards.get(id);
            if (p) parts.push(p);
          }
          part = parts.length ? `{\n${parts.join(',\n')}\n  }` : '{}';
        } else {
          part = at(fields.get(key), FIELD_INDENT);
        }
        if (part !== undefined) lines.push(`  ${JSON.stringify(key)}: ${part}`);
      }
      return `${lines.length ? `{\n${lines.join(',\n')}\n}` : '{}'}\n`;
    },
  };
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * What changed in `doc` since `seen` (what the previous call answered, or null for a board the
 * copy has not seen): {changes, seen}. Cards and the board's large values are compared by
 * identity (the store replaces a card or value it changes, and freezes it), the small writable
 * values (settings and the like) are always sent; so the cost is one look at each card and the
 * size of what changed. `seen` is kept up to date in place.
 */
export function boardChanges(doc, seen) {
  const was = seen ?? { fields: new Map(), cards: new Map(), order: [], plain: null };
  const keys = Object.keys(doc);
  const nodes = doc.nodes;
  const plain = isPlainObject(nodes);
  const changes = { keys, fields: [], gone: [], cards: [], removed: [] };
  const fields = new Map();
  for (const key of keys) {
    if (key === 'nodes' && plain) continue;
    const value = doc[key];
    fields.set(key, value);
    // a frozen value is one of the store's shared ones: the same object is the same value
    const shared = value !== null && typeof value === 'object' && Object.isFrozen(value);
    if (!shared || was.fields.get(key) !== value) changes.fields.push([key, value]);
  }
  for (const key of was.fields.keys()) if (!fields.has(key)) changes.gone.push(key);
  if (plain !== was.plain) changes.nodesShape = plain ? 'object' : 'value';
  const order = plain ? Object.keys(nodes) : [];
  const cards = was.cards;
  const added = [];
  let sameOrder = order.length === was.order.length;
  for (let i = 0; i < order.length; i++) {
    const id = order[i];
    const card = nodes[id];
    if (sameOrder && was.order[i] !== id) sameOrder = false;
    // a card the store froze is replaced, never changed, when it changes
    if (cards.get(id) !== card || !Object.isFrozen(card)) {
      if (!cards.has(id)) added.push(id);
      changes.cards.push([id, card]);
      cards.set(id, card);
    }
  }
  if (cards.size !== order.length) {
    const now = new Set(order);
    for (const id of cards.keys()) {
      if (now.has(id)) continue;
      changes.removed.push(id);
      cards.delete(id);
    }
  }
  // The order is sent unless it is what the copy makes of the changes itself: the cards it
  // had, in their order, then those that came in, in the order they came.
  if (!sameOrder && !followsOwnRule(was.order, order, changes.removed, added)) changes.order = order;
  return { changes, seen: { fields, cards, order, plain } };
}

function followsOwnRule(before, order, removed, added) {
  const gone = new Set(removed);
  let i = 0;
  for (const id of before) {
    if (gone.has(id)) continue;
    if (order[i] !== id) return false;
    i += 1;
  }
  if (i + added.length !== order.length) return false;
  return added.every((id, k) => order[i + k] === id);
}

/**
 * What the board writer's worker does with each message {seq, changes, want}: takes the changes
 * into its copy and, when asked, answers the text's bytes and token. Answers {answer, transfer}
 * to post back. `tokenOf(bytes)` makes the token (the engine's digest by default).
 */
export function createBoardTextService({ tokenOf = tokenOfBytes } = {}) {
  const copy = createBoardText();
  const encoder = new TextEncoder();
  return async (data) => {
    const { seq, changes, want } = data ?? {};
    try {
      for (const c of changes ?? []) copy.apply(c);
      if (!want) return { answer: { seq, ok: true }, transfer: [] };
      const bytes = encoder.encode(copy.text());
      const token = await tokenOf(bytes);
      // Bytes, never a Blob of them: the window's engine registers a Blob made here with its
      // network process and kept every save's copy there for as long as the window lived.
      return { answer: { seq, ok: true, bytes: bytes.buffer, token }, transfer: [bytes.buffer] };
    } catch (error) {
      return { answer: { seq, ok: false, message: String(error?.message ?? error) }, transfer: [] };
    }
  };
}
