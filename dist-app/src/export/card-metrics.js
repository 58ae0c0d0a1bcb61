// How large a card is and which lines of its title fit, without the page's layout engine: a
// width per character from a small table, so pictures of hidden or huge boards need no layout.

import { exportLabel } from './core.js';
import { readBox } from '../interaction/node-size.js';

export const CARD_CSS = Object.freeze({
  minW: 132,
  maxW: 280,
  padX: 8,
  padBottom: 4,
  strip: 16,
  font: 13,
  statusFont: 11,
  lineHeight: 1.45,
});
export const CARD_LINE = Math.round(CARD_CSS.font * CARD_CSS.lineHeight);
export const CARD_BASELINE = Math.round(CARD_LINE * 0.75);
export const CARD_STRIP_BASELINE = Math.round(CARD_CSS.strip * 0.75);
export const CARD_MAX_LINES = 6;
export const LABEL_WRAP_LIMIT = 2000;
export const ELLIPSIS = '…';

// Width in em per character; any character not listed counts one em.
export const GLYPH_BUCKETS = Object.freeze([
  [0.25, ",.:;'|ijl"],
  [0.29, ' `!I'],
  [0.32, '()[]{}f'],
  [0.36, 'trJ'],
  [0.4, '\\/"-'],
  [0.43, '_*s'],
  [0.48, '?zxcL'],
  [0.5, 'vykF'],
  [0.54, 'EaeTS$0123456789'],
  [0.6, 'YPhnuZBKobpdgqX#R'],
  [0.65, 'CVA'],
  [0.72, '+<=>^~GUDH'],
  [0.76, 'wNOQ'],
  [0.96, '&%mMW@'],
]);

const EM = new Map();
for (const [em, chars] of GLYPH_BUCKETS) for (const ch of chars) EM.set(ch, em);

const emOf = (ch) => EM.get(ch) ?? 1;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const positive = (v) => (isNum(v) && v > 0 ? v : 0);

export function textWidth(text, size = CARD_CSS.font) {
  let em = 0;
  for (const ch of String(text ?? '')) em += emOf(ch);
  return em * (isNum(size) ? size : CARD_CSS.font);
}

// Greedy wrapping: a line breaks at its last space when there is one after its start, else
// before the character that does not fit; a line always takes at least one character.
export function wrapText(text, room, size = CARD_CSS.font) {
  const chars = Array.from(String(text ?? '').trim());
  if (chars.length === 0) return [''];
  const px = (ch) => emOf(ch) * size;
  const lines = [];
  let start = 0;
  let width = 0;
  let space = -1;
  for (let i = 0; i < chars.length; i++) {
    if (i < start) continue;
    const ch = chars[i];
    const w = px(ch);
    if (width + w > room && i > start) {
      const cut = space > start ? space : i;
      lines.push(chars.slice(start, cut).join('').trimEnd());
      let next = cut;
      while (next < chars.length && chars[next] === ' ') next += 1;
      start = next;
      width = 0;
      space = -1;
      for (let k = start; k <= i; k++) {
        width += px(chars[k]);
        if (chars[k] === ' ') space = k;
      }
      continue;
    }
    width += w;
    if (ch === ' ') space = i;
  }
  if (start < chars.length) lines.push(chars.slice(start).join('').trimEnd());
  return lines.length > 0 ? lines : [''];
}

// The label's lines at card width `w`: at most six, `clipped` when some were dropped or the
// label was longer than what is wrapped.
export function labelLines(card, w) {
  const room = Math.max(1, w - 2 * CARD_CSS.padX);
  const full = Array.from(exportLabel(card));
  const cut = full.length > LABEL_WRAP_LIMIT;
  const wrapped = wrapText(cut ? full.slice(0, LABEL_WRAP_LIMIT).join('') : full.join(''), room);
  return { lines: wrapped.slice(0, CARD_MAX_LINES), clipped: cut || wrapped.length > CARD_MAX_LINES };
}

export function cardMetric(card, measured) {
  const box = readBox(card);
  const mw = positive(measured?.w);
  const mh = positive(measured?.h);
  // A card the board has drawn is pictured at that size: the board was laid out at it, so a
  // larger picture would cover its neighbours' labels. Its label is fitted into it.
  if (mw > 0 && mh > 0) return { w: box.w > 0 ? Math.round(box.w) : Math.ceil(mw), h: Math.round(Math.max(box.h, mh)) };
  let w = box.w;
  if (!(w > 0)) {
    const label = Array.from(exportLabel(card)).slice(0, LABEL_WRAP_LIMIT).join('');
    const natural = Math.ceil(Math.max(mw, textWidth(label) + 2 * CARD_CSS.padX));
    w = Math.min(CARD_CSS.maxW, Math.max(CARD_CSS.minW, natural));
  }
  const lines = labelLines(card, w).lines.length;
  const h = Math.max(box.h, mh, CARD_CSS.strip + lines * CARD_LINE + CARD_CSS.padBottom);
  return { w: Math.round(w), h: Math.round(h) };
}

function shorten(text, room, size) {
  const chars = Array.from(text);
  while (chars.length > 0 && textWidth(chars.join('') + ELLIPSIS, size) > room) chars.pop();
  return chars.join('').trimEnd() + ELLIPSIS;
}

// Which lines of the label and which status fit a face of the given box.
export function fitCardText(card, box) {
  const width = positive(box?.w) || CARD_CSS.minW;
  const height = positive(box?.h) || CARD_LINE;
  const room = Math.max(1, width - 2 * CARD_CSS.padX);
  const rows = Math.max(0, Math.floor((height - CARD_CSS.strip - CARD_CSS.padBottom) / CARD_LINE));
  if (rows === 0) return { lines: [], status: '' };
  const { lines, clipped } = labelLines(card, width);
  const kept = lines.slice(0, rows);
  if (clipped || kept.length < lines.length)
    kept[kept.length - 1] = shorten(kept[kept.length - 1], room, CARD_CSS.font);
  let status = typeof card?.status === 'string' ? card.status.trim() : '';
  if (status !== '' && textWidth(status, CARD_CSS.statusFont) > room)
    status = shorten(status, room, CARD_CSS.statusFont);
  return { lines: kept, status };
}
