// The custom-colour flyout: a small dialog of the menu toolkit with a colour picker, a
// hexadecimal box, Apply and Cancel, used for custom card, line, shape and background colours.
// It previews while the user tries colours and settles once: applied or cancelled.

import { claimOwner, releaseOwnerIfHeld, createPositioner, makeSurface, pointAnchor } from './menu-foundation.js';
import { normalizeHex } from '../theme/themes.js';

export const FLYOUT_OWNER = 'colour-flyout';
export const FLYOUT_GAP = 6;
export const FLYOUT_START = '#808080';
export const BAD_HEX = 'Enter a hex colour like #4f8cff — three or six digits, with the #.';

const NOTHING = Object.freeze({ close() {} });
const isElement = (v) => Boolean(v) && typeof v === 'object' && v.nodeType === 1;
const isPoint = (p) => Boolean(p) && Number.isFinite(p.x) && Number.isFinite(p.y);

/** The six-digit lower-case form of a three- or six-digit "#" colour, else null. */
export function flyoutHex(text) {
  return typeof text === 'string' && /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(text) ? normalizeHex(text) : null;
}

function make(doc, tag, className, attrs = {}) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

/**
 * Opens the flyout by `anchor` (an element) or at `point`; answers {close()}. `onPreview(hex)`
 * hears every colour tried, `onCommit(hex)` the applied one, `onCancel()` a cancel.
 */
export function openColourFlyout({
  doc = globalThis.document,
  anchor = null,
  point = null,
  title = 'Colour',
  value = null,
  placement = 'bottom-start',
  onPreview = null,
  onCommit = null,
  onCancel = null,
} = {}) {
  if (!doc?.body) return NOTHING;
  const ownAnchor = !isElement(anchor) && isPoint(point) ? pointAnchor(point, doc) : null;
  const at = isElement(anchor) ? anchor : ownAnchor;
  if (!at) return NOTHING;
  const name = typeof title === 'string' && title.trim() ? title.trim() : 'Colour';
  const start = flyoutHex(value) ?? FLYOUT_START;
  // The flyout's state record; the free functions below take it.
  const c = {
    doc,
    ownAnchor,
    start,
    onPreview,
    onCommit,
    onCancel,
    previewed: false,
    done: false,
    handle: null,
    positioner: null,
    ...buildSurface(doc, name),
  };
  c.picker.value = start;
  c.box.value = start;
  c.onDocKey = (event) => {
    if (event.key !== 'Escape' || c.done) return;
    event.preventDefault();
    event.stopPropagation();
    settle(c, null);
  };
  wire(c);

  c.handle = { anchor: at, destroy: () => settle(c, null) };
  claimOwner(FLYOUT_OWNER, c.handle);
  c.positioner = createPositioner({
    anchor: at,
    surface: c.surface,
    placement,
    gap: FLYOUT_GAP,
    dismissible: false,
    onDetach: () => settle(c, null),
  });
  c.positioner.open();
  doc.addEventListener('keydown', c.onDocKey, true);
  c.box.focus();
  c.box.select();
  return { close: () => settle(c, null) };
}

function buildSurface(doc, name) {
  const surface = makeSurface(doc, 'colour-flyout', 'dialog');
  surface.setAttribute('aria-label', name);
  const head = make(doc, 'div', 'colour-flyout-title');
  head.textContent = name;
  const box = make(doc, 'input', 'colour-flyout-hex', {
    type: 'text',
    placeholder: '#rrggbb',
    'aria-label': `${name} hex value`,
    spellcheck: 'false',
    autocomplete: 'off',
  });
  const alert = make(doc, 'div', 'colour-flyout-alert', { role: 'alert' });
  alert.hidden = true;
  const row = make(doc, 'div', 'colour-flyout-row');
  const picker = make(doc, 'input', 'colour-flyout-picker', { type: 'color', 'aria-label': `${name} picker` });
  const cancel = make(doc, 'button', 'btn colour-flyout-cancel', { type: 'button' });
  cancel.textContent = 'Cancel';
  const apply = make(doc, 'button', 'btn btn-primary colour-flyout-apply', { type: 'button' });
  apply.textContent = 'Apply';
  row.append(picker, cancel, apply);
  surface.append(head, box, alert, row);
  return { surface, box, alert, picker, cancel, apply };
}

function preview(c, hex) {
  c.previewed = true;
  c.onPreview?.(hex);
}

function settle(c, applied) {
  if (c.done) return;
  c.done = true;
  c.doc.removeEventListener('keydown', c.onDocKey, true);
  c.positioner.destroy();
  c.surface.remove();
  c.ownAnchor?.remove();
  releaseOwnerIfHeld(FLYOUT_OWNER, c.handle);
  if (applied) c.onCommit?.(applied);
  else if (typeof c.onCancel === 'function') c.onCancel();
  else if (c.previewed) c.onPreview?.(c.start);
}

function tryApply(c) {
  const { box, alert } = c;
  const hex = flyoutHex(box.value.trim());
  if (!hex) {
    alert.textContent = BAD_HEX;
    alert.hidden = false;
    box.focus();
    box.select();
    return;
  }
  settle(c, hex);
}

// The picker and the hex box follow each other; Enter applies, Escape cancels.
function wire(c) {
  const { picker, box, alert } = c;
  picker.addEventListener('input', () => {
    const hex = picker.value.toLowerCase();
    box.value = hex;
    alert.hidden = true;
    preview(c, hex);
  });
  box.addEventListener('input', () => {
    alert.hidden = true;
    const hex = flyoutHex(box.value.trim());
    if (!hex) return;
    picker.value = hex;
    preview(c, hex);
  });
  box.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      tryApply(c);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      settle(c, null);
    }
  });
  c.cancel.addEventListener('click', () => settle(c, null));
  c.apply.addEventListener('click', () => tryApply(c));
}

/** The flyout as a promise: the applied "#rrggbb", or null when cancelled. */
export function pickColour(request = {}) {
  return new Promise((resolve) => {
    const opened = openColourFlyout({ ...request, onCommit: (hex) => resolve(hex), onCancel: () => resolve(null) });
    if (opened === NOTHING) resolve(null);
  });
}
