// The Assistant page's editor of the in-app seat: which program, its model and the options it
// declares, saved on every change; the model list read off this machine; Connect and
// Disconnect, which the AI mount answers over the page bus.
import { mountSelect } from '../menu/menu-select.js';
import { declaresOption } from './providers.js';
import {
  FAST_MODE_COST,
  describeRead,
  failureLines,
  readCatalogFailure,
  refreshSeatCatalog,
  reviewChoice,
  modelHasFast,
} from './seat-catalog.js';
import {
  BROWSER_SENTENCE,
  CLI_SEATS,
  CUSTOM_MODEL,
  UNCHOSEN,
  effortsFor,
  isDesktop,
  programNames,
  readActiveCliId,
  readSeatKnobs,
  seatById,
  seatCatalog,
  validateSeatChoice,
  writeActiveCliId,
  writeSeatKnobs,
} from './cli-seat.js';
import { nativeBridge } from '../app/native-bridge.js';
import { ACP_SEAT_ID, ACP_SEAT_NAME, readAcpChoice, writeAcpChoice } from './acp-seat.js';
import { buildAcpEditor } from './acp-editor.js';

const CHOOSE = 'Choose…';
const el = (doc, tag, className, text, attrs = {}) => {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
};

const ROWS = Object.freeze([
  {
    field: 'provider',
    label: 'Which program',
    hint: 'Which assistant this app starts for you. Everything below it stays grey until this is chosen.',
  },
  {
    field: 'model',
    label: 'Model',
    hint: 'Read off this machine, not shipped with the app. Choose "Type an id…" only for a model newer than the last read.',
  },
  {
    field: 'effort',
    label: 'Effort',
    hint: 'How hard it thinks — the levels THIS model takes. A model that takes none has no row here.',
  },
  { field: 'fast', label: 'Speed mode', hint: null },
  { field: 'web', label: 'Web access', hint: 'Board only, or allowed to search and fetch.' },
  {
    field: 'mode',
    label: 'Mode',
    hint: 'Ask and Plan read and answer without touching files. Agent can do more. Measured: Ask blocks file writes and shell even when the permission below is at its loosest.',
  },
  {
    field: 'permission',
    label: 'Permission',
    hint: 'How much this program may do without asking. Allow is the level that lets it use the board tools — measured: at the other two a board tool call waits for an approval that never arrives. It also governs its own file and shell access.',
  },
]);

const FIXED_CHOICES = Object.freeze({
  fast: [
    ['off', 'Normal'],
    ['on', 'Fast'],
  ],
  web: [
    ['off', 'Board only'],
    ['on', 'May reach the web'],
  ],
  mode: [
    ['ask', 'Ask — reads and answers, writes nothing (recommended)'],
    ['agent', 'Agent — may write files and run commands'],
  ],
  permission: [
    ['force', 'Allow — board tools work without prompting (recommended)'],
    ['auto-review', 'Auto-review — safe calls run, the rest are refused'],
    ['sandbox', 'Sandbox — run inside Cursor’s own sandbox'],
  ],
});

const statusKey = (s) => (s ? [s.phase, s.configId, s.model, s.busy === true].join('\u0000') : '');
const isRunning = (s) => s && (s.phase === 'running' || s.phase === 'starting');
const program = () => seatById(readActiveCliId());

function optionsFor(field, seat, knobs) {
  const choose = { id: UNCHOSEN, label: CHOOSE };
  if (field === 'provider')
    return [choose, ...CLI_SEATS.map((s) => ({ id: s.id, label: s.name })), { id: ACP_SEAT_ID, label: ACP_SEAT_NAME }];
  if (!seat) return [choose];
  if (field === 'model') {
    const models = seatCatalog(seat.id).catalog?.models ?? [];
    const list = [choose, ...models.map((m) => ({ id: m.id, label: m.label }))];
    if (knobs.model && !models.some((m) => m.id === knobs.model)) list.push({ id: knobs.model, label: knobs.model });
    return [...list, { id: CUSTOM_MODEL, label: 'Type an id…' }];
  }
  if (field === 'effort') {
    const levels = effortsFor(knobs.model, seat.id);
    const list = [choose, ...levels.map((l) => ({ id: l, label: l }))];
    if (knobs.effort && knobs.effort !== 'none' && !levels.includes(knobs.effort))
      list.push({ id: knobs.effort, label: `${knobs.effort} — this model does not offer it` });
    return list;
  }
  return [choose, ...FIXED_CHOICES[field].map(([id, label]) => ({ id, label }))];
}

