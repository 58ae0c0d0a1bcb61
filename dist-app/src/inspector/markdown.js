// Card text markup: the one-line title and the multi-line body, read into tokens and blocks,
// written back to the same characters, and turned into page elements and back. Tokens never
// nest; each carries the literal characters between its markers, so parse then serialise
// gives the text back (only a colour's hexadecimal digits come back lower case).

export const INLINE_STYLES = Object.freeze([
  Object.freeze({ t: 'strong', tag: 'strong', tags: Object.freeze(['STRONG', 'B']), mark: '**' }),
  Object.freeze({ t: 'em', tag: 'em', tags: Object.freeze(['EM', 'I']), mark: '*' }),
  Object.freeze({ t: 'strike', tag: 's', tags: Object.freeze(['S', 'DEL', 'STRIKE']), mark: '~~' }),
  Object.freeze({ t: 'mark', tag: 'mark', tags: Object.freeze(['MARK']), mark: '==' }),
]);

const STYLE_OF = new Map(INLINE_STYLES.map((s) => [s.t, s]));
const STYLE_BY_TAG = new Map(INLINE_STYLES.flatMap((s) => s.tags.map((tag) => [tag, s])));
const COLOUR_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;
const TICK = '`';

// Links keep their written address in the text, but only these become live in the page:
// anything else (javascript:, data:, file:, relative) could take the board's one view away.
const LIVE_HREF = /^(?:https?:\/\/|mailto:)/i;

export function isLiveHref(href) {
  return typeof href === 'string' && LIVE_HREF.test(href);
}

const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

// ---------------------------------------------------------------- inline grammar

// For every position, the next place at or after it where a pattern starts (n when none).
// Built once per text from the right, so each form is tested at a position in constant time
// and the whole scan stays linear however hostile the text.
function nextTable(n, at) {
  const next = new Int32Array(n + 2);
  next[n] = n;
  next[n + 1] = n;
  for (let i = n - 1; i >= 0; i--) next[i] = at(i) ? i : next[i + 1];
  return next;
}

function scanner(s) {
  const n = s.length;
  const tables = new Map();
  const pair = (two) => {
    if (!tables.has(two))
      tables.set(
        two,
        nextTable(n, (i) => s[i] === two[0] && s[i + 1] === two[1]),
      );
    return tables.get(two);
  };
  const single = (ch) => {
    if (!tables.has(ch))
      tables.set(
        ch,
        nextTable(n, (i) => s[i] === ch),
      );
    return tables.get(ch);
  };
  const stopLink = () => {
    if (!tables.has('link'))
      tables.set(
        'link',
        nextTable(n, (i) => s[i] === ')' || /\s/.test(s[i])),
      );
    return tables.get('link');
  };
  const find = (table, from) => (from > n ? n : table[from]);
  return { n, pair, single, stopLink, find };
}

const HEX = /[0-9a-fA-F]/;

