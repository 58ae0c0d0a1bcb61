// The page's fault registry: guarded calls and every caught failure record what failed under a
// scope, a chip on the board shows the count, and a presence table says which subsystems are in
// place. It is also the page's one writer of console lines.
import { createListeners } from './listeners.js';

export const ABSENT = Object.freeze({ absent: true });

const faults = new Map();
const slots = new Map();
let watcherBus = null;

// A watcher that throws is written down, never recorded: recording it would call it again.
function watchers() {
  watcherBus ??= createListeners((error) => logLine('error', ['Vantrel: a fault watcher threw:', error]));
  return watcherBus;
}

// The words of a failure as it reaches the page: a refusal's sentence, an error's message, a
// text as it is, anything else written as text. `fallback` stands for words that come out empty,
// and for no failure at all when it is given.
export function messageOf(error, fallback) {
  let text = '';
  try {
    if (typeof error === 'string') text = error;
    else if (error && typeof error === 'object' && typeof error.sentence === 'string' && error.sentence)
      text = error.sentence;
    else if (error && typeof error === 'object' && error.message) text = String(error.message);
    else if (error != null || fallback === undefined) text = String(error);
  } catch {
    text = '';
  }
  return text || (fallback ?? '');
}

// Writes one console line at `level` ("error", "warn" or "log"); a broken or partial console
// never breaks the caller. `say` is the console to write to (tests hand in their own).
export function logLine(level, args, say = globalThis.console) {
  try {
    say?.[level]?.(...args);
  } catch {
    // a broken console must not break the caller
  }
}

// Records a caught failure and writes its console line: the registry's own ("Vantrel fault
// [scope]:" and the error) unless `options.line` gives one, either the line's arguments or a
// text the error follows. `options.level` is "error" (the default) or "warn"; `options.console`
// is the console to write to.
export function recordFault(scope, error, options = {}) {
  const key = typeof scope === 'string' && scope ? scope : 'unknown';
  const before = faults.get(key);
  const record = {
    scope: key,
    message: messageOf(error, 'unknown fault'),
    at: new Date().toISOString(),
    count: (before?.count ?? 0) + 1,
    error,
  };
  faults.set(key, record);
  const line = options.line ?? `Vantrel fault [${key}]:`;
  logLine(options.level === 'warn' ? 'warn' : 'error', Array.isArray(line) ? line : [line, error], options.console);
  watchers().emit('fault', record);
  return record;
}

export function onFault(fn) {
  return watchers().on('fault', fn);
}

// The chip's click hands its detail text ("vantrel-fault-detail") to whoever asked for it.
export function onFaultDetail(fn) {
  return watchers().on('vantrel-fault-detail', fn);
}

export function faultList() {
  return [...faults.values()].map(({ scope, message, at, count }) => ({ scope, message, at, count }));
}

export function faultOf(scope) {
  return faults.get(scope) ?? null;
}

export function clearFault(scope) {
  faults.delete(scope);
}

// `options` are recordFault's, for the console line of a failure.
export function guard(scope, fn, fallback, options) {
  try {
    return fn();
  } catch (error) {
    recordFault(scope, error, options);
    return fallback;
  }
}

function slot(name) {
  let s = slots.get(name);
  if (!s) slots.set(name, (s = { name, required: false, stub: ABSENT, api: null, version: null, present: false }));
  return s;
}

export function expect(name, { required = false, stub } = {}) {
  const s = slot(name);
  s.required = Boolean(required);
  if (stub !== undefined) s.stub = stub;
  return s;
}

export function register(name, api, { required, stub, version } = {}) {
  const s = slot(name);
  if (required !== undefined) s.required = Boolean(required);
  if (stub !== undefined) s.stub = stub;
  s.api = api ?? null;
  s.present = api != null;
  s.version = version ?? null;
  return s;
}

export function unregister(name) {
  const s = slots.get(name);
  if (!s) return;
  s.api = null;
  s.present = false;
  s.version = null;
}

export function get(name) {
  const s = slots.get(name);
  if (!s) return ABSENT;
  if (s.present) return s.api;
  return s.stub ?? ABSENT;
}

export function isPresent(name) {
  return Boolean(slots.get(name)?.present);
}

export function audit() {
  const missing = [];
  const optional = [];
  const versions = {};
  for (const s of slots.values()) {
    if (s.present) versions[s.name] = s.version;
    else if (s.required) missing.push(s.name);
    else optional.push(s.name);
  }
  return {
    ok: missing.length === 0,
    missing: missing.sort(),
    optional: optional.sort(),
    versions,
    faults: faultList(),
  };
}

export function resetRegistry() {
  faults.clear();
  watchers().clear();
  slots.clear();
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The chip's text and tooltip for the missing slots and the recorded faults. */
export function chipText(missing, list) {
  const parts = [];
  if (missing.length) parts.push(`${plural(missing.length, 'subsystem')} missing`);
  if (list.length) parts.push(plural(list.length, 'fault'));
  const lines = [
    ...missing.map((name) => `missing: ${name}`),
    ...list.map((f) => `${f.scope}: ${f.message}${f.count > 1 ? ` (x${f.count})` : ''}`),
  ];
  return { text: parts.join(' · '), detail: lines.join('\n') };
}

export function mountBootAudit(hostEl) {
  const doc = hostEl.ownerDocument;
  const element = doc.createElement('button');
  element.type = 'button';
  element.className = 'fault-chip';
  element.hidden = true;
  const label = doc.createElement('span');
  label.className = 'fault-chip-label';
  element.append(label);
  hostEl.append(element);
  const missing = audit().missing;
  const state = { text: '', detail: '' };
  function refresh() {
    Object.assign(state, chipText(missing, faultList()));
    label.textContent = state.text;
    element.title = state.detail;
    element.hidden = state.text === '';
  }
  const onClick = () => watchers().emit('vantrel-fault-detail', state.detail);
  element.addEventListener('click', onClick);
  const off = onFault(refresh);
  refresh();
  return {
    element,
    state,
    refresh,
    dispose() {
      off();
      element.removeEventListener('click', onClick);
      element.remove();
    },
  };
}
