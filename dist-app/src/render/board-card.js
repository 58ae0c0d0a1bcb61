// A card on the board: built once, painted when its signature changes, placed every draw.
// Board text reaches the page only as text nodes and checked attribute values, never as
// markup.
import { renderLine } from '../inspector/markdown.js';
import { makeStrip, childOf } from '../node-face/strip.js';
import { get as getSubsystem } from '../app/registry.js';
import { HEX_RE } from '../model/schema.js';

export const PIN_FLASH_MS = 620;

const TIER_LABELS = Object.freeze({ image: 'IMG', pdf: 'PDF', video: 'Video', voice: 'Voice' });
const TOKEN_RE = /^[a-z][a-z0-9-]*$/;

export function mediaTierLabel(type) {
  return Object.hasOwn(TIER_LABELS, type) ? TIER_LABELS[type] : '';
}

// A dot shows no text, strip or chevron, and a board seen from far holds thousands of them:
// a dot is the bare card element, and gains its parts only if it is ever painted in another
// tier.
export function makeCard(node, doc = globalThis.document, tier = 'full') {
  const el = doc.createElement('div');
  el.className = 'node';
  el.setAttribute('data-id', String(node?.id ?? ''));
  if (tier !== 'dot') ensureParts(el);
  return el;
}

function ensureParts(el) {
  if (childOf(el, 'node-text')) return;
  const doc = el.ownerDocument;
  const text = doc.createElement('span');
  text.className = 'node-text';
  el.prepend(text, makeStrip(doc));
}

/** Repaints the text span from its markup, unless nothing changed or it is being edited. */
export function paintCardText(textEl, source) {
  if (!textEl) return;
  const src = typeof source === 'string' ? source : '';
  if (textEl.dataset.mdSrc === src && textEl.dataset.mdSrc !== undefined) return;
  if (textEl.closest?.('.node')?.dataset.editing === '1') return;
  renderLine(textEl, src, textEl.ownerDocument);
  textEl.dataset.mdSrc = src;
}

/** The tint as painted: a reference to a token's style variable, a hex colour, or nothing. */
export function resolveTint(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim().toLowerCase();
  if (TOKEN_RE.test(v)) return `var(--${v})`;
  if (HEX_RE.test(v)) return v;
  return '';
}

// Hidden descendants of collapsed cards, counted once per document revision.
let hiddenCache = { doc: null, rev: NaN, counts: new Map() };

export function hiddenCount(doc, id) {
  const rev = doc?.rev;
  if (hiddenCache.doc !== doc || hiddenCache.rev !== rev) hiddenCache = { doc, rev, counts: new Map() };
  const cached = hiddenCache.counts.get(id);
  if (cached !== undefined) return cached;
  const nodes = doc?.nodes ?? {};
  let n = 0;
  const seen = new Set([id]);
  const stack = [...(nodes[id]?.kids ?? [])];
  while (stack.length) {
    const kid = stack.pop();
    if (seen.has(kid) || !Object.hasOwn(nodes, kid)) continue;
    seen.add(kid);
    n += 1;
    for (const k of nodes[kid].kids ?? []) stack.push(k);
  }
  hiddenCache.counts.set(id, n);
  return n;
}

function rootTab(el, node, doc, tier) {
  const roots = Array.isArray(doc?.roots) ? doc.roots : [];
  const at = node.parentId == null ? roots.indexOf(node.id) : -1;
  let plate = childOf(el, 'node-root-plate');
  let tab = childOf(el, 'node-root-tab');
  if (at >= 0 && tier === 'dot') {
    // a dot shows neither plate nor tab
    el.setAttribute('data-root', String(at + 1));
    plate?.remove();
    tab?.remove();
    return;
  }
  if (at < 0) {
    el.removeAttribute('data-root');
    plate?.remove();
    tab?.remove();
    return;
  }
  const d = el.ownerDocument;
  el.setAttribute('data-root', String(at + 1));
  if (!plate) {
    plate = d.createElement('span');
    plate.className = 'node-root-plate';
    plate.setAttribute('aria-hidden', 'true');
    el.append(plate);
  }
  if (!tab) {
    tab = d.createElement('span');
    tab.className = 'node-root-tab';
    el.append(tab);
  }
  const label = `Root ${at + 1}`;
  if (tab.textContent !== label) tab.textContent = label;
}