// The token starting at i, or null; `end` is where the scan goes on.
function formAt(s, i, sc) {
  const c = s[i];
  const d = s[i + 1];
  if ((c === '*' && d === '*') || (c === '_' && d === '_')) {
    const two = c + d;
    const j = sc.find(sc.pair(two), i + 3);
    if (j < sc.n) return { token: { t: 'strong', mark: two, v: s.slice(i + 2, j) }, end: j + 2 };
  }
  if (c === '~' && d === '~') {
    const j = sc.find(sc.pair('~~'), i + 3);
    if (j < sc.n) return { token: { t: 'strike', mark: '~~', v: s.slice(i + 2, j) }, end: j + 2 };
  }
  if (c === '=' && d === '=') {
    const j = sc.find(sc.pair('=='), i + 3);
    if (j < sc.n) return { token: { t: 'mark', mark: '==', v: s.slice(i + 2, j) }, end: j + 2 };
  }
  if (c === '*' || c === '_') {
    const j = sc.find(sc.single(c), i + 2);
    if (j < sc.n) return { token: { t: 'em', mark: c, v: s.slice(i + 1, j) }, end: j + 1 };
  }
  if (c === TICK) {
    const j = sc.find(sc.single(TICK), i + 1);
    if (j < sc.n && j >= i + 2) return { token: { t: 'code', mark: TICK, v: s.slice(i + 1, j) }, end: j + 1 };
  }
  if (c === '[') {
    const j = sc.find(sc.single(']'), i + 1);
    if (j < sc.n && s[j + 1] === '(') {
      const k = sc.find(sc.stopLink(), j + 2);
      if (k < sc.n && s[k] === ')')
        return { token: { t: 'link', text: s.slice(i + 1, j), href: s.slice(j + 2, k) }, end: k + 1 };
    }
  }
  if (c === '{' && d === '#') {
    let h = i + 2;
    while (h < i + 9 && h < sc.n && HEX.test(s[h])) h += 1;
    const digits = h - i - 2;
    if ((digits === 3 || digits === 6) && s[h] === '|') {
      const j = sc.find(sc.single('}'), h + 2);
      if (j < sc.n)
        return { token: { t: 'color', colour: s.slice(i + 1, h).toLowerCase(), v: s.slice(h + 1, j) }, end: j + 1 };
    }
  }
  return null;
}

const MARKER_START = new Set(['*', '_', '~', '=', TICK, '[', '{']);

export function parseInline(text) {
  const s = str(text);
  const out = [];
  const sc = scanner(s);
  let plainFrom = 0;
  const pushText = (v) => {
    if (!v) return;
    const last = out[out.length - 1];
    if (last && last.t === 'text') last.v += v;
    else out.push({ t: 'text', v });
  };
  let i = 0;
  while (i < sc.n) {
    const hit = MARKER_START.has(s[i]) ? formAt(s, i, sc) : null;
    if (!hit) {
      i += 1;
      continue;
    }
    pushText(s.slice(plainFrom, i));
    out.push(hit.token);
    i = hit.end;
    plainFrom = i;
  }
  pushText(s.slice(plainFrom));
  return out;
}

export function tokenText(token) {
  if (!token || typeof token !== 'object') return '';
  return token.t === 'link' ? str(token.text) : str(token.v);
}

export function inlineText(tokens) {
  let out = '';
  for (const t of Array.isArray(tokens) ? tokens : []) out += tokenText(t);
  return out;
}

function serializeToken(t) {
  if (!t || typeof t !== 'object') return '';
  const style = STYLE_OF.get(t.t);
  if (style) {
    const mark = typeof t.mark === 'string' && t.mark ? t.mark : style.mark;
    return mark + str(t.v) + mark;
  }
  switch (t.t) {
    case 'code':
      return TICK + str(t.v) + TICK;
    case 'color':
      return `{${str(t.colour)}|${str(t.v)}}`;
    case 'link':
      return `[${str(t.text)}](${str(t.href)})`;
    default:
      return str(t.v);
  }
}

export function serializeInline(tokens) {
  let out = '';
  for (const t of Array.isArray(tokens) ? tokens : []) out += serializeToken(t);
  return out;
}

// ---------------------------------------------------------------- block grammar

