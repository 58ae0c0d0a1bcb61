// The quick intro's overlay: a scrim over the whole window with a rounded hole, a ring round the
// hole, an arrow pointing at it, and a small card of words with its foot (hint, count, sound
// button, "Don't show this again", Skip or Done). It only draws; the tour decides. The card is
// an element of its own on a layer above the menus, so the menus and panels the tour opens to
// show them never cover its words.

import { icon } from '../chrome/chrome-icons.js';
import { readTourSound, setTourSound, onTourSound } from './tour-sound.js';
import { arrowLine } from './spot-geometry.js';
import { make as makeEl } from '../settings/settings-dom.js';

export const SPOT_TEXT = Object.freeze({
  hint: 'Click anywhere to continue',
  soundOff: 'Sounds are off',
  soundOn: 'Turn the sounds off',
  hide: ' Don’t show this again',
  skip: 'Skip',
  done: 'Done',
});
export const HOLE_RADIUS = 10;
export const CARD_MAX_W = 440;
export const CARD_SIDE_ROOM = 44;

const SVG = 'http://www.w3.org/2000/svg';

// An element with its class, attributes and (when given) its text.
function make(doc, tag, className, attrs = {}, text) {
  const el = makeEl(doc, tag, className, attrs);
  if (text !== undefined) el.textContent = text;
  return el;
}

