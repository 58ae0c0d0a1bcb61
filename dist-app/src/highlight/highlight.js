// The highlight layer: cards, tree lines and inspector fields lit for a while in a palette
// colour, so that the user, the frame or an agent can point at them. A lit card breathes a
// few times and then keeps a faint glow; an agent's highlight carries a name tag; the rest of
// the board can be dimmed. Nothing of a highlight is stored in the board except a colour an
// agent claims, and that is written outside the undo history: the user never made it.
//
// The renderer creates the layer and calls `sync` on every frame it draws, so painting costs
// only what is lit: an element already painted for the same light is left alone.

import {
  paletteEntry,
  highlightHex,
  mostDistinctId,
  PALETTE,
  DEFAULT_USER_COLOUR,
  DEFAULT_AI_COLOUR,
} from './highlight-palette.js';
import { cleanHighlightClaims, cleanClaimName } from '../model/cleaners.js';
import { finite, own } from '../common/plain.js';

export const HIGHLIGHT_DEFAULTS = Object.freeze({ durationMs: 1200, flashes: 3, afterglow: true, dim: false });
export const DURATION_MIN_MS = 450;
export const DURATION_MAX_MS = 60000;
export const FLASH_MAX = 12;
export const DIM_EXPIRY_MS = 120000;
export const DRAG_SLOP = 4;
export const SHOW_STEP_CAP = 40;
export const STEP_WAIT_MAX_MS = 30000;
export const SWEEP_FLOOR_MS = 16;
export const SWEEP_SLACK_MS = 40;
export const TAG_SUFFIX = ' Highlighted this';

export const HIGHLIGHT_SETTING_KEYS = Object.freeze({
  userColour: 'highlightColor',
  userMs: 'highlightMs',
  aiColour: 'aiHighlightColor',
  aiMs: 'aiHighlightMs',
  claims: 'highlightClaims',
});

// Per source: which settings hold its colour and its duration, and its default colour.
const SOURCES = Object.freeze({
  user: Object.freeze({ colourKey: 'highlightColor', msKey: 'highlightMs', colour: DEFAULT_USER_COLOUR }),
  ai: Object.freeze({ colourKey: 'aiHighlightColor', msKey: 'aiHighlightMs', colour: DEFAULT_AI_COLOUR }),
});

const LIT_PROPS = Object.freeze(['--lit-color', '--lit-beat', '--lit-flashes', '--lit-delay']);
const FLASH_PROPS = Object.freeze(['--lit-beat', '--lit-flashes', '--lit-delay']);
const SVG_NS = 'http://www.w3.org/2000/svg';

const isPaletteId = (id) => paletteEntry(id) !== null;
const attrText = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** A card and its existing children, with one tree line per child; empty for a missing card. */
export function familyOf(doc, id) {
  const nodes = doc?.nodes;
  const node = own(nodes, id);
  if (!node) return { ids: [], edges: [] };
  const ids = [id];
  const edges = [];
  for (const kid of Array.isArray(node.kids) ? node.kids : []) {
    if (!own(nodes, kid) || ids.includes(kid)) continue;
    ids.push(kid);
    edges.push({ parentId: id, childId: kid });
  }
  return { ids, edges };
}

/** The fallback for a value that is not a number, else the value rounded into 450..60000 ms. */
export function cleanDuration(value, fallback) {
  if (!finite(value)) return fallback;
  return Math.min(DURATION_MAX_MS, Math.max(DURATION_MIN_MS, Math.round(value)));
}

/** The fallback unless the rounded value is a number of at least 1; at most 12. */
export function cleanFlashes(value, fallback) {
  const n = finite(value) ? Math.round(value) : NaN;
  if (!Number.isFinite(n) || n < 1) return fallback;
  return Math.min(FLASH_MAX, n);
}

/**
 * The colour an agent lights with, so that each agent keeps one colour no other agent takes:
 * {claims (the ledger, with a newly minted claim), colourId, minted, identity (the cleaned name)}.
 */