const FENCE_RE = /^\s*(```|~~~)/;
const HEADING_RE = /^(#{1,6})\s/;
const BULLET_RE = /^\s*[-*+]\s/;
const ORDERED_RE = /^\s*\d+[.)]\s/;
const QUOTE_RE = /^\s*>\s?/;

export function parseMarkdown(md) {
  const lines = str(md).split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE_RE.exec(line);
    if (fence) {
      const marker = fence[1];
      const body = [];
      let close = null;
      let j = i + 1;
      for (; j < lines.length; j++) {
        if (lines[j].trim() === marker) {
          close = lines[j];
          break;
        }
        body.push(lines[j]);
      }
      blocks.push({ kind: 'code', open: line, body, close });
      i = j;
      continue;
    }
    if (line.trim() === '') {
      blocks.push({ kind: 'blank', raw: line });
      continue;
    }
    let m = HEADING_RE.exec(line);
    if (m) {
      blocks.push({ kind: 'heading', level: m[1].length, prefix: m[0], inline: parseInline(line.slice(m[0].length)) });
      continue;
    }
    let kind = null;
    if ((m = BULLET_RE.exec(line))) kind = 'bullet';
    else if ((m = ORDERED_RE.exec(line))) kind = 'ordered';
    else if ((m = QUOTE_RE.exec(line))) kind = 'quote';
    if (kind) {
      blocks.push({ kind, prefix: m[0], inline: parseInline(line.slice(m[0].length)) });
      continue;
    }
    blocks.push({ kind: 'para', inline: parseInline(line) });
  }
  return blocks;
}

export function serializeMarkdown(blocks) {
  const lines = [];
  for (const b of Array.isArray(blocks) ? blocks : []) {
    if (!b || typeof b !== 'object') continue;
    if (b.kind === 'blank') lines.push(str(b.raw));
    else if (b.kind === 'code') {
      lines.push(str(b.open));
      for (const l of Array.isArray(b.body) ? b.body : []) lines.push(str(l));
      if (b.close != null) lines.push(str(b.close));
    } else if (b.kind === 'para') lines.push(serializeInline(b.inline));
    else lines.push(str(b.prefix) + serializeInline(b.inline));
  }
  return lines.join('\n');
}

// ---------------------------------------------------------------- markup to elements

const pageDoc = (doc) => doc ?? globalThis.document;

// A click on a link in the board's text never takes the page anywhere.
function holdClick(event) {
  event.preventDefault();
}

function tokenElement(t, doc) {
  const style = STYLE_OF.get(t.t);
  if (style) {
    const el = doc.createElement(style.tag);
    el.setAttribute('data-md-mark', typeof t.mark === 'string' && t.mark ? t.mark : style.mark);
    el.textContent = str(t.v);
    return el;
  }
  if (t.t === 'code') {
    const el = doc.createElement('code');
    el.textContent = str(t.v);
    return el;
  }
  if (t.t === 'color' && COLOUR_RE.test(str(t.colour))) {
    const el = doc.createElement('span');
    el.setAttribute('data-md-color', t.colour);
    el.style.color = t.colour;
    el.textContent = str(t.v);
    return el;
  }
  if (t.t === 'link') {
    const el = doc.createElement('a');
    const href = str(t.href);
    el.setAttribute('data-md-href', href);
    if (isLiveHref(href)) el.setAttribute('href', href);
    el.setAttribute('rel', 'noreferrer noopener');
    el.addEventListener('click', holdClick);
    el.textContent = str(t.text);
    return el;
  }
  return doc.createTextNode(tokenText(t));
}

export function inlineToDom(tokens, doc) {
  const d = pageDoc(doc);
  const frag = d.createDocumentFragment();
  for (const t of Array.isArray(tokens) ? tokens : []) {
    if (t && typeof t === 'object') frag.appendChild(tokenElement(t, d));
  }
  return frag;
}

function listOf(kind, d) {
  const tag = kind === 'bullet' ? 'ul' : 'ol';
  const el = d.createElement(tag);
  el.setAttribute('data-md', tag);
  return el;
}

export function blocksToDom(blocks, doc) {
  const d = pageDoc(doc);
  const frag = d.createDocumentFragment();
  let list = null;
  let listKind = '';
  for (const b of Array.isArray(blocks) ? blocks : []) {
    if (!b || typeof b !== 'object') continue;
    if (b.kind === 'bullet' || b.kind === 'ordered') {
      if (!list || listKind !== b.kind) {
        list = listOf(b.kind, d);
        listKind = b.kind;
        frag.appendChild(list);
      }
      const li = d.createElement('li');
      li.setAttribute('data-md-prefix', str(b.prefix));
      li.appendChild(inlineToDom(b.inline, d));
      list.appendChild(li);
      continue;
    }
    list = null;
    listKind = '';
    let el;
    if (b.kind === 'blank') {
      el = d.createElement('p');
      el.setAttribute('data-md', 'blank');
      if (str(b.raw) !== '') el.setAttribute('data-md-raw', b.raw);
      el.appendChild(d.createElement('br'));
    } else if (b.kind === 'code') {
      el = d.createElement('pre');
      const body = Array.isArray(b.body) ? b.body.map(str) : [];
      el.setAttribute('data-md', 'code');
      el.setAttribute('data-md-open', str(b.open));
      el.setAttribute('data-md-close', b.close == null ? '' : str(b.close));
      el.setAttribute('data-md-closed', b.close == null ? '0' : '1');
      el.setAttribute('data-md-lines', String(body.length));
      const code = d.createElement('code');
      code.textContent = body.join('\n');
      el.appendChild(code);
    } else if (b.kind === 'heading') {
      const level = Math.min(6, Math.max(1, Number(b.level) | 0 || 1));
      el = d.createElement(`h${level}`);
      el.setAttribute('data-md-prefix', str(b.prefix));
      el.appendChild(inlineToDom(b.inline, d));
    } else if (b.kind === 'quote') {
      el = d.createElement('blockquote');
      el.setAttribute('data-md-prefix', str(b.prefix));
      el.appendChild(inlineToDom(b.inline, d));
    } else {
      el = d.createElement('p');
      el.setAttribute('data-md', 'p');
      el.appendChild(inlineToDom(b.inline, d));
    }
    frag.appendChild(el);
  }
  return frag;
}

export function markdownToDom(md, doc) {
  return blocksToDom(parseMarkdown(md), doc);
}

export function renderMarkdown(el, md, doc) {
  if (!el) return;
  el.replaceChildren(markdownToDom(md, doc ?? el.ownerDocument));
}

// ---------------------------------------------------------------- elements to markup

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;
const INLINE_TAGS = new Set([
  'STRONG',
  'B',
  'EM',
  'I',
  'S',
  'DEL',
  'STRIKE',
  'MARK',
  'CODE',
  'A',
  'SPAN',
  'U',
  'FONT',
  'SMALL',
]);

const normalise = (text) =>
  str(text)
    .replace(/\u00a0/g, ' ')
    .replace(/\r\n|\r|\n/g, ' ');

function readInline(node, out) {
  for (const child of node.childNodes ?? []) {
    if (child.nodeType === TEXT_NODE) {
      const v = normalise(child.nodeValue);
      if (v) pushPlain(out, v);
      continue;
    }
    if (child.nodeType !== ELEMENT_NODE) continue;
    const tag = child.tagName;
    if (tag === 'BR') continue;
    const style = STYLE_BY_TAG.get(tag);
    if (style) {
      out.push({ t: style.t, mark: child.getAttribute('data-md-mark') || style.mark, v: normalise(child.textContent) });
      continue;
    }
    const colour = tag === 'SPAN' ? child.getAttribute('data-md-color') : null;
    if (colour && COLOUR_RE.test(colour)) {
      out.push({ t: 'color', colour, v: normalise(child.textContent) });
      continue;
    }
    if (tag === 'CODE') {
      out.push({ t: 'code', mark: TICK, v: normalise(child.textContent) });
      continue;
    }
    if (tag === 'A') {
      const written = child.getAttribute('data-md-href');
      out.push({ t: 'link', text: normalise(child.textContent), href: written ?? child.getAttribute('href') ?? '' });
      continue;
    }
    readInline(child, out);
  }
  return out;
}

function pushPlain(out, v) {
  const last = out[out.length - 1];
  if (last && last.t === 'text') last.v += v;
  else out.push({ t: 'text', v });
}

export function inlineFromDom(el) {
  return el ? readInline(el, []) : [];
}

function attr(el, name) {
  const v = el.getAttribute(name);
  return v == null ? null : v;
}

export function domToBlocks(root) {
  const blocks = [];
  let loose = null;
  const closeLoose = () => {
    if (loose && loose.length) blocks.push({ kind: 'para', inline: loose });
    loose = null;
  };
  for (const child of root?.childNodes ?? []) {
    if (child.nodeType === TEXT_NODE) {
      const v = normalise(child.nodeValue);
      if (!v) continue;
      loose ??= [];
      pushPlain(loose, v);
      continue;
    }
    if (child.nodeType !== ELEMENT_NODE) continue;
    const tag = child.tagName;
    if (INLINE_TAGS.has(tag)) {
      loose ??= [];
      const holder = { childNodes: [child] };
      for (const t of readInline(holder, [])) {
        if (t.t === 'text') pushPlain(loose, t.v);
        else loose.push(t);
      }
      continue;
    }
    closeLoose();
    if (tag === 'UL' || tag === 'OL') {
      let n = 0;
      for (const item of child.children ?? []) {
        n += 1;
        const prefix = attr(item, 'data-md-prefix') ?? (tag === 'UL' ? '- ' : `${n}. `);
        blocks.push({ kind: tag === 'UL' ? 'bullet' : 'ordered', prefix, inline: inlineFromDom(item) });
      }
    } else if (/^H[1-6]$/.test(tag)) {
      const level = Number(tag[1]);
      blocks.push({
        kind: 'heading',
        level,
        prefix: attr(child, 'data-md-prefix') ?? `${'#'.repeat(level)} `,
        inline: inlineFromDom(child),
      });
    } else if (tag === 'BLOCKQUOTE') {
      blocks.push({ kind: 'quote', prefix: attr(child, 'data-md-prefix') ?? '> ', inline: inlineFromDom(child) });
    } else if (tag === 'PRE') {
      const lines = attr(child, 'data-md-lines');
      const body =
        lines === '0'
          ? []
          : str(child.textContent)
              .replace(/\u00a0/g, ' ')
              .split('\n');
      const closed = attr(child, 'data-md-closed');
      const close = closed === '0' ? null : attr(child, 'data-md-close') || '```';
      blocks.push({ kind: 'code', open: attr(child, 'data-md-open') || '```', body, close });
    } else if (tag === 'BR') {
      blocks.push({ kind: 'blank', raw: '' });
    } else if (normalise(child.textContent).trim() === '') {
      blocks.push({ kind: 'blank', raw: attr(child, 'data-md-raw') ?? '' });
    } else {
      blocks.push({ kind: 'para', inline: inlineFromDom(child) });
    }
  }
  closeLoose();
  return blocks;
}

