// What the ACP block's controls do: fill the boxes from a saved launch or a recipe, save and
// delete launches, connect and disconnect through the bus, and Detect's sweep over the recipes.
import { messageOf } from '../../app/registry.js';
import { detectFailure, failureBrief } from '../acp-protocol.js';
import { probeConnect, readAcpChoice, validateAcpChoice, writeAcpChoice } from '../acp-seat.js';
import { connectionById, deleteConnection, saveConnection } from '../acp-connections.js';
import { ACP_RECIPES, DETECT_ROWS, NONE_SAVED, S } from './words.js';
import { paint, say, seatSnapshot, setValue } from './paint.js';

function emitConnect(e) {
  const bag = {};
  e.store?.emit?.('ai-acp-connect', bag);
  if (!bag.result) return Promise.resolve({ ok: false, reason: S.noAssistant, unmounted: true });
  return Promise.resolve(bag.result).catch((error) => ({ ok: false, reason: messageOf(error) }));
}
function emitDisconnect(e) {
  const bag = {};
  e.store?.emit?.('ai-acp-disconnect', bag);
  if (!bag.result) return Promise.resolve({ ok: true, stopped: true });
  return Promise.resolve(bag.result).catch((error) => ({ ok: true, stopped: false, reason: messageOf(error) }));
}

export function changed(e, fields) {
  writeAcpChoice(fields);
  if ('command' in fields || 'args' in fields) e.source = '';
  paint(e);
  e.onChange();
}

export function chooseSaved(e, id) {
  const { programBox, argsBox, nameBox, recipeNote, savedNote } = e.ui;
  if (id === NONE_SAVED) {
    e.chosenSaved = '';
    e.source = '';
    say(e, savedNote, '');
    paint(e);
    return;
  }
  const entry = connectionById(id);
  if (!entry) {
    paint(e);
    return;
  }
  writeAcpChoice({ command: entry.command, args: entry.args });
  programBox.value = entry.command;
  argsBox.value = entry.args;
  nameBox.value = entry.name;
  e.chosenSaved = entry.id;
  e.source = entry.id;
  say(e, recipeNote, '');
  say(
    e,
    savedNote,
    `Filled in from “${entry.name}”. Press Connect, or fix the boxes below and save it again under the same name.`,
  );
  paint(e);
  e.onChange();
}

export function chooseRecipe(e, id) {
  const r = ACP_RECIPES.find((x) => x.id === id);
  if (!r) return;
  writeAcpChoice({ command: r.command, args: r.args });
  e.ui.programBox.value = r.command;
  e.ui.argsBox.value = r.args;
  e.ui.recipeNote.textContent = r.note;
  e.source = '';
  say(e, e.ui.note, `Filled in for ${r.label}. Check the two boxes below, then connect.`);
  paint(e);
  e.onChange();
}

export function save(e) {
  const { nameBox, programBox, argsBox, savedNote } = e.ui;
  const answer = saveConnection({ name: nameBox.value, command: programBox.value, args: argsBox.value });
  if (!answer.ok) {
    say(e, savedNote, answer.reason, 'bad');
    return;
  }
  const name = connectionById(answer.id)?.name ?? nameBox.value.trim();
  say(
    e,
    savedNote,
    answer.replaced
      ? `“${name}” now points at what is in the boxes. It is kept on this machine, so it is offered in every project you open.`
      : `Saved as “${name}”. It is kept on this machine rather than in this board, so it is offered in every project you open — and a board you send someone carries none of it.`,
  );
  e.chosenSaved = answer.id;
  e.source = answer.id;
  paint(e);
  e.onChange();
}

export function remove(e) {
  const entry = connectionById(e.chosenSaved);
  const answer = deleteConnection(e.chosenSaved);
  if (!answer.ok) {
    say(e, e.ui.savedNote, answer.reason, 'bad');
    return;
  }
  say(
    e,
    e.ui.savedNote,
    `“${entry?.name ?? e.chosenSaved}” is no longer saved on this machine. What is in the boxes is untouched.`,
  );
  if (e.source === e.chosenSaved) e.source = '';
  e.chosenSaved = '';
  paint(e);
  e.onChange();
}