function shown(field, seat, knobs) {
  if (field === 'provider') return true;
  if (!seat) return true;
  if (field === 'model') return true;
  if (field === 'effort') return effortsFor(knobs.model, seat.id).length > 0;
  if (field === 'fast') return modelHasFast(seatCatalog(seat.id).catalog, knobs.model);
  return declaresOption(seat.id, field);
}

// The editor's elements, one row per knob, appended to its root in reading order.
function buildParts(ed) {
  const { doc, root } = ed;
  root.append(el(doc, 'h3', 'settings-heading', 'The program'));
  root.append(
    el(
      doc,
      'p',
      'settings-hint',
      ed.desktop
        ? `${programNames()}, started by this app as a child process and handed this board’s tools over MCP. It works with the same undo, locks and activity log as everything else. Pick the program first; its model list is then read off this machine, and the rest is yours to choose — nothing here is chosen for you.`
        : BROWSER_SENTENCE,
    ),
  );
  ed.custom = el(doc, 'input', 'seat-custom-model', null, {
    type: 'text',
    placeholder: 'Model id, exactly as the program spells it',
    'aria-label': 'Model id',
  });
  ed.custom.hidden = true;
  for (const row of ROWS) {
    const line = el(doc, 'div', 'settings-row seat-row', null, { 'data-field': row.field });
    line.append(el(doc, 'span', 'settings-label', row.label));
    const mount = el(doc, 'span', 'seat-select');
    line.append(mount);
    const hintEl = el(doc, 'p', 'settings-hint seat-hint', row.hint ?? '');
    line.append(hintEl);
    if (row.field === 'model') line.append(ed.custom);
    ed.selects.set(
      row.field,
      mountSelect({
        mount,
        label: row.label,
        options: [{ id: UNCHOSEN, label: CHOOSE }],
        value: UNCHOSEN,
        onChange: ({ id }) => picked(ed, row.field, id),
      }),
    );
    ed.rowEls.set(row.field, { line, hintEl });
    root.append(line);
  }
  ed.note = el(doc, 'p', 'settings-hint seat-note', '', { 'aria-live': 'polite' });
  ed.readBtn = el(doc, 'button', 'btn seat-read', 'Update the model list', { type: 'button' });
  ed.catalogLine = el(doc, 'p', 'settings-hint seat-catalog');
  ed.catalogNotes = el(doc, 'div', 'settings-hint seat-catalog-notes');
  ed.connectBtn = el(doc, 'button', 'btn btn-primary seat-connect', 'Connect', {
    type: 'button',
    'data-chrome-key': 'seat-connect',
  });
  ed.disconnectBtn = el(doc, 'button', 'btn seat-disconnect', 'Disconnect', {
    type: 'button',
    'data-chrome-key': 'seat-disconnect',
  });
  const buttons = el(doc, 'div', 'settings-row seat-buttons');
  buttons.append(ed.connectBtn, ed.disconnectBtn);
  root.append(ed.note, ed.readBtn, ed.catalogLine, ed.catalogNotes, buttons);
  ed.cliParts = [ed.note, ed.readBtn, ed.catalogLine, ed.catalogNotes, buttons];
}

// The seat's status moves on its own (it connects, exits, signs out, takes a turn): the editor
// follows it while it stays open, repainting only when what it shows of the seat changed.
function seatState(ed) {
  const bag = {};
  ed.store?.emit?.('ai-seat-status', bag);
  if (!ed.offStatus && typeof bag.watch === 'function')
    ed.offStatus = bag.watch((s) => {
      if (statusKey(s) !== ed.shownStatus) paint(ed);
    });
  return bag.snapshot ?? null;
}

