// The Shortcuts page: every command with its keys, unset ones first, a search, and recording a
// new chord: the longest chord held during the recording becomes the keys at the first release.

import { keyName, formatKeys } from '../shortcut/shortcut-combo.js';
import { platformIsMac } from '../shortcut/shortcut-combo.js';
import { make, textEl, section, hint, button } from './settings-dom.js';

const MODS = Object.freeze([
  ['ctrlKey', 'Ctrl'],
  ['metaKey', 'Cmd'],
  ['altKey', 'Alt'],
  ['shiftKey', 'Shift'],
]);
export const CHORD_PARTS = 4;

/** The chord of a recording: modifiers in the order Ctrl, Cmd, Alt, Shift, then the held keys sorted; at most 4 parts. */
export function chordOf(event, held) {
  const mods = MODS.filter(([flag]) => event?.[flag]).map(([, label]) => label);
  const keys = [...(held ?? [])].filter(Boolean).sort();
  return [...mods, ...keys].slice(0, CHORD_PARTS).join('+');
}

/** The peak after `chord`: the longer one, a tie going to the newer. */
export function nextPeak(peak, chord) {
  if (!chord) return peak;
  if (!peak) return chord;
  return chord.split('+').length >= peak.split('+').length ? chord : peak;
}

/** Keys fixed to a mouse button or the wheel cannot be changed here. */
export function isMouseBinding(keys) {
  return /click|wheel|mouse/i.test(String(keys ?? ''));
}

/** The service's rows split into unset ("Unassigned") and set ("In use"), kept by the query. */
export function groupShortcutRows(rows, query = '') {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  const keep = (r) =>
    !q ||
    [r.label, r.group, r.display, r.id].some((t) =>
      String(t ?? '')
        .toLowerCase()
        .includes(q),
    );
  const kept = (rows ?? []).filter(keep);
  return { unassigned: kept.filter((r) => !r.keys), inUse: kept.filter((r) => r.keys) };
}

const MODIFIER_KEYS = new Set(['Control', 'Meta', 'Alt', 'Shift', 'AltGraph', 'OS']);

const SHORTCUTS_HINT =
  'Most of these ship empty on purpose — they are here for you to set, not to surprise you. The unset ones are listed first. Press Set, then the keys you want; Esc cancels.';

/** The Shortcuts page `{el, reveal, destroy}`; `shortcuts()` answers the service or null. */
export function buildShortcutsSection({ store, shortcuts, doc = globalThis.document }) {
  const el = make(doc, 'div', 'settings-page-body');
  const group = section(doc, 'Shortcuts');
  // The page's state record; the free functions below take it.
  const s = {
    store,
    doc,
    service: () => (typeof shortcuts === 'function' ? shortcuts() : shortcuts) ?? null,
    isMac: platformIsMac(),
    search: make(doc, 'input', 'settings-search', {
      type: 'search',
      placeholder: 'Search shortcuts…',
      'aria-label': 'Search shortcuts',
    }),
    resetAll: button(doc, 'Reset all to defaults', 'settings-shortcuts-reset'),
    list: make(doc, 'div', 'settings-shortcuts'),
    recording: null, // {id, held: Set, peak, preview}
  };
  group.append(hint(doc, SHORTCUTS_HINT), s.search, s.resetAll, s.list);
  el.append(group);

  s.resetAll.addEventListener('click', () => resetAll(s));
  s.search.addEventListener('input', () => paint(s));
  const onDown = (event) => recordDown(s, event);
  const onUp = (event) => recordUp(s, event);
  const onPress = (event) => {
    if (!s.recording || event.target?.closest?.('.shortcut-set')) return;
    stopRecording(s);
  };
  const win = doc.defaultView;
  win?.addEventListener('keydown', onDown, true);
  win?.addEventListener('keyup', onUp, true);
  doc.addEventListener('pointerdown', onPress, true);

  return {
    el,
    recording: () => (s.recording ? { ...s.recording, held: [...s.recording.held] } : null),
    reveal() {
      s.recording = null;
      s.search.value = '';
      paint(s);
    },
    destroy() {
      win?.removeEventListener('keydown', onDown, true);
      win?.removeEventListener('keyup', onUp, true);
      doc.removeEventListener('pointerdown', onPress, true);
    },
  };
}

