// The query language of search: free words and `key:value` filters, how a record is scored
// against them, and the ranked search of an index.

import { FIELDS, createIndex, normalizeText } from './records.js';

/** The filter keys, in the order the panel names them. */
export const QUERY_KEYS = Object.freeze(['status', 'type', 'source', 'has', 'is', 'in', 'depth', 'due']);
const KEYS = new Set(QUERY_KEYS);
const FILTER_TOKEN = /^([A-Za-z]+):([\s\S]*)$/;
const CHIP_KEYS = Object.freeze(FIELDS.filter((f) => f.chip).map((f) => f.key));
const META = FIELDS.find((f) => f.key === 'meta');

// ---------------------------------------------------------------- parsing

// Double-quoted runs (to the next double quote, or the end) and runs of non-space characters.
function tokens(query) {
  const text = typeof query === 'string' ? query : '';
  const out = [];
  let i = 0;
  while (i < text.length) {
    if (/\s/.test(text[i])) {
      i += 1;
    } else if (text[i] === '"') {
      const close = text.indexOf('"', i + 1);
      const end = close < 0 ? text.length : close;
      out.push({ quoted: true, text: text.slice(i + 1, end) });
      i = end + 1;
    } else {
      let j = i;
      while (j < text.length && !/\s/.test(text[j])) j += 1;
      out.push({ quoted: false, text: text.slice(i, j) });
      i = j;
    }
  }
  return out;
}

/** {terms, filters: [{key, values}]} of a query. */
export function parseQuery(query) {
  const terms = [];
  const filters = [];
  for (const token of tokens(query)) {
    const m = token.quoted ? null : FILTER_TOKEN.exec(token.text);
    const key = m ? m[1].toLowerCase() : '';
    if (m && KEYS.has(key) && m[2].trim() !== '') {
      filters.push({ key, values: m[2].split(',').map(normalizeText).filter(Boolean) });
      continue;
    }
    const term = normalizeText(token.text);
    if (term) terms.push(term);
  }
  return { terms, filters };
}

// ---------------------------------------------------------------- filters

const pad = (n) => String(n).padStart(2, '0');

