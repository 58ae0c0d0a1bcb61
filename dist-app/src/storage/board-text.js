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

// The board's own keys and values other than `nodes`, as they changed since `was`: a frozen
// value is one of the store's shared ones, so the same object is the same value; the small
// writable values are always sent.
function fieldChanges(doc, was, keys, plain, changes) {
  const fields = new Map();
  for (const key of keys) {
    if (key === 'nodes' && plain) continue;
    const value = doc[key];
    fields.set(key, value);
    const shared = value !== null && typeof value === 'object' && Object.isFrozen(value);
    if (!shared || was.fields.get(key) !== value) changes.fields.push([key, value]);
  }
  for (const key of was.fields.keys()) if (!fields.has(key)) changes.gone.push(key);
  return fields;
}

/**
 * What changed in `doc` since `seen` (what the previous call answered, or null for a board the
 * copy has not seen): {changes, seen}. Cards and the board's large values are compared by
 * identity (the store replaces a card or value it changes, and freezes it), the small writable
 * values (settings and the like) are always sent; so the cost is one look at each card and the
 * size of what changed. With `touched` ({ids, moved}: the cards the commits since `seen` named,
 * and whether they added, removed or moved any), only those cards are looked at, and the order
 * of the cards only when they moved; a board not seen whole and frozen is looked at whole all
 * the same. `seen` is kept up to date in place.
 */