function stopRecording(s) {
  s.recording = null;
  paint(s);
}

function rowEl(s, r, svc) {
  const { doc } = s;
  const line = make(doc, 'div', 'settings-shortcut', { 'data-shortcut-id': r.id });
  line.append(textEl(doc, 'span', 'settings-label', r.label));
  const live = s.recording?.id === r.id;
  const shown = live ? s.recording.preview || 'Hold the keys…' : r.display || 'Unassigned';
  line.append(textEl(doc, 'span', 'settings-keys', shown));
  if (isMouseBinding(r.keys)) line.append(textEl(doc, 'span', 'settings-meta', 'mouse — fixed'));
  else line.append(...rowButtons(s, r, svc, live));
  if (r.conflict) line.append(textEl(doc, 'span', 'settings-conflict', r.conflict));
  return line;
}

// Set, and Clear and Reset where they apply.
function rowButtons(s, r, svc, live) {
  const { doc } = s;
  const out = [];
  const set = button(doc, live ? 'Hold the keys…' : 'Set', `shortcut-set:${r.id}`, 'btn btn-quiet shortcut-set');
  set.addEventListener('click', () => {
    if (s.recording?.id === r.id) return stopRecording(s);
    s.recording = { id: r.id, held: new Set(), peak: '', preview: '' };
    paint(s);
  });
  out.push(set);
  if (r.keys) {
    const clear = button(doc, 'Clear', `shortcut-clear:${r.id}`, 'btn btn-quiet');
    clear.addEventListener('click', () => {
      svc.setKeys(r.id, '');
      paint(s);
    });
    out.push(clear);
  }
  if (!r.isDefault) {
    const def = svc.defaultKeysFor(r.id);
    const reset = button(doc, 'Reset', `shortcut-reset:${r.id}`, 'btn btn-quiet');
    reset.title = def ? `Back to ${formatKeys(def, s.isMac)}` : 'Back to unset';
    reset.addEventListener('click', () => {
      svc.resetOne(r.id);
      paint(s);
    });
    out.push(reset);
  }
  return out;
}

function paint(s) {
  const { doc, list, resetAll, search } = s;
  const svc = s.service();
  if (!svc) {
    resetAll.hidden = true;
    list.replaceChildren(hint(doc, 'Shortcuts are still starting up.'));
    return;
  }
  const rows = svc.rows(s.isMac);
  resetAll.hidden = rows.every((r) => r.isDefault);
  const { unassigned, inUse } = groupShortcutRows(rows, search.value);
  if (unassigned.length + inUse.length === 0) {
    list.replaceChildren(hint(doc, `Nothing matches \u201c${search.value.trim()}\u201d.`));
    return;
  }
  const parts = [];
  if (unassigned.length)
    parts.push(textEl(doc, 'h4', 'settings-subheading', 'Unassigned'), ...unassigned.map((r) => rowEl(s, r, svc)));
  if (inUse.length)
    parts.push(textEl(doc, 'h4', 'settings-subheading', 'In use'), ...inUse.map((r) => rowEl(s, r, svc)));
  list.replaceChildren(...parts);
}

function resetAll(s) {
  const svc = s.service();
  if (!svc) return;
  svc.resetAll();
  s.recording = null;
  paint(s);
  s.store?.emit?.('notice', { text: 'Every shortcut is back to its default.', kind: 'ok' });
}

// While a row records, every key press anywhere is taken first and goes no further.
function recordDown(s, event) {
  const recording = s.recording;
  if (!recording) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.key === 'Escape') return stopRecording(s);
  if (event.repeat) return;
  const name = MODIFIER_KEYS.has(event.key) ? '' : keyName(event);
  if (name) recording.held.add(name);
  const chord = chordOf(event, recording.held);
  if (recording.held.size > 0) {
    recording.peak = nextPeak(recording.peak, chord);
    recording.preview = recording.peak;
  } else {
    recording.preview = chord;
  }
  paint(s);
}

function recordUp(s, event) {
  if (!s.recording) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const { id, peak } = s.recording;
  s.recording = null;
  if (peak) s.service()?.setKeys(id, peak);
  paint(s);
}