function paintTint(el, value) {
  const tint = resolveTint(value);
  if ((el.getAttribute('data-tint') ?? '') === tint) return;
  if (tint) {
    el.setAttribute('data-tint', tint);
    el.style.setProperty('--node-tint', tint);
  } else {
    el.removeAttribute('data-tint');
    el.style.removeProperty('--node-tint');
  }
}

function paintMedia(el, node, tier, store) {
  if (tier === 'full') {
    const media = getSubsystem('media');
    if (typeof media?.syncCardMedia === 'function') media.syncCardMedia(el, node, store);
    return;
  }
  childOf(el, 'node-media')?.remove();
  el.classList.remove('has-media');
}

function paintChevron(el, node, doc, tier) {
  const chevron = childOf(childOf(el, 'node-strip'), 'node-chevron');
  const kids = Array.isArray(node.kids) ? node.kids.length : 0;
  if (!chevron) return;
  if (!kids || tier === 'dot') {
    chevron.hidden = true;
    if (chevron.textContent) chevron.textContent = '';
    el.classList.remove('collapsed');
    return;
  }
  chevron.hidden = false;
  const collapsed = node.collapsed === true;
  el.classList.toggle('collapsed', collapsed);
  const text = collapsed ? `▸${hiddenCount(doc, node.id)}` : '▾';
  if (chevron.textContent !== text) chevron.textContent = text;
}

export function paintInterior(el, node, doc, tier, store, tintOverride) {
  if (tier !== 'dot') ensureParts(el);
  el.classList.toggle('is-comment', node.type === 'comment');
  el.classList.toggle('node-shell', tier === 'shell');
  el.classList.toggle('node-dot', tier === 'dot');
  el.classList.toggle('is-pinned', node.pinned === true);
  rootTab(el, node, doc, tier);
  paintTint(el, tintOverride !== undefined && tintOverride !== null ? tintOverride : node.color);
  const style = typeof node.nodeStyle === 'string' && TOKEN_RE.test(node.nodeStyle) ? node.nodeStyle : '';
  if (style) el.setAttribute('data-node-style', style);
  else el.removeAttribute('data-node-style');
  const label = tier !== 'full' ? mediaTierLabel(node.type) : '';
  if (label) el.setAttribute('data-media-tier', node.type);
  else el.removeAttribute('data-media-tier');
  paintCardText(childOf(el, 'node-text'), label || (typeof node.text === 'string' ? node.text : ''));
  paintMedia(el, node, tier, store);
  paintChevron(el, node, doc, tier);
}

/**
 * Places a card at its position; a drag preview's offset (`shift`) rides on a translation.
 * The position is the card's left and top: a translation on every card would give each its
 * own compositing node, and the compositor would then sort through every card again on each
 * frame of a pan. Only the few cards being dragged carry one.
 */
export function syncCard(el, at, selected, dragging, shift = null) {
  const left = `${at.x}px`;
  const top = `${at.y}px`;
  if (el.style.left !== left) el.style.left = left;
  if (el.style.top !== top) el.style.top = top;
  const dx = Number.isFinite(shift?.x) ? shift.x : 0;
  const dy = Number.isFinite(shift?.y) ? shift.y : 0;
  const transform = dx || dy ? `translate(${dx}px, ${dy}px)` : '';
  if (el.style.transform !== transform) el.style.transform = transform;
  el.classList.toggle('selected', Boolean(selected));
  el.classList.toggle('dragging', Boolean(dragging));
}

const flashes = new WeakMap();

export function flashPinRefusal(el) {
  if (!el) return false;
  clearTimeout(flashes.get(el));
  el.removeAttribute('data-pin-refused');
  void el.offsetWidth; // a layout pass, so the animation starts again
  el.style.setProperty('--pin-flash', `${PIN_FLASH_MS}ms`);
  el.setAttribute('data-pin-refused', '1');
  flashes.set(
    el,
    setTimeout(() => {
      el.removeAttribute('data-pin-refused');
      el.style.removeProperty('--pin-flash');
      flashes.delete(el);
    }, PIN_FLASH_MS),
  );
  return true;
}
