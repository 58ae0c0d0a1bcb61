// The History panel's limits form: how many checkpoints are kept and for how long, how far undo
// reaches, how large the history file may grow, and the automatic checkpoints. Each field is
// checked and saved when it is left or Enter is pressed, and the panel is painted again.

import { historyLimits, readHistoryLimits, setHistoryLimits } from './history.js';
import { RETENTION } from './snapshots.js';
import { readAutoSnapshotPreference, setAutoSnapshotPreference, AUTO_SNAPSHOT_DEFAULT } from './auto-snapshot.js';
import { historyByteCap } from '../storage/index.js';
import { make } from '../settings/settings-dom.js';

const MINUTES_MAX = 600;

// An element with its attributes and, when given, its text.
function el(doc, tag, className, attrs = {}, text) {
  const node = make(doc, tag, className, attrs);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function limitFieldId(label) {
  return `hist-limit-${label.toLowerCase().replace(/[^a-z]+/g, '-')}`;
}

export const LIMIT_ROWS = Object.freeze([
  {
    key: 'checkpointsKept',
    label: 'Checkpoints kept',
    high: historyLimits.checkpointsKept.max,
    shows: (limits) => limits.checkpointsKept || RETENTION.maxNamedPoints,
    explain: () =>
      'Oldest first, and the drop is announced by name. A checkpoint is one marker in the log, not a copy of the board — the cost of a big number is a list you cannot read, not disk. Default 40.',
  },
  {
    key: 'keepDays',
    label: 'Keep checkpoints for (days)',
    high: historyLimits.keepDays.max,
    shows: (limits) => limits.keepDays,
    explain: () =>
      '0 is forever, and it is the default because turning this on deletes things. Older markers go when you mark a new one — never while a board is loading — and they are named as they go.',
  },
  {
    key: 'undoDepth',
    label: 'Undo steps',
    high: historyLimits.undoDepth.max,
    warnAbove: historyLimits.undoDepth.warn,
    warning:
      'Above 250 steps every undo in the chain is held in memory at once. Nothing breaks; a very large board will simply use more of it.',
    shows: (limits, store) => store.log.UNDO_DEPTH,
    explain: ({ undo }) =>
      `How far ${undo} reaches. This shipped at 50 from the first build and is 100 now — it is the number that made three of your checkpoints unreachable, and it is not the same number as the restorable path, which walks further back.`,
  },
  {
    key: 'logMB',
    label: 'History file size (MB)',
    high: historyLimits.logMB.max,
    warnAbove: historyLimits.logMB.warn,
    warning:
      'This is the one that costs you smoothness. The sidecar is rewritten in full on every commit, so a bigger ceiling means a longer write inside the next drag — the move-node stutter, coming back later rather than never.',
    shows: () => Math.round(historyByteCap() / 1048576),
    explain: ({ entries, cap }) =>
      `The sidecar beside the project file. ${entries} of ${cap} entries are held, and what governs the file is this size rather than that count.`,
  },
]);

function limitField(form, rowDef, limits) {
  const { doc, store, storage, undoKeys, notice, paint } = form;
  const id = limitFieldId(rowDef.label);
  const line = el(doc, 'div', 'hist-limit');
  const label = el(doc, 'label', 'hist-limit-label', { for: id }, rowDef.label);
  const input = el(doc, 'input', 'hist-limit-field', { id, type: 'text', inputmode: 'numeric' });
  input.value = String(rowDef.shows(limits, store));
  const stats = store.log.stats();
  const explain = el(
    doc,
    'p',
    'hist-limit-explain',
    {},
    rowDef.explain({ undo: undoKeys, entries: stats.entries, cap: stats.cap }),
  );
  let done = false;
  const save = () => {
    if (done) return;
    done = true;
    const text = input.value.trim();
    const value = text === '' ? NaN : Number(text);
    if (!Number.isFinite(value) || value < 0 || value > rowDef.high) {
      notice(`That has to be a whole number between 0 and ${rowDef.high}.`, 'bad');
      paint();
      return;
    }
    const rounded = Math.round(value);
    setHistoryLimits({ [rowDef.key]: rounded }, store, storage);
    if (rowDef.warnAbove !== undefined && rounded > rowDef.warnAbove) notice(rowDef.warning, 'bad');
    paint();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      save();
    }
  });
  input.addEventListener('blur', save);
  line.append(label, input, explain);
  return line;
}

