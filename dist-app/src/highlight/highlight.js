// The highlight layer: cards, tree lines and inspector fields lit for a while in a palette
// colour, so that the user, the frame or an agent can point at them. A lit card breathes a
// few times and then keeps a faint glow; an agent's highlight carries a name tag; the rest of
// the board can be dimmed. Nothing of a highlight is stored in the board except a colour an
// agent claims, and that is written outside the undo history: the user never made it.
//
// The renderer creates the layer and calls `sync` on every frame it draws, so painting costs
// only what is lit: an element already painted for the same light is left alone.
//
// The layer is one record (what is lit, what is painted, its one timer); painting and the sweep
// (highlight-paint.js) and lighting (highlight-light.js) are free functions that take it. Its
// rules without a page (limits, families, colour claims) are highlight-rules.js.

import { DRAG_SLOP, saveBoardOutside } from './highlight-rules.js';
import { sync, unpaint } from './highlight-paint.js';
import { clear, light, script } from './highlight-light.js';

export {
  HIGHLIGHT_DEFAULTS,
  DURATION_MIN_MS,
  DURATION_MAX_MS,
  FLASH_MAX,
  DIM_EXPIRY_MS,
  DRAG_SLOP,
  SHOW_STEP_CAP,
  STEP_WAIT_MAX_MS,
  SWEEP_FLOOR_MS,
  SWEEP_SLACK_MS,
  TAG_SUFFIX,
  HIGHLIGHT_SETTING_KEYS,
  familyOf,
  cleanDuration,
  cleanFlashes,
  claimColour,
  writeClaimsOutside,
  releaseClaim,
} from './highlight-rules.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

// The glow (tree lines) and tag layers, under the cards when `before` is in the world.
function mountLayers(h, before) {
  const { page, world } = h;
  h.glow = page.createElementNS(SVG_NS, 'svg');
  h.glow.setAttribute('class', 'glow-layer');
  h.glow.setAttribute('aria-hidden', 'true');
  h.tags = page.createElement('div');
  h.tags.className = 'hl-tags';
  h.tags.setAttribute('aria-hidden', 'true');
  if (before && before.parentElement === world) {
    world.insertBefore(h.glow, before);
    world.insertBefore(h.tags, before);
  } else world.append(h.glow, h.tags);
}

// A press on a card's mark selects the card and tells the bus; a click on a card, or a double
// click on the empty board, puts the lights out. Answers the function that stops listening.
function listenPointer(h) {
  const { page, world, store } = h;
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
    if (card && world.contains(card)) clear(h);
    else if (event.detail >= 2 && viewport?.contains?.(target)) clear(h);
  };
  page.addEventListener('pointerdown', onDown, true);
  page.addEventListener('click', onClick, true);
  return () => {
    page.removeEventListener('pointerdown', onDown, true);
    page.removeEventListener('click', onClick, true);
  };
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
  const h = {
    store,
    world,
    page: world.ownerDocument,
    nodeElement,
    cablePath,
    boxOf,
    fieldOf: typeof fieldElement === 'function' ? fieldElement : null,
    litChanged,
    now,
    setTimer,
    clearTimer,
    saveOutside,
    cards: new Map(), // id -> entry
    lines: new Map(), // child id -> entry
    fields: new Map(), // name -> entry
    dimUntil: 0,
    show: 0,
    lights: 0, // every light has its own number, so a new one repaints even at the same instant
    timer: null,
    pendingClaims: null,
    painted: new Map(), // element -> the key it was painted for
    linesKey: '',
    tagsKey: '',
    litKey: '',
  };
  mountLayers(h, before);
  const stopPointer = listenPointer(h);
  const offBus = store.on('highlight', (p) => {
    if (p?.clear === true) clear(h);
    else if (Array.isArray(p?.steps)) script(h, p.steps);
    else light(h, p ?? {});
  });

  return {
    light: (request) => light(h, request),
    script: (steps) => script(h, steps),
    clear: () => clear(h),
    sync: () => sync(h),
    state: () => ({
      lit: [...h.cards.keys()],
      edges: [...h.lines.keys()],
      fields: [...h.fields.keys()],
      dim: h.dimUntil > h.now(),
    }),
    useFields(resolver) {
      h.fieldOf = typeof resolver === 'function' ? resolver : null;
      sync(h);
    },
    dispose() {
      h.show += 1;
      if (h.timer !== null) h.clearTimer(h.timer);
      h.timer = null;
      offBus?.();
      stopPointer();
      for (const el of h.painted.keys()) unpaint(el);
      h.painted.clear();
      h.glow.remove();
      h.tags.remove();
    },
  };
}