/** Today as "YYYY-MM-DD" by the local calendar, the date a card's due chip counts from. */
export function localToday(now = new Date()) {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** "none", "overdue", "today" or "later", comparing dates as text. */
export function dueBucket(due, today) {
  if (!due) return 'none';
  if (due < today) return 'overdue';
  return due === today ? 'today' : 'later';
}

const lower = (s) => s.toLowerCase();

const HAS = Object.freeze({
  body: (r) => r.hasBody,
  kids: (r) => r.kidCount > 0,
  children: (r) => r.kidCount > 0,
  tags: (r) => r.tags.length > 0,
  due: (r) => r.due !== '',
  status: (r) => r.status !== '',
  media: (r) => r.hasMedia,
});

const IS = Object.freeze({
  root: (r) => r.depth === 0,
  leaf: (r) => r.kidCount === 0,
  parent: (r) => r.kidCount > 0,
  done: (r) => lower(r.status) === 'done',
  todo: (r) => lower(r.status) === 'todo',
  doing: (r) => lower(r.status) === 'doing',
  blocked: (r) => lower(r.status) === 'blocked',
  overdue: (r, ctx) => dueBucket(r.due, ctx.today) === 'overdue',
});

const DUE_BUCKETS = new Set(['none', 'today', 'overdue', 'later']);
const DEPTH = /^([<>]?)(\d+)$/;

const FILTERS = Object.freeze({
  status: (r, v) => (v === 'none' ? r.status === '' : lower(r.status) === v),
  type: (r, v) => lower(r.type) === v,
  source: (r, v) => (v === 'none' ? r.source === '' : lower(r.source) === v),
  has: (r, v) => Object.hasOwn(HAS, v) && HAS[v](r),
  is: (r, v, ctx) => Object.hasOwn(IS, v) && IS[v](r, ctx),
  in: (r, v, ctx) => pathHolds(r, v, ctx),
  depth: (r, v) => {
    const m = DEPTH.exec(v);
    if (!m) return false;
    const n = Number(m[2]);
    return m[1] === '>' ? r.depth > n : m[1] === '<' ? r.depth < n : r.depth === n;
  },
  due: (r, v, ctx) => {
    if (DUE_BUCKETS.has(v)) return dueBucket(r.due, ctx.today) === v;
    if (v[0] === '>') return r.due !== '' && r.due > v.slice(1);
    if (v[0] === '<') return r.due !== '' && r.due < v.slice(1);
    return r.due.startsWith(v);
  },
});

function contextOf(opts) {
  return {
    today: typeof opts?.today === 'string' && opts.today ? opts.today : localToday(),
    paths: opts?.paths ?? null,
  };
}

/** Whether a record passes a filter: any of its values passing. */
export function matchesFilter(record, filter, opts = {}) {
  return passes(record, filter, contextOf(opts));
}

function passes(record, filter, ctx) {
  const test = FILTERS[filter?.key];
  if (!test) return false;
  for (const v of filter.values ?? []) if (test(record, v, ctx)) return true;
  return false;
}

// ---------------------------------------------------------------- "in:" over shared paths

// Whether the ancestors' texts of a record hold `value`. Within one search each card's answer
// is made from its parent's (the parent's answer and the last few characters of its path),
// so a deep chain costs one step per card, not one per card and ancestor.
function pathHolds(record, value, ctx) {
  if (!ctx.paths || typeof record.link !== 'function') return record.haystackPath.includes(value);
  let known = ctx.paths.get(value);
  if (!known) ctx.paths.set(value, (known = new Map()));
  return stateOf(record.link(), value, known).hit;
}

const chained = (link) => link.parent !== null && link.depth === link.parent.depth + 1;

function stateOf(link, value, known) {
  const stack = [];
  let cur = link;
  while (!known.has(cur) && cur.depth > 0 && chained(cur)) {
    stack.push(cur);
    cur = cur.parent;
  }
  if (!known.has(cur)) known.set(cur, directState(cur, value));
  let state = known.get(cur);
  for (let i = stack.length - 1; i >= 0; i -= 1) {
    const parent = stack[i].parent;
    const joined = state.any && parent.norm ? `${state.tail} ${parent.norm}` : state.tail + parent.norm;
    state = {
      hit: state.hit || joined.includes(value),
      tail: joined.slice(-value.length),
      any: state.any || parent.norm !== '',
    };
    known.set(stack[i], state);
  }
  return state;
}

// A card at the top of a chain (a root, or a card whose window of ancestors is cut by the walk
// guard or a loop): its path read in full.
function directState(link, value) {
  const hay = link.depth === 0 ? '' : pathOfLink(link);
  return { hit: hay.includes(value), tail: hay.slice(-value.length), any: hay !== '' };
}

function pathOfLink(link) {
  const norms = [];
  let cur = link.parent;
  while (cur && norms.length < link.depth) {
    if (cur.norm) norms.push(cur.norm);
    cur = cur.parent;
  }
  return norms.reverse().join(' ');
}

// ---------------------------------------------------------------- scoring

/** Tier (0 equal, 1 starts with, 2 at a word start, 3 inside) plus the weight; null without a match. */
export function textMatchScore(hay, needle, weight = 0) {
  if (!needle || !hay) return null;
  const at = hay.indexOf(needle);
  if (at < 0) return null;
  let tier = 3;
  if (at === 0) tier = hay.length === needle.length ? 0 : 1;
  else if (!/[a-z0-9]/.test(hay[at - 1])) tier = 2;
  return tier + weight;
}

function activeFields(fields) {
  const on = fields === undefined || fields === null ? CHIP_KEYS : [...fields];
  const list = FIELDS.filter((f) => f.chip && on.includes(f.key));
  list.push(META);
  return list.map((f) => [f.key, f.weight]);
}

function scoreWith(record, parsed, active, ctx) {
  for (const filter of parsed.filters) if (!passes(record, filter, ctx)) return null;
  if (parsed.terms.length === 0) return parsed.filters.length > 0 ? 4 : null;
  let total = 0;
  for (const term of parsed.terms) {
    let best = null;
    for (const [key, weight] of active) {
      const s = textMatchScore(record.hay[key], term, weight);
      if (s !== null && (best === null || s < best)) best = s;
    }
    if (best === null) return null;
    total += best;
  }
  return total;
}

/** A record's score for a parsed query (lower is better), or null when it does not match. */
export function scoreRecord(record, parsed, opts = {}) {
  return scoreWith(record, parsed, activeFields(opts.fields), contextOf(opts));
}

/** One result: `path` is read from the card's record when asked. */
export class SearchHit {
  #record;

  constructor(record, score) {
    this.#record = record;
    this.id = record.id;
    this.text = record.text;
    this.score = score;
  }

  get path() {
    return this.#record.path;
  }
}

const ids = new Intl.Collator('en', { numeric: true });

/** Every matching card of the index, best first; an empty query finds nothing. */
export function searchIndex(index, query, opts = {}) {
  const parsed = typeof query === 'string' ? parseQuery(query) : query;
  if (!parsed || (parsed.terms.length === 0 && parsed.filters.length === 0)) return [];
  const active = activeFields(opts.fields);
  const ctx = { ...contextOf(opts), paths: new Map() };
  const hits = [];
  for (const record of index.values()) {
    const score = scoreWith(record, parsed, active, ctx);
    if (score !== null) hits.push({ hit: new SearchHit(record, score), len: record.hay.text.length });
  }
  hits.sort((a, b) => a.hit.score - b.hit.score || a.len - b.len || ids.compare(a.hit.id, b.hit.id));
  return hits.map((h) => h.hit);
}

/** `searchIndex` over a fresh index of the board. */
export function searchNodes(doc, query, opts = {}) {
  return searchIndex(createIndex(doc), query, opts);
}
