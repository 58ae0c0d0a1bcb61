// Formatting one line of card text: a style, a size, a colour, a case or a clear over a range
// of its plain characters, answered as the new text and the range that keeps the same words
// selected. A result that would read back differently from what was asked is not written.
import { parseInline, serializeInline, splitLine, tokenText, inlineText } from './markdown.js';

const row = (id, label, face, mark) => Object.freeze({ id, label, face, mark });

export const STYLES = Object.freeze([
  row('strong', 'Bold', 'B', '**'),
  row('em', 'Italic', 'I', '*'),
  row('strike', 'Strikethrough', 'S', '~~'),
  row('mark', 'Highlight', 'H', '=='),
  row('code', 'Code', '<>', '`'),
]);

export const SIZES = Object.freeze([
  Object.freeze({ id: 'normal', label: 'Normal', prefix: '' }),
  Object.freeze({ id: 'large', label: 'Large', prefix: '### ' }),
  Object.freeze({ id: 'larger', label: 'Larger', prefix: '## ' }),
  Object.freeze({ id: 'huge', label: 'Huge', prefix: '# ' }),
]);

export const CASES = Object.freeze([
  Object.freeze({ id: 'upper', label: 'UPPER CASE', face: 'AA' }),
  Object.freeze({ id: 'lower', label: 'lower case', face: 'aa' }),
  Object.freeze({ id: 'title', label: 'Title Case', face: 'Aa' }),
  Object.freeze({ id: 'sentence', label: 'Sentence case', face: 'Aa.' }),
]);

// The other marker a style can be written with, tried when its default would not read back.
const OTHER_MARKS = Object.freeze({ strong: ['**', '__'], em: ['*', '_'], strike: ['~~'], mark: ['=='], code: ['`'] });
const STYLE_IDS = new Set(STYLES.map((s) => s.id));
const COLOUR_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;

function piece(token, v) {
  if (token.t === 'link') return { t: 'text', v };
  const out = { ...token, v };
  return out;
}

/** The parts of the tokens that overlap [start, end), in plain-text offsets. */
export function cutTokens(tokens, start, end) {
  const out = [];
  let at = 0;
  for (const token of Array.isArray(tokens) ? tokens : []) {
    const text = tokenText(token);
    const from = at;
    const to = at + text.length;
    at = to;
    const a = Math.max(start, from);
    const b = Math.min(end, to);
    if (b <= a) continue;
    if (token.t === 'link') {
      if (a === from && b === to) out.push({ ...token });
      else out.push({ t: 'text', v: text.slice(a - from, b - from) });
      continue;
    }
    out.push(piece(token, text.slice(a - from, b - from)));
  }
  return out;
}

const WORD = /[\p{L}\p{N}]/u;

// One running case state across several pieces of text.
function caseRunner(mode) {
  let previousWord = false;
  let sentenceStart = true;
  return (text) => {
    let out = '';
    for (const ch of str(text)) {
      const word = WORD.test(ch);
      let next = ch;
      if (mode === 'upper') next = ch.toUpperCase();
      else if (mode === 'lower') next = ch.toLowerCase();
      else if (mode === 'title') next = word && !previousWord ? ch.toUpperCase() : ch.toLowerCase();
      else if (mode === 'sentence') {
        if (word && sentenceStart) {
          next = ch.toUpperCase();
          sentenceStart = false;
        } else next = ch.toLowerCase();
        if (ch === '.' || ch === '!' || ch === '?') sentenceStart = true;
      }
      previousWord = word;
      out += next;
    }
    return out;
  };
}

function str(v) {
  return typeof v === 'string' ? v : v == null ? '' : String(v);
}

export function caseText(text, mode) {
  return caseRunner(mode)(text);
}

function rangeOf(range, length) {
  const end = (v) => {
    const n = typeof v === 'number' ? v : Number(v);
    if (!Number.isFinite(n)) return 0;
    return Math.min(length, Math.max(0, Math.round(n)));
  };
  let start = end(range?.start);
  let stop = end(range?.end);
  if (stop < start) [start, stop] = [stop, start];
  if (start === stop) return { start: 0, end: length, whole: true };
  return { start, end: stop, whole: start === 0 && stop === length };
}