export function claimColour(claims, holder, wanted, { reserved = null, preferred = null } = {}) {
  const ledger = cleanHighlightClaims(claims);
  const name = cleanClaimName(holder ?? '');
  const keep = (id) => (isPaletteId(id) ? id : null);
  const res = keep(reserved);
  const pref = keep(preferred);
  const want = keep(wanted);
  const free = (id) =>
    Boolean(id) && id !== res && (!Object.hasOwn(ledger, id) || (name !== '' && ledger[id].by === name));
  const fallback =
    [pref, DEFAULT_AI_COLOUR].find((id) => id && id !== res) ??
    PALETTE.find((e) => e.id !== res)?.id ??
    DEFAULT_AI_COLOUR;
  const answer = (colourId, minted = false, next = ledger) => ({ claims: next, colourId, minted, identity: name });
  if (name === '') return answer(free(want) ? want : fallback);
  const held = Object.keys(ledger).find((id) => ledger[id].by === name);
  if (held) return answer(free(want) ? want : held);
  let pick = free(want) ? want : free(pref) ? pref : null;
  if (!pick) pick = mostDistinctId([...Object.keys(ledger), ...(res ? [res] : [])]);
  if (!pick) return answer(fallback);
  return answer(pick, true, cleanHighlightClaims({ ...ledger, [pick]: { by: name } }));
}

// The claims ledger lives outside the undo history (as a theme pick does): written into the
// board's settings directly and saved at once. A write that fails is dropped.
const saveBoardOutside = (doc) => import('../storage/projects.js').then((m) => m.saveProjectSettled(doc));

/** Writes the claims ledger outside the undo history and saves the board; answers whether written. */
export function writeClaimsOutside(store, ledger, save = saveBoardOutside) {
  try {
    const s = store?.doc?.settings;
    if (!s || typeof s !== 'object') return false;
    s.highlightClaims = cleanHighlightClaims(ledger);
    Promise.resolve(save(store.doc)).catch(() => {});
    return true;
  } catch {
    return false;
  }
}

/** Hands an agent's colour back: the ledger without `id`, written outside the undo history. */
export function releaseClaim(store, id, save = saveBoardOutside) {
  const ledger = cleanHighlightClaims(store?.doc?.settings?.highlightClaims);
  if (!Object.hasOwn(ledger, id)) return false;
  delete ledger[id];
  return writeClaimsOutside(store, ledger, save);
}

/**
 * The layer over the renderer's `world` element. Look-ups: `nodeElement(id)`, `cablePath(childId)`,
 * `boxOf(id)` ({x, y, w, h} in world units), `fieldElement(name)`; any may answer null. The
 * glow and tag layers go into the world before `before` (under the cards), else at its end.
 * `litChanged()` hears that the set of lit cards changed (the renderer mounts lit cards that it
 * would otherwise paint on its dot tiles).
 * Test seams: `now`, `setTimer`, `clearTimer`, `saveOutside(doc)`.
 */
