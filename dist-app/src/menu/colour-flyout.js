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
  let previewed = false;
  let done = false;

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
  picker.value = start;
  box.value = start;

  const preview = (hex) => {
    previewed = true;
    onPreview?.(hex);
  };

  function settle(applied) {
    if (done) return;
    done = true;
    doc.removeEventListener('keydown', onDocKey, true);
    positioner.destroy();
    surface.remove();
    ownAnchor?.remove();
    releaseOwnerIfHeld(FLYOUT_OWNER, handle);
    if (applied) onCommit?.(applied);
    else if (typeof onCancel === 'function') onCancel();
    else if (previewed) onPreview?.(start);
  }

  function tryApply() {
    const hex = flyoutHex(box.value.trim());
    if (!hex) {
      alert.textContent = BAD_HEX;
      alert.hidden = false;
      box.focus();
      box.select();
      return;
    }
    settle(hex);
  }

  picker.addEventListener('input', () => {
    const hex = picker.value.toLowerCase();
    box.value = hex;
    alert.hidden = true;
    preview(hex);
  });
  box.addEventListener('input', () => {
    alert.hidden = true;
    const hex = flyoutHex(box.value.trim());
    if (!hex) return;
    picker.value = hex;
    preview(hex);
  });
  box.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      tryApply();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      settle(null);
    }
  });
  function onDocKey(event) {
    if (event.key !== 'Escape' || done) return;
    event.preventDefault();
    event.stopPropagation();
    settle(null);
  }
  cancel.addEventListener('click', () => settle(null));
  apply.addEventListener('click', () => tryApply());

  const handle = { anchor: at, destroy: () => settle(null) };
  claimOwner(FLYOUT_OWNER, handle);
  const positioner = createPositioner({
    anchor: at,
    surface,
    placement,
    gap: FLYOUT_GAP,
    dismissible: false,
    onDetach: () => settle(null),
  });
  positioner.open();
  doc.addEventListener('keydown', onDocKey, true);
  box.focus();
  box.select();
  return { close: () => settle(null) };
}

/** The flyout as a promise: the applied "#rrggbb", or null when cancelled. */
export function pickColour(request = {}) {
  return new Promise((resolve) => {
    const opened = openColourFlyout({ ...request, onCommit: (hex) => resolve(hex), onCancel: () => resolve(null) });
    if (opened === NOTHING) resolve(null);
  });
}