function pieces(md, range) {
  const line = splitLine(md);
  const tokens = parseInline(line.text);
  const length = inlineText(tokens).length;
  const r = rangeOf(range, length);
  return {
    line,
    range: r,
    head: cutTokens(tokens, 0, r.start),
    middle: cutTokens(tokens, r.start, r.end),
    tail: cutTokens(tokens, r.end, length),
  };
}

function plainOf(tokens) {
  const v = inlineText(tokens);
  return v ? [{ t: 'text', v }] : [];
}

export function lineState(md, range) {
  const { line, middle } = pieces(md, range);
  const active = STYLES.filter((s) => middle.length > 0 && middle.every((t) => t.t === s.id)).map((s) => s.id);
  const first = middle[0];
  const colour =
    first && first.t === 'color' && middle.every((t) => t.t === 'color' && t.colour === first.colour)
      ? first.colour
      : '';
  return { prefix: line.prefix, active, colour, empty: middle.length === 0 };
}

// Adjacent plain pieces joined and empty ones dropped: the shape parsing gives back.
function tidy(tokens) {
  const out = [];
  for (const t of tokens) {
    if (t.t === 'text') {
      if (!t.v) continue;
      const last = out[out.length - 1];
      if (last && last.t === 'text') {
        out[out.length - 1] = { t: 'text', v: last.v + t.v };
        continue;
      }
    }
    out.push(t);
  }
  return out;
}

const KEYS = ['t', 'v', 'mark', 'colour', 'text', 'href'];
function sameTokens(a, b) {
  if (a.length !== b.length) return false;
  return a.every((t, i) => KEYS.every((k) => (t[k] ?? '') === (b[i][k] ?? '')));
}

// The text of the tokens, when it reads back as these same tokens; else null.
function writes(tokens) {
  const want = tidy(tokens);
  const text = serializeInline(want);
  return sameTokens(parseInline(text), want) ? text : null;
}

function styledMiddle(middle, styleId) {
  const plain = inlineText(middle);
  if (middle.length > 0 && middle.every((t) => t.t === styleId)) return { tokens: plainOf(middle), marks: null };
  return { tokens: [{ t: styleId, v: plain }], marks: OTHER_MARKS[styleId] };
}

function replaceMiddle(parts, action) {
  const { middle, range } = parts;
  switch (action?.op) {
    case 'style':
      if (!STYLE_IDS.has(action.style)) return null;
      return styledMiddle(middle, action.style);
    case 'color': {
      const value = str(action.value).trim().toLowerCase();
      if (COLOUR_RE.test(value) && middle.length)
        return { tokens: [{ t: 'color', colour: value, v: inlineText(middle) }] };
      return { tokens: plainOf(middle) };
    }
    case 'clear':
      return { tokens: plainOf(middle), dropPrefix: range.whole };
    case 'case': {
      const run = caseRunner(action.mode);
      return {
        tokens: middle.map((t) => (t.t === 'link' ? { ...t, text: run(t.text) } : { ...t, v: run(t.v) })),
      };
    }
    default:
      return null;
  }
}

export function formatLine(md, range, action) {
  const source = str(md);
  const parts = pieces(source, range);
  const { line, range: r } = parts;
  const unchanged = { text: source, start: r.start, end: r.end };
  if (action?.op === 'size') {
    const body = serializeInline(parseInline(line.text));
    return { text: body === '' ? '' : str(action.prefix) + body, start: r.start, end: r.end };
  }
  const next = replaceMiddle(parts, action);
  if (!next) return unchanged;
  // A style over words that hold its marker would read back as something else: the other
  // marker is tried, and when none reads back the line stays as it was.
  const marks = next.marks ?? [null];
  let body = null;
  for (const mark of marks) {
    const middle = mark ? next.tokens.map((t) => ({ ...t, mark })) : next.tokens;
    body = writes([...parts.head, ...middle, ...parts.tail]);
    if (body !== null) break;
  }
  if (body === null) return unchanged;
  const prefix = next.dropPrefix ? '' : line.prefix;
  const text = body === '' ? '' : prefix + body;
  return { text, start: r.start, end: r.start + inlineText(next.tokens).length };
}
