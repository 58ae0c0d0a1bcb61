// Shared pieces of the media interiors: following a card's source through the display cache,
// probes of a picture's size and a clip's length, the problem line and the panel row, and
// small formatters. Nothing touches the DOM until it is called.
import { formatBytes as formatMediaBytes, isAssetRef } from './media-kinds.js';
import * as hydrateModule from './media-hydrate.js';
import { createBus } from '../app/bus.js';

export const PROBE_MS = 4000;
export const formatBytes = formatMediaBytes;

export function durationLabel(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function cardTitle(text) {
  const one = String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  return one.length > 40 ? `${one.slice(0, 40)}…` : one;
}

let hydrate = hydrateModule;
export function useSourceEnvironment(env = {}) {
  if (env.hydrate) hydrate = env.hydrate;
}

// Follows one address: a stored asset through the display cache, else the inline `src`.
// `apply(url, reason)` runs only when the pair changes.
function bind(pick, payload, apply) {
  let last = null;
  let off = () => {};
  let stopped = false;
  const push = (url, reason) => {
    const key = `${url ?? ''}\u0000${reason ?? ''}`;
    if (stopped || key === last) return;
    last = key;
    apply(url ?? null, reason ?? '');
  };
  function refresh(next) {
    off();
    off = () => {};
    const { ref, src } = pick(next);
    if (isAssetRef(ref)) {
      off = hydrate.onAsset(ref, (url, _r, reason) => push(url, url ? '' : reason || hydrate.failureReason(ref)));
      const now = hydrate.displayUrl(ref);
      push(now, now ? '' : hydrate.failureReason(ref));
      if (!now) hydrate.hydrate(ref);
    } else {
      push(typeof src === 'string' && src !== '' ? src : null, '');
    }
  }
  refresh(payload);
  return {
    refresh,
    stop() {
      stopped = true;
      off();
    },
  };
}

export function bindSource(payload, apply) {
  return bind((p) => ({ ref: p?.assetRef, src: p?.src }), payload, apply);
}

export function bindPoster(payload, apply) {
  return bind(
    (p) => ({ ref: isAssetRef(p?.poster) ? p.poster : '', src: isAssetRef(p?.poster) ? '' : p?.poster }),
    payload,
    apply,
  );
}

export function problemLine(root) {
  const el = document.createElement('p');
  el.className = 'media-problem';
  el.hidden = true;
  el.setAttribute('role', 'status');
  root?.append(el);
  return {
    el,
    set(text) {
      el.textContent = text || '';
      el.hidden = !text;
    },
  };
}

export function createMediaPanel() {
  const root = document.createElement('div');
  root.className = 'media-panel';
  const row = document.createElement('div');
  row.className = 'media-row';
  root.append(row);
  return { root, row };
}

export function iconSeat(glyph, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'media-icon';
  b.textContent = glyph;
  if (title) {
    b.title = title;
    b.setAttribute('aria-label', title);
  }
  return b;
}

// A press inside a media control is the control's, not the board's drag.
export function claimPress(el) {
  const stop = (e) => e.stopPropagation();
  el.addEventListener('pointerdown', stop);
  el.addEventListener('dblclick', stop);
  return () => {
    el.removeEventListener('pointerdown', stop);
    el.removeEventListener('dblclick', stop);
  };
}

function settleWithin(ms, start) {
  return new Promise((resolve) => {
    let done = false;
    const finish = (v) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve(v);
    };
    const timer = setTimeout(() => finish(null), ms);
    start(finish);
  });
}

export function probeSize(address, ms = PROBE_MS) {
  if (!address) return Promise.resolve(null);
  return settleWithin(ms, (finish) => {
    const img = new Image();
    img.onload = () => finish({ w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => finish(null);
    img.src = address;
  });
}

export function probeDuration(kind, address, ms = PROBE_MS) {
  if (!address) return Promise.resolve(null);
  return settleWithin(ms, (finish) => {
    const el = document.createElement(kind === 'audio' ? 'audio' : 'video');
    el.preload = 'metadata';
    el.muted = true;
    el.onloadedmetadata = () => {
      const d = el.duration;
      finish(Number.isFinite(d) ? Math.round(d * 1000) : 0);
      el.removeAttribute('src');
      el.load();
    };
    el.onerror = () => finish(null);
    el.src = address;
  });
}

export function scrollbarGutter() {
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;top:-9999px;width:100px;height:100px;overflow:scroll';
  document.body.append(probe);
  const w = probe.offsetWidth - probe.clientWidth;
  probe.remove();
  return w;
}

const STRIP = '.node-strip, .card-strip';

// The card's title strip, where launchers and titles of media cards sit.
export function cardStrip(cardEl) {
  return cardEl?.querySelector?.(STRIP) ?? null;
}

export function markGlyph(text) {
  const span = document.createElement('span');
  span.className = 'media-glyph';
  span.setAttribute('aria-hidden', 'true');
  span.textContent = text;
  return span;
}

// Floating title strips: a pointer over a floating card's strip or control row summons it.
// Checked at most once per animation frame; listeners hear which cards' shown state changed.
const revealers = createBus({ scope: 'media.pill-reveal' });
let armed = false;
let pending = false;
let pointer = null;
const shown = new Map(); // card element -> shown

export function onPillReveal(fn) {
  return revealers.on('reveal', fn);
}

function within(el, p) {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

function check() {
  pending = false;
  const changed = [];
  for (const card of document.querySelectorAll('.node.media-floats')) {
    const summoned =
      pointer !== null && (within(cardStrip(card), pointer) || within(card.querySelector('.media-row'), pointer));
    card.classList.toggle('media-summon', summoned);
    const now = summoned || card.matches(':hover') || card.classList.contains('selected');
    if (shown.get(card) !== now) {
      shown.set(card, now);
      if (card.dataset.id) changed.push(card.dataset.id);
    }
  }
  for (const [card] of shown) if (!card.isConnected) shown.delete(card);
  if (changed.length === 0) return;
  revealers.emit('reveal', changed);
}

function schedule() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(check);
}

export function armPillReach() {
  if (armed) return;
  armed = true;
  const track = (e) => {
    pointer = { x: e.clientX, y: e.clientY };
    schedule();
  };
  window.addEventListener('pointermove', track, { passive: true, capture: true });
  window.addEventListener('wheel', track, { passive: true, capture: true });
  document.documentElement.addEventListener('pointerleave', () => {
    pointer = null;
    schedule();
  });
}
