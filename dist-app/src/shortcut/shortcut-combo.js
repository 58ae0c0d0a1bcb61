// The key-combination language: how bindings are written ("Ctrl/Cmd+Y / Ctrl/Cmd+Shift+Z"),
// how they compare (canonical forms), how events become combinations, and how bindings are
// shown. Pure apart from reading the platform for `platformIsMac`.

import { isTabKey } from '../common/keys.js';

const COMBO_SEPARATOR = ' / ';
const MOD_ORDER = Object.freeze(['ctrl/cmd', 'ctrl', 'cmd', 'alt', 'shift']);
const MOD_OF = Object.freeze({
  control: 'ctrl',
  ctrl: 'ctrl',
  command: 'cmd',
  meta: 'cmd',
  cmd: 'cmd',
  option: 'alt',
  alt: 'alt',
  shift: 'shift',
  'ctrl/cmd': 'ctrl/cmd',
  'cmd/ctrl': 'ctrl/cmd',
});
const PLUS_KEY = '+';

// Event key names that have a second spelling.
const KEY_ALIASES = Object.freeze({
  ' ': 'Space',
  Spacebar: 'Space',
  Esc: 'Escape',
  Del: 'Delete',
  Left: 'ArrowLeft',
  Right: 'ArrowRight',
  Up: 'ArrowUp',
  Down: 'ArrowDown',
});
// "Super" and "Hyper" are how Linux engines name the OS key.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper']);

/** Names of the mouse buttons by `event.button`; any other button is "Mouse <n>". */
export const MOUSE_BUTTON_NAMES = Object.freeze([
  'Click',
  'Middle-click',
  'Right-click',
  'Back Mouse',
  'Forward Mouse',
]);

// Event modifiers in the order a combination names them.
const EVENT_MODS = Object.freeze([
  ['ctrlKey', 'Ctrl'],
  ['metaKey', 'Cmd'],
  ['altKey', 'Alt'],
  ['shiftKey', 'Shift'],
]);

/** The binding text with runs of white space as one blank, trimmed; "" for anything not text. */
export function cleanText(text) {
  return typeof text === 'string' ? text.replace(/\s+/g, ' ').trim() : '';
}

/** The combinations of a binding, in order. */
export function splitCombos(binding) {
  const text = cleanText(binding);
  return text
    ? text
        .split(COMBO_SEPARATOR)
        .map((c) => c.trim())
        .filter(Boolean)
    : [];
}

/** `{mods, keys}` of one combination (mods in canonical order, keys sorted, lower case), or null. */
export function parseCombo(text) {
  const clean = cleanText(text);
  if (!clean) return null;
  const mods = new Set();
  const keys = new Set();
  for (const raw of clean.split('+')) {
    const part = raw.trim().toLowerCase();
    if (part === '') keys.add(PLUS_KEY);
    else if (Object.hasOwn(MOD_OF, part)) mods.add(MOD_OF[part]);
    else keys.add(part);
  }
  if (keys.size === 0) return null;
  return {
    mods: MOD_ORDER.filter((m) => mods.has(m)),
    keys: [...keys].sort(),
  };
}

// A key whose character already carries the Shift ("+", "_", "?", "!") is reached with
// Shift on most layouts and without it on others (the keypad "+"), so for such keys Shift
// is not part of what the combination means.
const isSymbolKey = (key) => key.length === 1 && key.toUpperCase() === key.toLowerCase() && !/\s/.test(key);

function canonParsed(parsed) {
  if (!parsed) return '';
  const symbolsOnly = parsed.keys.every(isSymbolKey);
  const mods = symbolsOnly ? parsed.mods.filter((m) => m !== 'shift') : parsed.mods;
  return [...mods, ...parsed.keys].join('+');
}

const asParsed = (combo) => (combo && typeof combo === 'object' ? combo : parseCombo(combo));

/** The canonical form of one combination ("ctrl/cmd+shift+a"), or "" when it is none. */
export function canonOne(combo) {
  return canonParsed(asParsed(combo));
}

/** The canonical forms a combination matches: with ctrl/cmd, one with ctrl and one with cmd. */
export function canonVariants(combo) {
  const parsed = asParsed(combo);
  if (!parsed) return [];
  if (!parsed.mods.includes('ctrl/cmd')) return [canonParsed(parsed)];
  const variants = new Set();
  for (const stand of ['ctrl', 'cmd']) {
    const mods = new Set(parsed.mods.filter((m) => m !== 'ctrl/cmd'));
    mods.add(stand);
    variants.add(canonParsed({ mods: MOD_ORDER.filter((m) => mods.has(m)), keys: parsed.keys }));
  }
  return [...variants];
}

