// Turning pasted or loaded text into cards: Markdown headings, bulleted or numbered lists and
// indented lines, or an OPML document read by its outline elements. The cards arrive as one
// undoable step under a target card.

import { makeNode } from '../model/model.js';
import { PAYLOAD_TYPES, hasOwn, own } from '../model/schema.js';
import { visibleRects } from '../layout/spawn-seat.js';
import { RELAX_GAP } from '../layout/layout-relax.js';
import { makeRoom } from '../layout/layout-room.js';
import { resolveSpacing } from '../layout/layout.js';

export const IMPORT_TEXT_CAP = 300;
export const TAB_WIDTH = 4;
const CARD_H = 44;
const CARD_GAP = 12;
const CHILD_DROP = 32;
const CHILD_INDENT = 24;

const HEADING = /^(#{1,6})\s+(.*)$/;
const MARKER = /^(?:[-*+]|[0-9]+[.)])\s+/;
const LOOKS_LIKE_OPML = /^\uFEFF?\s*(?:<\?xml[^>]*\?>\s*)?(?:<!--[\s\S]*?-->\s*)*(?:<!DOCTYPE[^>]*>\s*)?<opml[\s>]/i;

function indentOf(line) {
  let width = 0;
  for (const ch of line) {
    if (ch === ' ') width += 1;
    else if (ch === '\t') width += TAB_WIDTH;
    else break;
  }
  return width;
}

function parseLines(text) {
  const items = [];
  const stack = [];
  let base = -1;
  for (const line of text.replace(/\r/g, '').split('\n')) {
    if (line.trim() === '') continue;
    const heading = HEADING.exec(line);
    if (heading) {
      const title = heading[2].trim();
      if (title === '') continue;
      base = heading[1].length - 1;
      stack.length = 0;
      items.push({ depth: base, text: title });
      continue;
    }
    const indent = indentOf(line);
    const rest = line.trimStart();
    const body = (MARKER.test(rest) ? rest.replace(MARKER, '') : rest).trim();
    if (body === '') continue;
    while (stack.length > 0 && stack[stack.length - 1] > indent) stack.pop();
    if (stack.length === 0 || indent > stack[stack.length - 1]) stack.push(indent);
    items.push({ depth: Math.max(0, base + 1 + stack.length - 1), text: body });
  }
  return items;
}

const ENTITIES = Object.freeze({ amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" });

function decodeEntities(value) {
  return value.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isInteger(code) && code >= 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    }
    return hasOwn(ENTITIES, name) ? ENTITIES[name] : whole;
  });
}

function attributes(source) {
  const out = Object.create(null);
  const re = /([^\s=/]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  for (let m = re.exec(source); m; m = re.exec(source)) out[m[1]] = decodeEntities(m[2] ?? m[3]);
  return out;
}

// OPML: each outline element is one item, its nesting is the depth, its `text` attribute the
// text. A tolerant scan, not a validating parser: comments, CDATA and declarations are skipped,
// and a stray closing tag never takes the depth below zero.
function parseOpml(text) {
  const items = [];
  const re =
    /<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>|<[!?][^>]*>|<(\/?)outline\b((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>/gi;
  let depth = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[1] === undefined) continue;
    if (m[1] === '/') {
      depth = Math.max(0, depth - 1);
      continue;
    }
    const attrs = attributes(m[2]);
    const title = typeof attrs.text === 'string' ? attrs.text.replace(/\s+/g, ' ').trim() : '';
    if (title !== '') items.push({ depth, text: title });
    if (m[3] !== '/') depth += 1;
  }
  return items;
}

export function isOpmlText(text) {
  return LOOKS_LIKE_OPML.test(String(text ?? '').slice(0, 4096));
}

export function parseOutline(text) {
  const source = typeof text === 'string' ? text : String(text ?? '');
  return isOpmlText(source) ? parseOpml(source) : parseLines(source);
}

export function canHaveChildren(card) {
  return !PAYLOAD_TYPES.includes(card?.type);
}

function cut(text, limit) {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join('');
}

/** The text an item's card is made with. */
export function importedText(item) {
  return cut(String(item?.text ?? '').trim(), IMPORT_TEXT_CAP);
}

export function importLabel(count) {
  return count === 1 ? 'import 1 card' : `import ${count} cards`;
}

// Adds the items under `parentId` as one step; answers the new ids in order. Refusals are
// thrown as sentences and leave the board as it was. `sizeOf(item, k)` answers the size a new
// card will be drawn at and `measure(id)` the size of a card on the board: with them, a card
// taller than the row pitch pushes the next ones down, and the imported cards move together
// clear of the cards already there.
export function applyOutline(store, parentId, items, { sizeOf = null, measure = null } = {}) {
  const target = own(store.doc.nodes, parentId);
  if (!target || typeof target !== 'object') {
    throw new Error('The card that was going to hold the import is no longer on the board.');
  }
  if (!canHaveChildren(target)) {
    throw new Error(`A ${target.type} card holds a file, so it cannot take children. Pick a concept card instead.`);
  }
  const list = (Array.isArray(items) ? items : []).filter(
    (item) => typeof item?.text === 'string' && item.text.trim() !== '',
  );
  if (list.length === 0) throw new Error('There was nothing in that text to import.');
  const ids = [];
  store.mutate(importLabel(list.length), (doc) => {
    const walls = typeof measure === 'function' ? visibleRects(doc, measure) : [];
    const stack = [{ id: parentId, depth: -1 }];
    const boxes = [];
    let below = -Infinity; // the lowest edge of the cards placed so far, with the gap
    list.forEach((item, k) => {
      const depth = Number.isFinite(item.depth) ? item.depth : 0;
      while (stack.length > 1 && depth <= stack[stack.length - 1].depth) stack.pop();
      const holder = doc.nodes[stack[stack.length - 1].id];
      const size = sizeOf?.(item, k) ?? null;
      const h = Number.isFinite(size?.h) && size.h > 0 ? size.h : CARD_H;
      const w = Number.isFinite(size?.w) && size.w > 0 ? size.w : CARD_H;
      const x = (Number.isFinite(holder.x) ? holder.x : 0) + CHILD_INDENT;
      const y = Math.max(
        (Number.isFinite(holder.y) ? holder.y : 0) + CARD_H + CHILD_DROP + k * (CARD_H + CARD_GAP),
        below,
      );
      below = y + h + CARD_GAP;
      const node = makeNode(doc, { parentId: holder.id, type: 'concept', text: importedText(item), x, y });
      ids.push(node.id);
      boxes.push({ node, w, h });
      stack.push({ id: node.id, depth });
    });
    if (walls.length === 0) return;
    const block = { key: 'import', minx: Infinity, miny: Infinity, maxx: -Infinity, maxy: -Infinity };
    for (const { node, w, h } of boxes) {
      block.minx = Math.min(block.minx, node.x);
      block.miny = Math.min(block.miny, node.y);
      block.maxx = Math.max(block.maxx, node.x + w);
      block.maxy = Math.max(block.maxy, node.y + h);
    }
    const fixed = walls.map((r, i) => ({ key: `wall${i}`, minx: r.x, miny: r.y, maxx: r.x + r.w, maxy: r.y + r.h }));
    const shift = makeRoom([block], fixed, { gap: RELAX_GAP * resolveSpacing(doc.settings?.nodeSpacing) }).get(
      'import',
    );
    if (!shift) return;
    for (const { node } of boxes) {
      node.x = Math.round(node.x + shift.dx);
      node.y = Math.round(node.y + shift.dy);
    }
  });
  return ids;
}
