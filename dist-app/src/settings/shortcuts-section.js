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

/** The Shortcuts page `{el, reveal, destroy}`; `shortcuts()` answers the service or null. */
export function buildShortcutsSection({ store, shortcuts, doc = globalThis.document }) {
  const service = () => (typeof shortcuts === 'function' ? shortcuts() : shortcuts) ?? null;
  const isMac = platformIsMac();
  const el = make(doc, 'div', 'settings-page-body');
  const group = section(doc, 'Shortcuts');
  const search = make(doc, 'input', 'settings-search', {
    type: 'search',
    placeholder: 'Search shortcuts…',
    'aria-label': 'Search shortcuts',
  });
  const resetAll = button(doc, 'Reset all to defaults', 'settings-shortcuts-reset');
  const list = make(doc, 'div', 'settings-shortcuts');
  group.append(
    hint(
      doc,
      'Most of these ship empty on purpose — they are here for you to set, not to surprise you. The unset ones are listed first. Press Set, then the keys you want; Esc cancels.',
    ),
    search,
    resetAll,
    list,
  );
  el.append(group);

  let recording = null; // {id, held: Set, peak, preview}

  function stopRecording() {
    recording = null;
    paint();
  }

  function rowEl(r, svc) {
    const line = make(doc, 'div', 'settings-shortcut', { 'data-shortcut-id': r.id });
    line.append(textEl(doc, 'span', 'settings-label', r.label));
    const live = recording?.id === r.id;
    const shown = live ? recording.preview || 'Hold the keys…' : r.display || 'Unassigned';
    line.append(textEl(doc, 'span', 'settings-keys', shown));
    if (isMouseBinding(r.keys)) {
      line.append(textEl(doc, 'span', 'settings-meta', 'mouse — fixed'));
    } else {
      const set = button(doc, live ? 'Hold the keys…' : 'Set', `shortcut-set:${r.id}`, 'btn btn-quiet shortcut-set');
      set.addEventListener('click', () => {
        if (recording?.id === r.id) return stopRecording();
        recording = { id: r.id, held: new Set(), peak: '', preview: '' };
        paint();
      });
      line.append(set);
      if (r.keys) {
        const clear = button(doc, 'Clear', `shortcut-clear:${r.id}`, 'btn btn-quiet');
        clear.addEventListener('click', () => {
          svc.setKeys(r.id, '');
          paint();
        });
        line.append(clear);
      }
      if (!r.isDefault) {
        const def = svc.defaultKeysFor(r.id);
        const reset = button(doc, 'Reset', `shortcut-reset:${r.id}`, 'btn btn-quiet');
        reset.title = def ? `Back to ${formatKeys(def, isMac)}` : 'Back to unset';
        reset.addEventListener('click', () => {
          svc.resetOne(r.id);
          paint();
        });
        line.append(reset);
      }
    }
    if (r.conflict) line.append(textEl(doc, 'span', 'settings-conflict', r.conflict));
    return line;
  }

  function paint() {
    const svc = service();
    if (!svc) {
      resetAll.hidden = true;
      list.replaceChildren(hint(doc, 'Shortcuts are still starting up.'));
      return;
    }
    const rows = svc.rows(isMac);
    resetAll.hidden = rows.every((r) => r.isDefault);
    const { unassigned, inUse } = groupShortcutRows(rows, search.value);
    if (unassigned.length + inUse.length === 0) {
      list.replaceChildren(hint(doc, `Nothing matches \u201c${search.value.trim()}\u201d.`));
      return;
    }
    const parts = [];
    if (unassigned.length)
      parts.push(textEl(doc, 'h4', 'settings-subheading', 'Unassigned'), ...unassigned.map((r) => rowEl(r, svc)));
    if (inUse.length)
      parts.push(textEl(doc, 'h4', 'settings-subheading', 'In use'), ...inUse.map((r) => rowEl(r, svc)));
    list.replaceChildren(...parts);
  }

  resetAll.addEventListener('click', () => {
    const svc = service();
    if (!svc) return;
    svc.resetAll();
    recording = null;
    paint();
    store?.emit?.('notice', { text: 'Every shortcut is back to its default.', kind: 'ok' });
  });
  search.addEventListener('input', paint);

  // While a row records, every key press anywhere is taken first and goes no further.
  const onDown = (event) => {
    if (!recording) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.key === 'Escape') return stopRecording();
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
    paint();
  };
  const onUp = (event) => {
    if (!recording) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const { id, peak } = recording;
    recording = null;
    if (peak) service()?.setKeys(id, peak);
    paint();
  };
  const onPress = (event) => {
    if (!recording || event.target?.closest?.('.shortcut-set')) return;
    stopRecording();
  };
  const win = doc.defaultView;
  win?.addEventListener('keydown', onDown, true);
  win?.addEventListener('keyup', onUp, true);
  doc.addEventListener('pointerdown', onPress, true);

  return {
    el,
    recording: () => (recording ? { ...recording, held: [...recording.held] } : null),
    reveal() {
      recording = null;
      search.value = '';
      paint();
    },
    destroy() {
      win?.removeEventListener('keydown', onDown, true);
      win?.removeEventListener('keyup', onUp, true);
      doc.removeEventListener('pointerdown', onPress, true);
    },
  };
}