export function boardChanges(doc, seen, touched = null) {
  if (touched && seen?.frozen && seen.nodes === doc.nodes && isPlainObject(doc.nodes)) {
    return touchedChanges(doc, seen, touched);
  }
  const was = seen ?? { fields: new Map(), cards: new Map(), order: [], plain: null };
  const keys = Object.keys(doc);
  const nodes = doc.nodes;
  const plain = isPlainObject(nodes);
  const changes = { keys, fields: [], gone: [], cards: [], removed: [] };
  const fields = fieldChanges(doc, was, keys, plain, changes);
  if (plain !== was.plain) changes.nodesShape = plain ? 'object' : 'value';
  const order = plain ? Object.keys(nodes) : [];
  const cards = was.cards;
  const added = [];
  let frozen = true;
  let sameOrder = order.length === was.order.length;
  for (let i = 0; i < order.length; i++) {
    const id = order[i];
    const card = nodes[id];
    if (sameOrder && was.order[i] !== id) sameOrder = false;
    if (!takeCard(cards, id, card, changes, added)) frozen = false;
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
  return { changes, seen: { fields, cards, order, plain, nodes, frozen: plain && frozen } };
}

// A card is listed as changed unless the copy has it as it is, frozen: a card the store froze
// is replaced, never changed, when it changes. Answers whether the card is frozen.
function takeCard(cards, id, card, changes, added) {
  const settled = Object.isFrozen(card);
  if (cards.get(id) !== card || !settled) {
    if (!cards.has(id)) added.push(id);
    changes.cards.push([id, card]);
    cards.set(id, card);
  }
  return settled;
}

// `boardChanges` of the cards the commits named: the cost is the size of the change.
function touchedChanges(doc, seen, { ids, moved }) {
  const keys = Object.keys(doc);
  const nodes = doc.nodes;
  const changes = { keys, fields: [], gone: [], cards: [], removed: [] };
  const fields = fieldChanges(doc, seen, keys, true, changes);
  const cards = seen.cards;
  const added = [];
  let frozen = true;
  for (const id of ids) {
    if (Object.hasOwn(nodes, id)) {
      if (!takeCard(cards, id, nodes[id], changes, added)) frozen = false;
    } else if (cards.has(id)) {
      changes.removed.push(id);
      cards.delete(id);
    }
  }
  let order = seen.order;
  if (moved || added.length || changes.removed.length) {
    order = Object.keys(nodes);
    const same = order.length === seen.order.length && order.every((id, i) => seen.order[i] === id);
    if (!same && !followsOwnRule(seen.order, order, changes.removed, added)) changes.order = order;
  }
  // a card named but not frozen, or a card count that disagrees, is looked at whole next time
  if (cards.size !== order.length) frozen = false;
  return { changes, seen: { fields, cards, order, plain: true, nodes, frozen } };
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

// How a text differs from the text before it, as a few edits, each what took the place of a
// stretch of the old text. A save after one edit changes a card and the board's revision,
// far apart in the file; each is found by comparing the texts in long runs (the engine
// compares them, not a loop here) and finding where they agree again after a difference by a
// stretch of one text looked up in the other. Any edits made this way are right (the new text
// is what they make of the old); looking up the wrong stretch only makes them longer.
export const MOST_EDITS = 32;
// Texts the writer keeps to make changes from.
export const KEPT_TEXTS = 3;
const RUN = 4096; // characters compared at once
const ANCHOR = 256; // characters looked up to find where the texts agree again
const FAR = 1 << 20; // a difference longer than this ends the search: the rest is one edit
const ANCHOR_TRIES = 16; // lines looked up, one after another, to find where the texts agree again

const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c) => c >= 0xdc00 && c <= 0xdfff;

// How many characters a[i..] and b[j..] share, up to aEnd and bEnd.
function sameAhead(a, i, b, j, aEnd, bEnd) {
  const from = i;
  while (i + RUN <= aEnd && j + RUN <= bEnd && a.slice(i, i + RUN) === b.slice(j, j + RUN)) {
    i += RUN;
    j += RUN;
  }
  while (i < aEnd && j < bEnd && a.charCodeAt(i) === b.charCodeAt(j)) {
    i += 1;
    j += 1;
  }
  return i - from;
}

// How many characters a and b share at their ends, leaving `aFrom` and `bFrom` before them.
function sameBehind(a, b, aFrom, bFrom) {
  let i = a.length;
  let j = b.length;
  while (i - RUN >= aFrom && j - RUN >= bFrom && a.slice(i - RUN, i) === b.slice(j - RUN, j)) {
    i -= RUN;
    j -= RUN;
  }
  while (i > aFrom && j > bFrom && a.charCodeAt(i - 1) === b.charCodeAt(j - 1)) {
    i -= 1;
    j -= 1;
  }
  return a.length - i;
}

// Where a[i..] and b[j..] agree again: a line of one looked up in the other, the next line
// first, then the ones after it (changes to cards side by side in the file leave the next
// line's stretch changed too, and a stretch not found would make the rest of the file one
// edit); the nearer of the two finds. Null when neither is found within FAR.
function meet(a, i, b, j, aEnd, bEnd) {
  let best = null;
  const look = (x, xAt, xEnd, y, yAt, yEnd, flip) => {
    // the stretch is looked up within FAR of where the other text's difference starts
    const near = y.slice(yAt, Math.min(yEnd, yAt + FAR + ANCHOR));
    for (let from = xAt, tries = 0; tries < ANCHOR_TRIES; tries++) {
      const line = x.indexOf('\n', from);
      if (line < 0 || line + 1 + ANCHOR > xEnd || line + 1 - xAt > FAR) return;
      const p = line + 1;
      const at = near.indexOf(x.slice(p, p + ANCHOR));
      if (at >= 0) {
        const q = yAt + at;
        const cost = p - xAt + (q - yAt);
        if (!best || cost < best.cost) best = flip ? { i: q, j: p, cost } : { i: p, j: q, cost };
        return;
      }
      from = p;
    }
  };
  look(a, i, aEnd, b, j, bEnd, false);
  look(b, j, bEnd, a, i, aEnd, true);
  return best;
}

/**
 * The edits that make `after` of `before`: a list of [i, k, j, m], before[i..k) becomes
 * after[j..m), in order and apart. No edit splits a character.
 */
export function textEdits(before, after) {
  let tail = sameBehind(before, after, 0, 0);
  tail = Math.min(tail, before.length, after.length);
  let aEnd = before.length - tail;
  let bEnd = after.length - tail;
  // the common end starts on a whole character
  if (tail > 0 && isLow(before.charCodeAt(aEnd))) {
    aEnd += 1;
    bEnd += 1;
  }
  const edits = [];
  let i = 0;
  let j = 0;
  for (;;) {
    const n = sameAhead(before, i, after, j, aEnd, bEnd);
    i += n;
    j += n;
    if (i === aEnd && j === bEnd) break;
    if (n > 0 && isHigh(before.charCodeAt(i - 1))) {
      i -= 1;
      j -= 1;
    }
    const next = edits.length < MOST_EDITS - 1 ? meet(before, i, after, j, aEnd, bEnd) : null;
    if (!next) {
      edits.push([i, aEnd, j, bEnd]);
      break;
    }
    let { i: k, j: m } = next;
    if (isLow(before.charCodeAt(k))) {
      k += 1;
      m += 1;
    }
    edits.push([i, k, j, m]);
    i = k;
    j = m;
  }
  return edits;
}

const WIDE = /[^\x00-\x7f]/;

// The number of UTF-8 bytes of a text (with no lone surrogates, as JSON.stringify writes).
export function utf8Length(text) {
  if (!WIDE.test(text)) return text.length;
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdfff ? 2 : 3;
  }
  return n;
}