// The ACP agent's own block stands in for every row below the program while it is picked.
function paintAcp(ed, picked) {
  if (picked && !ed.acpBlock) {
    ed.acpBlock = buildAcpEditor({ store: ed.store, onChange: ed.onChange });
    ed.root.append(ed.acpBlock.el);
  }
  if (ed.acpBlock) ed.acpBlock.el.hidden = !picked;
  for (const part of ed.cliParts) part.hidden = picked;
  for (const row of ROWS) if (picked && row.field !== 'provider') ed.rowEls.get(row.field).line.hidden = true;
}

function paint(ed) {
  const acpPicked = readAcpChoice().picked;
  const seat = acpPicked ? null : program();
  const knobs = seat ? readSeatKnobs(seat.id) : {};
  for (const row of ROWS) {
    const select = ed.selects.get(row.field);
    const { line, hintEl } = ed.rowEls.get(row.field);
    select.setOptions(optionsFor(row.field, seat, knobs));
    const value = row.field === 'provider' ? (acpPicked ? ACP_SEAT_ID : seat?.id) : knobs[row.field];
    select.setValue(value && value !== 'none' ? value : UNCHOSEN);
    line.hidden = !shown(row.field, seat, knobs);
    select.elements.trigger.disabled = !ed.desktop || (row.field !== 'provider' && !seat);
    if (row.field === 'fast')
      hintEl.textContent = (seat && FAST_MODE_COST[seat.id]) || 'Faster, and it costs more per turn.';
  }
  const s = seatState(ed);
  ed.shownStatus = statusKey(s);
  const running = isRunning(s);
  const same = running && s.configId === seat?.id && s.model === knobs.model;
  ed.connectBtn.disabled = !ed.desktop || !seat || same;
  ed.connectBtn.textContent = running && !same ? 'Connect this one instead' : 'Connect';
  ed.disconnectBtn.disabled = !running;
  ed.readBtn.disabled = !ed.desktop || !seat || ed.reading;
  ed.readBtn.textContent = ed.reading ? 'Reading this machine…' : 'Update the model list';
  paintCatalog(ed, seat, knobs);
  paintAcp(ed, acpPicked);
}

function paintCatalog(ed, seat, knobs) {
  const { catalogLine, catalogNotes } = ed;
  catalogNotes.replaceChildren();
  if (ed.reading) {
    catalogLine.textContent = ed.readStatus;
    return;
  }
  if (!seat) {
    catalogLine.textContent = 'Pick a program above. Its model list is read off this machine as soon as you do.';
    return;
  }
  const { catalog, fromSeed } = seatCatalog(seat.id);
  if (!catalog) catalogLine.textContent = `Nothing is known about ${seat.name} on this machine yet.`;
  else if (fromSeed) catalogLine.textContent = catalog.notes[0] ?? '';
  else catalogLine.textContent = `${describeRead(catalog)}. ${catalog.models.length} models.`;
  const lines = [
    ...(fromSeed ? [] : (catalog?.notes ?? [])),
    ...failureLines(readCatalogFailure(seat.id)),
    ...reviewChoice(fromSeed ? null : catalog, {
      model: knobs.model,
      effort: knobs.effort === 'none' ? '' : knobs.effort,
      fast: knobs.fast === 'on',
    }).problems,
  ];
  for (const line of lines) catalogNotes.append(el(ed.doc, 'p', null, line));
}

function saidAfterSave(ed, seat) {
  const knobs = readSeatKnobs(seat.id);
  const checked = validateSeatChoice(seat.id, knobs);
  if (!checked.ok) return checked.reason;
  const s = seatState(ed);
  if (!isRunning(s)) return `Saved. Press Connect to start ${seat.name} with it.`;
  if (s.configId === seat.id && s.model === knobs.model) return `${seat.name} is already running with this choice.`;
  return 'Saved for the NEXT connect. The program running now keeps the model it started with — press “Connect this one instead”, or change the model in the chat window.';
}