/** The canonical variants of every combination of a binding. */
export function bindingVariants(binding) {
  const out = new Set();
  for (const combo of splitCombos(binding)) for (const v of canonVariants(combo)) out.add(v);
  return out;
}

/** Whether one of the binding's combinations shares a canonical variant with `combo`. */
export function keysMatchCombo(binding, combo) {
  const wanted = canonVariants(combo);
  if (wanted.length === 0) return false;
  const have = bindingVariants(binding);
  return wanted.some((v) => have.has(v));
}

/** The key's name as combinations write it; "" for a modifier key alone or no key. */
export function keyName(event) {
  if (isTabKey(event)) return 'Tab';
  const raw = event && typeof event.key === 'string' ? event.key : '';
  if (!raw || MODIFIER_KEYS.has(raw)) return '';
  const name = Object.hasOwn(KEY_ALIASES, raw) ? KEY_ALIASES[raw] : raw;
  if (/^f\d{1,2}$/i.test(name)) return name.toUpperCase();
  if (name.length === 1) return name.toUpperCase();
  return name;
}

function withMods(event, parts) {
  const mods = EVENT_MODS.filter(([flag]) => event && event[flag]).map(([, label]) => label);
  return [...mods, ...parts].join('+');
}

/** "Ctrl+Shift+Z" for a key press; "" when it names no key. */
export function comboFromKeyEvent(event) {
  const name = keyName(event);
  return name ? withMods(event, [name]) : '';
}

/** The chord of every held non-modifier key (sorted) after the event's modifiers; "" for none. */
export function comboFromHeldKeys(event, held) {
  const keys = [...(held || [])].filter((k) => typeof k === 'string' && k && !MODIFIER_KEYS.has(k)).sort();
  return keys.length ? withMods(event, keys) : '';
}

/** "Ctrl+Middle-click" and the like for a mouse press. */
export function comboFromMouseEvent(event) {
  const button = Number(event?.button);
  const name = MOUSE_BUTTON_NAMES[button] ?? `Mouse ${Number.isFinite(button) ? button : 0}`;
  return withMods(event, [name]);
}

/** "Wheel up" (scrolling up) or "Wheel down", with modifiers; "" when the wheel did not move up or down. */
export function comboFromWheelEvent(event) {
  const dy = Number(event?.deltaY);
  if (!Number.isFinite(dy) || dy === 0) return '';
  return withMods(event, [dy < 0 ? 'Wheel up' : 'Wheel down']);
}

/** Whether the platform or user-agent text names a Mac, iPhone or iPad. */
export function platformIsMac(nav = globalThis.navigator) {
  const text = `${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`.toLowerCase();
  return /mac|iphone|ipad/.test(text);
}

const MOD_LABELS = Object.freeze({
  'ctrl/cmd': (mac) => (mac ? 'Cmd' : 'Ctrl'),
  ctrl: () => 'Ctrl',
  cmd: () => 'Cmd',
  alt: (mac) => (mac ? 'Option' : 'Alt'),
  shift: () => 'Shift',
});

function keyLabel(raw) {
  if (raw.length === 1) return raw.toUpperCase();
  // Words start after a blank: "wheel up" shows as "Wheel Up", "middle-click" as "Middle-click".
  return raw.replace(/(^|\s)(\S)/g, (_, lead, ch) => lead + ch.toUpperCase());
}

/** One combination as shown to the user ("Ctrl+Shift+Z", on a Mac "Cmd+Shift+Z"). */
export function formatCombo(text, isMac = false) {
  const clean = cleanText(text);
  const parsed = parseCombo(clean);
  if (!parsed) return clean;
  const keys = new Map();
  for (const raw of clean.split('+')) {
    const part = raw.trim();
    const lower = part.toLowerCase();
    if (part === '') keys.set(PLUS_KEY, PLUS_KEY);
    else if (!Object.hasOwn(MOD_OF, lower) && !keys.has(lower)) keys.set(lower, part);
  }
  const modLabels = parsed.mods.map((m) => MOD_LABELS[m](isMac));
  const keyLabels = parsed.keys.map((k) => keyLabel(keys.get(k) ?? k));
  return [...new Set([...modLabels, ...keyLabels])].join('+');
}

/** A whole binding as shown: its combinations formatted and joined by " / ". */
export function formatKeys(binding, isMac = false) {
  return splitCombos(binding)
    .map((c) => formatCombo(c, isMac))
    .join(COMBO_SEPARATOR);
}