/**
 * How the text `after` differs from `before`, as the native side takes it: {edits, text}, each
 * edit [at, cut, length], the next `length` bytes of `text` take the place of `cut` bytes at
 * byte `at` of the old text's UTF-8; the edits in order, apart.
 */
export function spliceOf(before, after) {
  const edits = [];
  const parts = [];
  let done = 0; // characters of `before` counted
  let at = 0; // their bytes
  for (const [i, k, j, m] of textEdits(before, after)) {
    at += utf8Length(before.slice(done, i));
    const cut = utf8Length(before.slice(i, k));
    const part = after.slice(j, m);
    edits.push([at, cut, utf8Length(part)]);
    parts.push(part);
    at += cut;
    done = k;
  }
  return { edits, text: parts.join('') };
}

const utf8 = new TextEncoder();

/**
 * `spliceOf` as the change travels to the native side, {edits, bytes}: its text as UTF-8 bytes
 * in an ArrayBuffer, made off the page's thread (a change that moved much of the board is long,
 * and a text of it would be copied and encoded again on the page's thread).
 */
export function spliceBytesOf(before, after) {
  const { edits, text } = spliceOf(before, after);
  return { edits, bytes: utf8.encode(text).buffer };
}

/**
 * What the board writer's worker does with each message {seq, changes, want}: takes the changes
 * into its copy and, when asked (`want` true), answers the text's bytes and token. It keeps the
 * last texts it made (`want` "base" makes one and answers nothing more), and an answer also
 * carries how the text differs from the one whose token `base` names (else the newest),
 * {base, token, edits, bytes} (`spliceBytesOf`): what the native side needs to make the new file
 * from the copy it holds; `known` ({token, text}) is kept as a text made, a change can be made
 * from it (the file as it was read). Answers {answer,
 * transfer} to post back. `tokenOf(bytes)` makes the token (the engine's digest by default).
 */
export function createBoardTextService({ tokenOf = tokenOfBytes } = {}) {
  const copy = createBoardText();
  // The texts made last, by token, oldest first: the one on disk may be older than the newest
  // (a text made while the board changed again is made anew, and never written).
  const made = new Map();
  return async (data) => {
    const { seq, changes, want, base: asked, known } = data ?? {};
    try {
      if (known && typeof known.token === 'string' && typeof known.text === 'string') {
        made.delete(known.token);
        made.set(known.token, known.text);
        while (made.size > KEPT_TEXTS) made.delete(made.keys().next().value);
      }
      for (const c of changes ?? []) copy.apply(c);
      if (!want) return { answer: { seq, ok: true }, transfer: [] };
      const text = copy.text();
      const bytes = utf8.encode(text);
      const token = await tokenOf(bytes);
      // the change from the text asked for, or else from the newest
      const base = typeof asked === 'string' ? asked : [...made.keys()].at(-1);
      const before = made.get(base);
      if (before !== undefined) {
        made.delete(base);
        made.set(base, before);
      }
      made.delete(token);
      made.set(token, text);
      while (made.size > KEPT_TEXTS) made.delete(made.keys().next().value);
      if (want !== true) return { answer: { seq, ok: true }, transfer: [] };
      const splice = before === undefined ? undefined : { base, token, ...spliceBytesOf(before, text) };
      // Bytes, never a Blob of them: the window's engine registers a Blob made here with its
      // network process and kept every save's copy there for as long as the window lived.
      const transfer = splice ? [bytes.buffer, splice.bytes] : [bytes.buffer];
      return { answer: { seq, ok: true, bytes: bytes.buffer, token, splice }, transfer };
    } catch (error) {
      return { answer: { seq, ok: false, message: String(error?.message ?? error) }, transfer: [] };
    }
  };
}
