// Which focused element owns a key, and whether a modal surface owns the input: the shortcut
// service stays silent for both, so typing, menus and dialogs keep their keys.

import { keyName } from './shortcut-combo.js';

const INTERACTIVE = [
  'button',
  'a[href]',
  'input',
  'select',
  'textarea',
  'summary',
  '[contenteditable]:not([contenteditable="false"])',
  ...['button', 'menuitem', 'tab', 'option', 'switch', 'checkbox', 'radio', 'combobox'].map((r) => `[role="${r}"]`),
].join(', ');
const COMPOSITE = ['menu', 'menubar', 'listbox', 'combobox', 'tablist', 'toolbar', 'tree', 'grid', 'radiogroup']
  .map((r) => `[role="${r}"]`)
  .join(', ');
const ACTIVATABLE = [
  'button',
  'a[href]',
  'summary',
  ...['button', 'tab', 'menuitem', 'option', 'switch', 'checkbox', 'radio', 'link'].map((r) => `[role="${r}"]`),
].join(', ');
// Which keys belong to which kind of focused element.
const KEY_OWNERS = Object.freeze({
  Tab: [INTERACTIVE],
  Escape: [COMPOSITE],
  ArrowUp: [COMPOSITE],
  ArrowDown: [COMPOSITE],
  ArrowLeft: [COMPOSITE],
  ArrowRight: [COMPOSITE],
  Home: [COMPOSITE],
  End: [COMPOSITE],
  Enter: [COMPOSITE, ACTIVATABLE],
  Space: [COMPOSITE, ACTIVATABLE],
});
// Surfaces that own the input while shown: anything marked modal (dialogs), the board
// picker's backdrop, the settings panel.
const MODAL_SURFACES = '[aria-modal="true"], [data-picker], [data-chrome-role="settings"]';

function asElement(target) {
  if (!target || typeof target !== 'object') return null;
  if (target.nodeType === 1) return target;
  return target.parentElement ?? null;
}

const closestOf = (target, selector) => Boolean(asElement(target)?.closest?.(selector));

/** An input, text area, select or editable region. */
export function isTextEntry(target) {
  const el = asElement(target);
  if (!el) return false;
  const tag = String(el.tagName || '').toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable === true;
}

/** A control of its own: buttons, links, form fields, summaries, editable regions and their roles. */
export function isInteractiveTarget(target) {
  return closestOf(target, INTERACTIVE);
}

/** Whether the focused element answers this key itself (Tab in a control, arrows in a menu, ...). */
export function targetOwnsKey(target, key) {
  const owners = KEY_OWNERS[keyName({ key })];
  return Boolean(owners) && owners.some((selector) => closestOf(target, selector));
}

function shown(el) {
  if (el.hidden || el.getAttribute('aria-hidden') === 'true') return false;
  return typeof el.getClientRects !== 'function' || el.getClientRects().length > 0;
}

/** Whether a dialog, the board picker or the settings panel is showing. */
export function modalOpen(doc = globalThis.document) {
  const found = doc?.querySelectorAll?.(MODAL_SURFACES);
  return Boolean(found) && [...found].some(shown);
}