function shape(doc, tag, attrs) {
  const el = doc.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

const soundOn = (s) => !s.muted && s.level > 0;

/**
 * `onAdvance` hears a click on the overlay; `onSkip`, `onDone(hidden)` and `onHideChange(hidden)`
 * the foot's controls. `hidden` is the tick box's state at the start.
 */
export function createSpotCard({
  doc = globalThis.document,
  total = 1,
  hidden = false,
  onAdvance,
  onSkip,
  onDone,
  onHideChange,
} = {}) {
  // The overlay's state record; the free functions below take it.
  const s = { doc, total, hole: null, ...buildScrim(doc), ...buildCard(doc, hidden) };
  const { root, card, tick } = s;
  root.append(s.svg);
  paintSound(s);
  const offSound = onTourSound((state) => paintSound(s, state));

  // The foot's controls keep their clicks; a click anywhere else moves on.
  for (const el of [s.soundButton, s.tickLabel, s.skip, s.done])
    el.addEventListener('click', (e) => e.stopPropagation());
  s.soundButton.addEventListener('click', () => {
    const state = readTourSound();
    setTourSound({ muted: soundOn(state) });
    paintSound(s);
  });
  tick.addEventListener('change', () => onHideChange?.(tick.checked));
  s.skip.addEventListener('click', () => onSkip?.());
  s.done.addEventListener('click', () => onDone?.(tick.checked));
  root.addEventListener('click', () => onAdvance?.());
  card.addEventListener('click', () => onAdvance?.());
  doc.body.append(root, card);

  const spot = {
    el: root,
    card,
    get hole() {
      return s.hole;
    },
    setWords: (words) => setWords(s, words),
    setHole: (next) => setHole(s, next),
    setArrow: (side) => setArrow(s, side),
    cardSize() {
      const r = card.getBoundingClientRect();
      return { w: r.width, h: r.height };
    },
    placeAt(pos, visible = true) {
      card.style.left = `${Math.round(pos.x)}px`;
      card.style.top = `${Math.round(pos.y)}px`;
      card.classList.toggle('spot-card-hidden', !visible);
    },
    fade(out) {
      card.classList.toggle('spot-card-fading', Boolean(out));
    },
    hidden: () => tick.checked,
    destroy() {
      offSound();
      root.remove();
      card.remove();
    },
  };
  spot.setHole(null);
  spot.setArrow(null);
  return spot;
}

// The scrim with its hole, the ring round the hole and the arrow.
function buildScrim(doc) {
  const root = make(doc, 'div', 'spot', { 'data-chrome-layer': 'spotlight', 'data-quick-intro': '' });
  const svg = shape(doc, 'svg', { class: 'spot-svg', 'aria-hidden': 'true' });
  const maskId = `spotMask${Math.random().toString(36).slice(2, 8)}`;
  const mask = shape(doc, 'mask', { id: maskId });
  const maskAll = shape(doc, 'rect', { x: 0, y: 0, width: '100%', height: '100%', fill: 'white' });
  const maskHole = shape(doc, 'rect', { rx: HOLE_RADIUS, ry: HOLE_RADIUS, fill: 'black', width: 0, height: 0 });
  mask.append(maskAll, maskHole);
  const defs = shape(doc, 'defs', {});
  defs.append(mask);
  const scrim = shape(doc, 'rect', {
    class: 'spot-scrim',
    x: 0,
    y: 0,
    width: '100%',
    height: '100%',
    mask: `url(#${maskId})`,
  });
  const ring = shape(doc, 'rect', { class: 'spot-ring', rx: HOLE_RADIUS, ry: HOLE_RADIUS, width: 0, height: 0 });
  const shaft = shape(doc, 'line', { class: 'spot-arrow' });
  const head = shape(doc, 'polygon', { class: 'spot-arrow-head' });
  svg.append(defs, scrim, ring, shaft, head);
  return { root, svg, maskHole, ring, shaft, head };
}

// The card of words and its foot.
function buildCard(doc, hidden) {
  const card = make(doc, 'div', 'spot-card', {
    role: 'dialog',
    'aria-live': 'polite',
    'data-chrome-layer': 'spot-card',
    'data-quick-intro': '',
  });
  card.style.maxWidth = `min(${CARD_MAX_W}px, calc(100vw - ${CARD_SIDE_ROOM}px))`;
  const say = make(doc, 'h2', 'spot-say');
  const sub = make(doc, 'p', 'spot-sub');
  const foot = make(doc, 'div', 'spot-foot');
  const hint = make(doc, 'span', 'spot-hint', {}, SPOT_TEXT.hint);
  const count = make(doc, 'span', 'spot-count');
  const soundButton = make(doc, 'button', 'btn btn-quiet spot-sound', { type: 'button' });
  const tickLabel = make(doc, 'label', 'spot-hide');
  const tick = make(doc, 'input', '', { type: 'checkbox' });
  tick.checked = hidden;
  tickLabel.append(tick, doc.createTextNode(SPOT_TEXT.hide));
  const skip = make(doc, 'button', 'btn btn-quiet spot-skip', { type: 'button' }, SPOT_TEXT.skip);
  const done = make(doc, 'button', 'btn btn-primary spot-done', { type: 'button' }, SPOT_TEXT.done);
  done.hidden = true;
  foot.append(hint, count, soundButton, tickLabel, skip, done);
  card.append(say, sub, foot);
  return { card, say, sub, hint, count, soundButton, tickLabel, tick, skip, done };
}

function paintSound(s, state = readTourSound()) {
  const { doc, soundButton } = s;
  const on = soundOn(state);
  const glyph = icon('readback', { doc });
  if (!on) glyph.append(shape(doc, 'path', { d: 'M3 3l18 18' }));
  soundButton.replaceChildren(glyph);
  soundButton.title = on ? SPOT_TEXT.soundOn : SPOT_TEXT.soundOff;
  soundButton.setAttribute('aria-label', soundButton.title);
  soundButton.setAttribute('data-sound', on ? 'on' : 'off');
}

function setWords(s, { say: headline, sub: line, index, first, last }) {
  s.say.textContent = headline ?? '';
  s.sub.textContent = line ?? '';
  s.count.textContent = `${index} / ${s.total}`;
  s.tickLabel.hidden = !(first || last);
  s.hint.hidden = Boolean(last);
  s.skip.hidden = Boolean(last);
  s.done.hidden = !last;
  s.root.toggleAttribute('data-last', Boolean(last));
}

function setHole(s, next) {
  s.hole = next ?? null;
  const b = s.hole ?? { x: 0, y: 0, w: 0, h: 0 };
  for (const r of [s.maskHole, s.ring]) {
    r.setAttribute('x', String(b.x));
    r.setAttribute('y', String(b.y));
    r.setAttribute('width', String(b.w));
    r.setAttribute('height', String(b.h));
  }
  s.ring.style.display = s.hole ? '' : 'none';
}

function setArrow(s, side) {
  const { shaft, head, hole } = s;
  const show = Boolean(hole && side);
  shaft.style.display = show ? '' : 'none';
  head.style.display = show ? '' : 'none';
  if (!show) return;
  const a = arrowLine(hole, side);
  shaft.setAttribute('x1', String(a.x1));
  shaft.setAttribute('y1', String(a.y1));
  shaft.setAttribute('x2', String(a.x2));
  shaft.setAttribute('y2', String(a.y2));
  head.setAttribute('points', a.head.map((p) => p.join(',')).join(' '));
}