export async function connect(e) {
  const { note } = e.ui;
  const checked = validateAcpChoice(readAcpChoice());
  if (!checked.ok) {
    say(e, note, checked.reason, 'bad');
    return;
  }
  say(e, note, 'Starting the agent and reading what it can do…');
  const from = e.source ? connectionById(e.source) : null;
  const pending = emitConnect(e);
  paint(e);
  const answer = await pending;
  if (e.destroyed) return;
  e.ui.programBox.value = readAcpChoice().command;
  if (answer?.ok) say(e, note, `${seatSnapshot(e)?.configName || 'The agent'} connected.`);
  else {
    const { brief, details: more } = failureBrief(answer?.unmounted ? answer.reason : answer?.reason || S.noReason);
    say(
      e,
      note,
      from
        ? `The saved connection “${from.name}” did not start. ${brief} Fix the program or the arguments below and save it again under the same name, or delete it.`
        : brief,
      'bad',
      more,
    );
  }
  paint(e);
}

export async function disconnect(e) {
  const answer = await emitDisconnect(e);
  if (e.destroyed) return;
  if (answer?.stopped === false && answer?.reason) say(e, e.ui.note, answer.reason, 'bad');
  else say(e, e.ui.note, 'The ACP agent was disconnected.');
  paint(e);
}

// Each recipe Detect may try, in turn, until one answers, the user stops it or the budget runs
// out; the rest are told as skipped.
async function sweep(e) {
  const began = e.now();
  const tried = { refusals: [], skipped: [], ending: '', found: null };
  for (const [at, r] of DETECT_ROWS.entries()) {
    if (!tried.ending && e.stopAsked) tried.ending = 'asked';
    if (!tried.ending && e.now() - began >= e.detectBudgetMs) tried.ending = 'time';
    if (tried.ending) {
      tried.skipped.push(r.label);
      continue;
    }
    say(e, e.ui.note, `Trying ${r.label} (${at + 1} of ${DETECT_ROWS.length})…`);
    const answer = await probeConnect({ command: r.command, args: r.args }, () => emitConnect(e));
    if (answer?.ok) {
      const name = seatSnapshot(e)?.configName || r.label;
      tried.found = { row: r, command: answer.command || r.command, name, stopped: await emitDisconnect(e) };
      break;
    }
    tried.refusals.push({
      label: r.label,
      command: [r.command, r.args].join(' ').trim(),
      reason: answer?.reason ?? '',
    });
  }
  return tried;
}

function tellFound(e, found) {
  const { programBox, argsBox, recipeNote, searchBox, note } = e.ui;
  writeAcpChoice({ command: found.command, args: found.row.args });
  programBox.value = found.command;
  argsBox.value = found.row.args;
  recipeNote.textContent = found.row.note;
  searchBox.value = '';
  setValue(e, 'recipe', found.row.id);
  e.source = '';
  const trouble = found.stopped?.stopped === false && found.stopped?.reason ? ` ${found.stopped.reason}` : '';
  say(
    e,
    note,
    `${found.name} answered the protocol, and Detect stopped it again — nothing is connected and nothing was handed the board. Its program and arguments are filled in below; press Connect when you want to start it for real.${trouble}`,
    trouble ? 'bad' : 'good',
  );
}

export async function detect(e) {
  if (e.sweeping) {
    e.stopAsked = true;
    say(e, e.ui.note, S.stopping);
    paint(e);
    return;
  }
  e.sweeping = true;
  e.stopAsked = false;
  paint(e);
  const { refusals, skipped, ending, found } = await sweep(e);
  e.sweeping = false;
  e.stopAsked = false;
  if (e.destroyed) return;
  if (found) tellFound(e, found);
  else {
    const told = detectFailure({ refusals, skipped, ending });
    const more = refusals.map((r) => `${r.label} (${r.command}):\n${r.reason.trim() || S.noReason}`).join('\n\n');
    say(e, e.ui.note, told.lead, 'bad', more, told);
  }
  // The sweep's word sits below the buttons: it is brought into view where the button was pressed.
  e.ui.note.scrollIntoView?.({ block: 'nearest' });
  paint(e);
  e.onChange();
}

export async function copyText(e, text) {
  const board = e.clipboard();
  if (!board || typeof board.writeText !== 'function') throw new Error('no clipboard');
  await board.writeText(text);
}