export function createHighlight({
  store,
  world,
  before = null,
  nodeElement = () => null,
  cablePath = () => null,
  boxOf = () => null,
  fieldElement = null,
  litChanged = () => {},
  now = () => performance.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (h) => clearTimeout(h),
  saveOutside = saveBoardOutside,
} = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('createHighlight needs the store');
  if (!world || typeof world.append !== 'function') throw new Error('createHighlight needs the world element');
  const page = world.ownerDocument;
  const cards = new Map(); // id -> entry
  const lines = new Map(); // child id -> entry
  const fields = new Map(); // name -> entry
  let dimUntil = 0;
  let show = 0;
  let lights = 0; // every light has its own number, so a new one repaints even at the same instant
  let timer = null;
  let pendingClaims = null;
  let fieldOf = typeof fieldElement === 'function' ? fieldElement : null;
  const painted = new Map(); // element -> the key it was painted for
  let linesKey = '';
  let tagsKey = '';
  let litKey = '';

  const glow = page.createElementNS(SVG_NS, 'svg');
  glow.setAttribute('class', 'glow-layer');
  glow.setAttribute('aria-hidden', 'true');
  const tags = page.createElement('div');
  tags.className = 'hl-tags';
  tags.setAttribute('aria-hidden', 'true');
  if (before && before.parentElement === world) {
    world.insertBefore(glow, before);
    world.insertBefore(tags, before);
  } else world.append(glow, tags);

  const settings = () => {
    const s = store.doc?.settings;
    return s && typeof s === 'object' ? s : {};
  };
  const theme = () => (typeof settings().theme === 'string' ? settings().theme : 'signal');
  const running = (e, t) => t < e.startedAt + e.durationMs;

  // ------------------------------------------------------------ colour claims
  // A claim that cannot be written is still used for this highlight.
  function writeClaims() {
    const ledger = pendingClaims;
    pendingClaims = null;
    if (ledger) writeClaimsOutside(store, ledger, saveOutside);
  }

  function agentColour(request) {
    const s = settings();
    const reserved = isPaletteId(s.highlightColor) ? s.highlightColor : DEFAULT_USER_COLOUR;
    const preferred = isPaletteId(s.aiHighlightColor) ? s.aiHighlightColor : DEFAULT_AI_COLOUR;
    const got = claimColour(pendingClaims ?? s.highlightClaims, request.assistant, request.colour, {
      reserved,
      preferred,
    });
    if (got.minted) {
      const first = pendingClaims === null;
      pendingClaims = got.claims;
      if (first) queueMicrotask(writeClaims);
    }
    return got.colourId;
  }

  // ------------------------------------------------------------ the sweep
  // One timer, armed for the earliest moment something changes: an entry's flashing ends (it
  // goes out, or settles to its glow) or the dimming lifts.
  function nextMoment(t) {
    let next = Infinity;
    for (const map of [cards, lines, fields]) {
      for (const e of map.values()) if (running(e, t)) next = Math.min(next, e.startedAt + e.durationMs);
    }
    if (dimUntil > t) next = Math.min(next, dimUntil);
    return next;
  }

  function arm() {
    if (timer !== null) clearTimer(timer);
    timer = null;
    const t = now();
    const next = nextMoment(t);
    if (next === Infinity) return;
    timer = setTimer(
      () => {
        timer = null;
        sync();
        arm();
      },
      Math.max(SWEEP_FLOOR_MS, next - t + SWEEP_SLACK_MS),
    );
  }

  function expire(t) {
    for (const map of [cards, lines, fields]) {
      for (const [key, e] of map) if (!e.afterglow && !running(e, t)) map.delete(key);
    }
    if (dimUntil !== 0 && dimUntil <= t) dimUntil = 0;
  }

  // ------------------------------------------------------------ painting
  function unpaint(el) {
    el.removeAttribute('data-lit');
    el.removeAttribute('data-lit-flash');
    for (const p of LIT_PROPS) el.style.removeProperty(p);
  }

  function paintOne(el, e, t, seen) {
    seen.add(el);
    const flashing = running(e, t);
    const hex = highlightHex(e.colourId, theme());
    const key = `${e.source}|${hex}|${e.seq}|${flashing ? 1 : 0}`;
    if (painted.get(el) === key) return;
    painted.set(el, key);
    // A new light on an element that is still breathing starts its breathing again.
    if (flashing && el.hasAttribute?.('data-lit-flash')) {
      el.removeAttribute('data-lit-flash');
      void el.offsetWidth;
    }
    el.style.setProperty('--lit-color', hex);
    el.setAttribute('data-lit', e.source);
    if (flashing) {
      el.style.setProperty('--lit-beat', `${Math.round(e.durationMs / e.flashes)}ms`);
      el.style.setProperty('--lit-flashes', String(e.flashes));
      el.style.setProperty('--lit-delay', `${-Math.round(t - e.startedAt)}ms`);
      el.setAttribute('data-lit-flash', String(e.startedAt));
    } else {
      el.removeAttribute('data-lit-flash');
      for (const p of FLASH_PROPS) el.style.removeProperty(p);
    }
  }

  function paintLines(t) {
    const rows = [];
    let key = '';
    for (const [childId, e] of lines) {
      const d = cablePath(childId);
      if (typeof d !== 'string' || !d) continue;
      const hex = highlightHex(e.colourId, theme());
      const flashing = running(e, t);
      key += `${childId}|${d}|${hex}|${e.seq}|${flashing ? 1 : 0};`;
      rows.push({ d: attrText(d), hex, e, flashing });
    }
    if (key === linesKey) return;
    linesKey = key;
    glow.innerHTML = rows
      .map(({ d, hex, e, flashing }) => {
        const edge = `<path class="glow-edge" d="${d}" pathLength="100" style="--lit-color:${hex}"></path>`;
        if (!flashing) return edge;
        const style = `--lit-color:${hex};--lit-wave:${e.durationMs}ms;--lit-delay:${-Math.round(t - e.startedAt)}ms`;
        return `${edge}<path class="glow-wave" d="${d}" pathLength="100" style="${style}"></path>`;
      })
      .join('');
  }

  function paintTags() {
    const rows = [];
    let key = '';
    for (const [id, e] of cards) {
      if (!e.tag) continue;
      const box = boxOf(id);
      if (!box || !finite(box.x) || !finite(box.y) || !finite(box.h)) continue;
      const hex = highlightHex(e.colourId, theme());
      key += `${id}|${e.tag}|${hex}|${box.x}|${box.y + box.h};`;
      rows.push({ text: e.tag, hex, x: box.x, y: box.y + box.h });
    }
    if (key === tagsKey) return;
    tagsKey = key;
    tags.replaceChildren(
      ...rows.map((r) => {
        const span = page.createElement('span');
        span.className = 'hl-tag';
        span.textContent = r.text;
        span.style.setProperty('--lit-color', r.hex);
        span.style.left = `${r.x}px`;
        span.style.top = `${r.y}px`;
        return span;
      }),
    );
  }

  function sync() {
    const t = now();
    expire(t);
    const key = [...cards.keys()].join('\u0000');
    if (key !== litKey) {
      litKey = key;
      litChanged();
    }
    const seen = new Set();
    for (const [id, e] of cards) {
      const el = nodeElement(id);
      if (el) paintOne(el, e, t, seen);
    }
    if (fieldOf) {
      for (const [name, e] of fields) {
        const el = fieldOf(name);
        if (el) paintOne(el, e, t, seen);
      }
    }
    for (const el of [...painted.keys()]) {
      if (seen.has(el)) continue;
      painted.delete(el);
      unpaint(el);
    }
    paintLines(t);
    paintTags();
    const dim = dimUntil > t;
    if (world.classList.contains('is-dim') !== dim) world.classList.toggle('is-dim', dim);
  }

  // ------------------------------------------------------------ lighting
  function light(request = {}) {
    const s = request && typeof request === 'object' ? request : {};
    const source = s.source === 'ai' ? 'ai' : 'user';
    const doc = store.doc;
    const nodes = doc?.nodes;
    const ids = [];
    const edges = [];
    const addCard = (id) => {
      if (typeof id === 'string' && own(nodes, id) && !ids.includes(id)) ids.push(id);
    };
    if (s.family !== undefined) {
      const fam = familyOf(doc, s.family);
      fam.ids.forEach(addCard);
      edges.push(...fam.edges);
    }
    for (const id of Array.isArray(s.ids) ? s.ids : []) addCard(id);
    for (const row of Array.isArray(s.edges) ? s.edges : []) {
      if (row && own(nodes, row.parentId) && own(nodes, row.childId))
        edges.push({ parentId: row.parentId, childId: row.childId });
    }
    const names = [];
    for (const raw of [s.field, ...(Array.isArray(s.fields) ? s.fields : [])]) {
      const name = typeof raw === 'string' ? raw.trim() : '';
      if (name && !names.includes(name) && fieldOf && fieldOf(name)) names.push(name);
    }
    const dimSet = typeof s.dim === 'boolean';
    if (!ids.length && !edges.length && !names.length && !dimSet) return { ok: false, lit: 0 };

    const set = settings();
    const row = SOURCES[source];
    const colourId =
      source === 'ai'
        ? agentColour(s)
        : isPaletteId(s.colour)
          ? s.colour
          : isPaletteId(set[row.colourKey])
            ? set[row.colourKey]
            : row.colour;
    const durationMs = cleanDuration(s.durationMs, cleanDuration(set[row.msKey], HIGHLIGHT_DEFAULTS.durationMs));
    const flashes = cleanFlashes(s.flashes, HIGHLIGHT_DEFAULTS.flashes);
    const afterglow = s.afterglow !== false;
    const replace = s.replace === undefined ? source === 'user' : s.replace === true;
    if (replace) {
      for (const map of [cards, lines, fields]) for (const [k, e] of map) if (e.source === source) map.delete(k);
    }
    const assistant = cleanClaimName(s.assistant ?? '');
    const tag = source === 'ai' ? `${assistant || 'AI'}${TAG_SUFFIX}` : '';
    const startedAt = now();
    lights += 1;
    const entry = { colourId, source, startedAt, durationMs, flashes, afterglow, seq: lights };
    for (const id of ids) cards.set(id, { ...entry, tag });
    for (const edge of edges) lines.set(edge.childId, { ...entry, parentId: edge.parentId, childId: edge.childId });
    for (const name of names) fields.set(name, { ...entry, tag: '' });
    if (s.dim === true) dimUntil = startedAt + DIM_EXPIRY_MS;
    else if (s.dim === false) dimUntil = 0;
    sync();
    arm();
    return { ok: true, lit: ids.length, edges: edges.length, fields: names.length, colour: colourId };
  }

  function putOut() {
    if (!cards.size && !lines.size && !fields.size && dimUntil === 0) return false;
    cards.clear();
    lines.clear();
    fields.clear();
    dimUntil = 0;
    sync();
    arm();
    return true;
  }

  function clear() {
    show += 1;
    return putOut();
  }

  function script(steps) {
    show += 1;
    const mine = show;
    const kept = (Array.isArray(steps) ? steps : []).slice(0, SHOW_STEP_CAP);
    const run = (i) => {
      if (mine !== show || i >= kept.length) return;
      const step = kept[i] && typeof kept[i] === 'object' ? kept[i] : {};
      if (step.clear === true) putOut();
      else if (
        step.ids !== undefined ||
        step.family !== undefined ||
        step.edges !== undefined ||
        typeof step.dim === 'boolean'
      )
        light(step);
      const wait = finite(step.waitMs) ? Math.min(STEP_WAIT_MAX_MS, Math.max(0, step.waitMs)) : 0;
      setTimer(() => run(i + 1), wait);
    };
    run(0);
    return { ok: true, steps: kept.length };
  }

  function state() {
    return { lit: [...cards.keys()], edges: [...lines.keys()], fields: [...fields.keys()], dim: dimUntil > now() };
  }

  // ------------------------------------------------------------ the pointer
  const viewport = world.parentElement;
  let down = null;
  const markOf = (target) => {
    const mark = target?.closest?.('.nf-mark[data-press]');
    const card = mark?.closest?.('.node[data-id]');
    return mark && card && world.contains(card) ? { mark, id: card.getAttribute('data-id') } : null;
  };
  const onDown = (event) => {
    if (event.button !== 0) return;
    down = { x: event.clientX, y: event.clientY };
    const hit = markOf(event.target);
    if (!hit) return;
    event.preventDefault();
    event.stopPropagation();
    store.setSelection?.([hit.id]);
    store.emit('card-mark', { id: hit.id, press: hit.mark.getAttribute('data-press') });
  };
  const onClick = (event) => {
    if (event.button !== 0 || markOf(event.target)) return;
    if (down && (Math.abs(event.clientX - down.x) > DRAG_SLOP || Math.abs(event.clientY - down.y) > DRAG_SLOP)) return;
    const target = event.target;
    const card = target?.closest?.('.node[data-id]');
    if (card && world.contains(card)) clear();
    else if (event.detail >= 2 && viewport?.contains?.(target)) clear();
  };
  page.addEventListener('pointerdown', onDown, true);
  page.addEventListener('click', onClick, true);

  const offBus = store.on('highlight', (p) => {
    if (p?.clear === true) clear();
    else if (Array.isArray(p?.steps)) script(p.steps);
    else light(p ?? {});
  });

  return {
    light,
    script,
    clear,
    sync,
    state,
    useFields(resolver) {
      fieldOf = typeof resolver === 'function' ? resolver : null;
      sync();
    },
    dispose() {
      show += 1;
      if (timer !== null) clearTimer(timer);
      timer = null;
      offBus?.();
      page.removeEventListener('pointerdown', onDown, true);
      page.removeEventListener('click', onClick, true);
      for (const el of painted.keys()) unpaint(el);
      painted.clear();
      glow.remove();
      tags.remove();
    },
  };
}