export function domToMarkdown(el) {
  return serializeMarkdown(domToBlocks(el));
}

// ---------------------------------------------------------------- single lines

const LINE_HEADING_RE = /^(#{1,6})\s/;

export function splitLine(md) {
  const line = str(md).replace(/\r\n|\r|\n/g, ' ');
  const m = LINE_HEADING_RE.exec(line);
  if (!m) return { prefix: '', level: 0, text: line };
  return { prefix: m[0], level: m[1].length, text: line.slice(m[0].length) };
}

export function renderLine(el, md, doc) {
  if (!el) return;
  const { prefix, level, text } = splitLine(md);
  if (prefix) {
    el.setAttribute('data-md-prefix', prefix);
    el.setAttribute('data-md-h', String(level));
  } else {
    el.removeAttribute('data-md-prefix');
    el.removeAttribute('data-md-h');
  }
  el.replaceChildren(inlineToDom(parseInline(text), doc ?? el.ownerDocument));
}

export function domToLine(el) {
  if (!el) return '';
  const content = serializeInline(inlineFromDom(el));
  if (content === '') return '';
  return (el.getAttribute('data-md-prefix') ?? '') + content;
}

export function lineToPlain(md) {
  return inlineText(parseInline(splitLine(md).text));
}

export function markdownToPlain(md) {
  const out = [];
  for (const b of parseMarkdown(md)) {
    if (b.kind === 'blank') out.push('');
    else if (b.kind === 'code') out.push(...b.body);
    else out.push(inlineText(b.inline));
  }
  return out.join('\n');
}