// Paints the form into `host`: a toggle, and the fields while `form.open`. `form` holds the
// panel's `doc`, `store`, `storage`, `undoKeys` (the undo keys as shown), `notice(text, kind)`,
// `paint()` (the panel's) and `toggle()`.
export function paintLimitsForm(host, form) {
  const { doc, storage } = form;
  host.replaceChildren();
  const toggle = el(
    doc,
    'button',
    'hist-limits-toggle',
    { type: 'button', 'aria-expanded': String(form.open) },
    'Limits',
  );
  toggle.addEventListener('click', form.toggle);
  host.append(toggle);
  if (!form.open) return;
  const body = el(doc, 'div', 'hist-limits-body');
  const pref = readAutoSnapshotPreference(storage);
  body.append(autoLineOf(form, pref), minutesLineOf(form, pref));
  const limits = readHistoryLimits(storage);
  for (const rowDef of LIMIT_ROWS) body.append(limitField(form, rowDef, limits));
  host.append(body);
}

// The switch of the automatic checkpoints.
function autoLineOf(form, pref) {
  const { doc, storage, paint } = form;
  const autoLine = el(doc, 'div', 'hist-limit hist-auto');
  const auto = el(doc, 'input', '', {
    id: 'hist-auto-on',
    type: 'checkbox',
    'data-chrome-key': 'settings-autosnapshot-on',
  });
  auto.checked = pref.enabled;
  auto.addEventListener('change', () => {
    setAutoSnapshotPreference({ enabled: auto.checked }, storage);
    paint();
  });
  const autoLabel = el(doc, 'label', 'hist-limit-label', { for: 'hist-auto-on' });
  autoLabel.append(auto, ' Take a checkpoint while I work');
  autoLine.append(
    autoLabel,
    el(
      doc,
      'p',
      'hist-limit-explain',
      {},
      'A checkpoint is a point in this list you can go back to. This one is taken on a timer while the board is changing — never when nothing has moved, so time away from the desk does not spend the checkpoints you keep. It is separate from saving: your work is written to disk moments after every edit, whatever this says. Switching it off stops it straight away.',
    ),
  );
  return autoLine;
}

// How often the automatic checkpoints are taken.
function minutesLineOf(form, pref) {
  const { doc, storage, paint } = form;
  const minutesLine = el(doc, 'div', 'hist-limit');
  const minutes = el(doc, 'input', 'hist-limit-field', {
    id: 'hist-auto-minutes',
    type: 'number',
    min: '1',
    max: String(MINUTES_MAX),
    step: '1',
    'data-chrome-key': 'settings-autosnapshot-minutes',
  });
  minutes.value = String(pref.everyMinutes);
  minutes.disabled = !pref.enabled;
  let minutesSaved = false;
  const saveMinutes = () => {
    if (minutesSaved) return;
    minutesSaved = true;
    const value = Number(minutes.value);
    setAutoSnapshotPreference(
      {
        everyMinutes:
          Number.isFinite(value) && minutes.value.trim() !== '' ? value : AUTO_SNAPSHOT_DEFAULT.everyMinutes,
      },
      storage,
    );
    paint();
  };
  minutes.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') saveMinutes();
  });
  minutes.addEventListener('blur', saveMinutes);
  minutesLine.append(
    el(doc, 'label', 'hist-limit-label', { for: 'hist-auto-minutes' }, 'How often (minutes)'),
    minutes,
    el(
      doc,
      'p',
      'hist-limit-explain',
      {},
      'A new interval takes effect straight away — the running timer is re-armed rather than waiting for the next launch. The floor is 1 minute; the default is 10.',
    ),
  );
  return minutesLine;
}
