// The highlight layer's painting and its sweep: what is lit is painted onto the card and field
// elements, the tree lines and the name tags, leaving alone an element already painted for the
// same light; one timer wakes for the earliest moment something changes. Each function takes
// the layer's record (highlight.js).

import { highlightHex } from './highlight-palette.js';
import { SWEEP_FLOOR_MS, SWEEP_SLACK_MS } from './highlight-rules.js';
import { finite } from '../common/plain.js';

const LIT_PROPS = Object.freeze(['--lit-color', '--lit-beat', '--lit-flashes', '--lit-delay']);
const FLASH_PROPS = Object.freeze(['--lit-beat', '--lit-flashes', '--lit-delay']);
const attrText = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

export function settingsOf(h) {
  const s = h.store.doc?.settings;
  return s && typeof s === 'object' ? s : {};
}

const themeOf = (h) => (typeof settingsOf(h).theme === 'string' ? settingsOf(h).theme : 'signal');
const running = (e, t) => t < e.startedAt + e.durationMs;

// ------------------------------------------------------------ the sweep
// One timer, armed for the earliest moment something changes: an entry's flashing ends (it
// goes out, or settles to its glow) or the dimming lifts.
function nextMoment(h, t) {
  let next = Infinity;
  for (const map of [h.cards, h.lines, h.fields]) {
    for (const e of map.values()) if (running(e, t)) next = Math.min(next, e.startedAt + e.durationMs);
  }
  if (h.dimUntil > t) next = Math.min(next, h.dimUntil);
  return next;
}

export function arm(h) {
  if (h.timer !== null) h.clearTimer(h.timer);
  h.timer = null;
  const t = h.now();
  const next = nextMoment(h, t);
  if (next === Infinity) return;
  h.timer = h.setTimer(
    () => {
      h.timer = null;
      sync(h);
      arm(h);
    },
    Math.max(SWEEP_FLOOR_MS, next - t + SWEEP_SLACK_MS),
  );
}

function expire(h, t) {
  for (const map of [h.cards, h.lines, h.fields]) {
    for (const [key, e] of map) if (!e.afterglow && !running(e, t)) map.delete(key);
  }
  if (h.dimUntil !== 0 && h.dimUntil <= t) h.dimUntil = 0;
}

// ------------------------------------------------------------ painting
export function unpaint(el) {
  el.removeAttribute('data-lit');
  el.removeAttribute('data-lit-flash');
  for (const p of LIT_PROPS) el.style.removeProperty(p);
}

function paintOne(h, el, e, t, seen) {
  seen.add(el);
  const flashing = running(e, t);
  const hex = highlightHex(e.colourId, themeOf(h));
  const key = `${e.source}|${hex}|${e.seq}|${flashing ? 1 : 0}`;
  if (h.painted.get(el) === key) return;
  h.painted.set(el, key);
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

function paintLines(h, t) {
  const rows = [];
  let key = '';
  for (const [childId, e] of h.lines) {
    const d = h.cablePath(childId);
    if (typeof d !== 'string' || !d) continue;
    const hex = highlightHex(e.colourId, themeOf(h));
    const flashing = running(e, t);
    key += `${childId}|${d}|${hex}|${e.seq}|${flashing ? 1 : 0};`;
    rows.push({ d: attrText(d), hex, e, flashing });
  }
  if (key === h.linesKey) return;
  h.linesKey = key;
  h.glow.innerHTML = rows
    .map(({ d, hex, e, flashing }) => {
      const edge = `<path class="glow-edge" d="${d}" pathLength="100" style="--lit-color:${hex}"></path>`;
      if (!flashing) return edge;
      const style = `--lit-color:${hex};--lit-wave:${e.durationMs}ms;--lit-delay:${-Math.round(t - e.startedAt)}ms`;
      return `${edge}<path class="glow-wave" d="${d}" pathLength="100" style="${style}"></path>`;
    })
    .join('');
}

function paintTags(h) {
  const rows = [];
  let key = '';
  for (const [id, e] of h.cards) {
    if (!e.tag) continue;
    const box = h.boxOf(id);
    if (!box || !finite(box.x) || !finite(box.y) || !finite(box.h)) continue;
    const hex = highlightHex(e.colourId, themeOf(h));
    key += `${id}|${e.tag}|${hex}|${box.x}|${box.y + box.h};`;
    rows.push({ text: e.tag, hex, x: box.x, y: box.y + box.h });
  }
  if (key === h.tagsKey) return;
  h.tagsKey = key;
  h.tags.replaceChildren(
    ...rows.map((r) => {
      const span = h.page.createElement('span');
      span.className = 'hl-tag';
      span.textContent = r.text;
      span.style.setProperty('--lit-color', r.hex);
      span.style.left = `${r.x}px`;
      span.style.top = `${r.y}px`;
      return span;
    }),
  );
}

export function sync(h) {
  const t = h.now();
  expire(h, t);
  const key = [...h.cards.keys()].join('\u0000');
  if (key !== h.litKey) {
    h.litKey = key;
    h.litChanged();
  }
  const seen = new Set();
  for (const [id, e] of h.cards) {
    const el = h.nodeElement(id);
    if (el) paintOne(h, el, e, t, seen);
  }
  if (h.fieldOf) {
    for (const [name, e] of h.fields) {
      const el = h.fieldOf(name);
      if (el) paintOne(h, el, e, t, seen);
    }
  }
  for (const el of [...h.painted.keys()]) {
    if (seen.has(el)) continue;
    h.painted.delete(el);
    unpaint(el);
  }
  paintLines(h, t);
  paintTags(h);
  const dim = h.dimUntil > t;
  if (h.world.classList.contains('is-dim') !== dim) h.world.classList.toggle('is-dim', dim);
}