async function readCatalog(ed, seat) {
  if (ed.reading || !ed.desktop) return;
  ed.reading = true;
  ed.readStatus = `Reading ${seat.name}'s model list off this machine…`;
  paint(ed);
  try {
    await refreshSeatCatalog(seat.id, ed.call);
  } finally {
    ed.reading = false;
    paint(ed);
  }
}

function pickedProvider(ed, id) {
  writeAcpChoice({ picked: id === ACP_SEAT_ID });
  if (id === ACP_SEAT_ID) {
    ed.note.textContent = '';
    paint(ed);
    ed.onChange();
    return;
  }
  writeActiveCliId(id === UNCHOSEN ? '' : id);
  const seat = program();
  ed.note.textContent = seat ? saidAfterSave(ed, seat) : '';
  paint(ed);
  ed.onChange();
  if (seat) readCatalog(ed, seat);
}

function picked(ed, field, id) {
  if (field === 'provider') return pickedProvider(ed, id);
  const seat = program();
  if (!seat) return;
  if (field === 'model' && id === CUSTOM_MODEL) {
    ed.custom.hidden = false;
    ed.custom.focus?.();
    return;
  }
  const { modelRefused } = writeSeatKnobs(seat.id, { [field]: id });
  ed.note.textContent = modelRefused || saidAfterSave(ed, seat);
  paint(ed);
  ed.onChange();
}

function typedModel(ed) {
  const seat = program();
  if (!seat) return;
  const { modelRefused } = writeSeatKnobs(seat.id, { model: ed.custom.value });
  ed.note.textContent = modelRefused || saidAfterSave(ed, seat);
  if (!modelRefused) ed.custom.hidden = true;
  paint(ed);
  ed.onChange();
}

async function connect(ed) {
  const seat = program();
  if (!seat) return;
  const bag = { seatId: seat.id };
  ed.store?.emit?.('ai-seat-connect', bag);
  if (!bag.result) {
    ed.note.textContent = 'No assistant is mounted on this board.';
    return;
  }
  const answer = await bag.result;
  ed.note.textContent = answer?.ok ? `${seat.name} connected.` : answer?.reason || 'The seat could not be started.';
  paint(ed);
}

async function disconnect(ed) {
  const name = seatState(ed)?.configName || program()?.name || 'The program';
  const bag = {};
  ed.store?.emit?.('ai-seat-disconnect', bag);
  await bag.result;
  ed.note.textContent = `${name} disconnected.`;
  paint(ed);
}

export function buildCliConfigEditor({
  store,
  onChange = () => {},
  doc = globalThis.document,
  desktop = isDesktop(),
  call = (command, args) => nativeBridge().invoke(command, args),
} = {}) {
  const ed = {
    store,
    onChange,
    doc,
    desktop,
    call,
    root: el(doc, 'div', 'seat-editor', null, { 'data-block': 'seat' }),
    selects: new Map(),
    rowEls: new Map(),
    reading: false,
    readStatus: '',
    acpBlock: null,
    offStatus: null,
    shownStatus: '',
  };
  buildParts(ed);
  ed.custom.addEventListener('change', () => typedModel(ed));
  ed.readBtn.addEventListener('click', () => program() && readCatalog(ed, program()));
  ed.connectBtn.addEventListener('click', () => connect(ed));
  ed.disconnectBtn.addEventListener('click', () => disconnect(ed));
  const offSeat = store?.on?.('ai-claim-changed', () => paint(ed));
  paint(ed);
  return {
    el: ed.root,
    reveal: () => paint(ed),
    refresh() {
      paint(ed);
      ed.acpBlock?.refresh();
    },
    destroy() {
      offSeat?.();
      ed.offStatus?.();
      ed.acpBlock?.destroy();
      for (const s of ed.selects.values()) s.destroy();
    },
  };
}
