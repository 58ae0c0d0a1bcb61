// The page's fault registry: guarded calls record what failed under a scope, a chip on the
// board shows the count, and a presence table says which subsystems are in place.

export const ABSENT = Object.freeze({ absent: true });

const faults = new Map();
const watchers = new Set();
const slots = new Map();

function messageOf(error) {
  if (error === undefined || error === null) return 'unknown fault';
  if (typeof error === 'string') return error || 'unknown fault';
  let text = '';
  try {
    text = error.message ? String(error.message) : String(error);
  } catch {
    text = '';
  }
  return text || 'unknown fault';
}

export function recordFault(scope, error) {
  const key = typeof scope === 'string' && scope ? scope : 'unknown';
  const before = faults.get(key);
  const record = { scope: key, message: messageOf(error), at: new Date().toISOString(), count: (before?.count ?? 0) + 1, error };
  faults.set(key, record);
  try {
    console.error(`Vantrel fault [${key}]:`, error);
  } catch {
    // a broken console must not break the record
  }
  for (const fn of [...watchers]) {
    try {
      fn(record);
    } catch (err) {
      console.error('Vantrel: a fault watcher threw:', err);
    }
  }
  return record;
}

export function onFault(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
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

export function guard(scope, fn, fallback) {
  try {
    return fn();
  } catch (error) {
    recordFault(scope, error);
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
  return { ok: missing.length === 0, missing: missing.sort(), optional: optional.sort(), versions, faults: faultList() };
}

export function resetRegistry() {
  faults.clear();
  watchers.clear();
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
  const onClick = () => doc.dispatchEvent(new CustomEvent('vantrel-fault-detail', { detail: state.detail }));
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
