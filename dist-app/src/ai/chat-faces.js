// The chat window's words and faces: turn states, working lines, warnings, the report of a
// tossed result, and the window's stored size. Plain functions of their input, so the panel only
// paints what they return.
import { isFileAttachment, isPictureRecord } from './attach.js';
import { formatCombo } from '../shortcut/shortcut-combo.js';
import { pageValue } from '../settings/page-value.js';

export const WORK_STATES = Object.freeze({
  queued: 'waiting',
  running: 'working',
  answered: 'done',
  refused: 'declined',
  cancelled: 'stopped',
  error: 'failed',
});
export const HEIGHT_KEY = 'vantrel.ai.chat-height';
export const WIDTH_KEY = 'vantrel.ai.chat-width';
export const MIN_HEIGHT = 180;
export const MIN_WIDTH = 360;
export const TOSSED_BODY =
  'You stopped this request. It finished anyway, and this is what came back. None of it was treated as an answer.';
export const UNDO = () => formatCombo('Ctrl/Cmd+Z');
const READY_PLACEHOLDER = 'Ask about the board, or tell it what to change… Enter to send · Shift+Enter for a new line';
export const UNLOCK = 'Connect Helper to unlock chat';

// ---------------------------------------------------------------- words

export const workStatus = (state) => WORK_STATES[state] ?? 'unknown';
export const messageKey = (turn) => `turn:${turn.id}`;

export function elapsedText(ms) {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const steps = (n) => `${n} step${n === 1 ? '' : 's'} done`;
function tokens(n) {
  if (n < 1000) return String(n);
  if (n < 10000) return `${(n / 1000).toFixed(1)}k`;
  return `${Math.round(n / 1000)}k`;
}

export function progressNote(progress) {
  if (!progress) return '';
  switch (progress.kind) {
    case 'servers':
      if (!progress.serversTotal) return '';
      return `board tools ${progress.serversReady >= progress.serversTotal ? 'ready' : 'starting'} (${progress.serversReady} of ${progress.serversTotal})`;
    case 'thinking':
      return progress.thinkingTokens > 0 ? `thinking · ${tokens(progress.thinkingTokens)} tokens` : 'thinking';
    case 'tool': {
      const parts = [];
      if (progress.tool) parts.push(progress.tool.slice(0, 48));
      if (progress.steps > 0) parts.push(steps(progress.steps));
      return parts.join(' · ');
    }
    case 'step':
      return steps(progress.steps);
    case 'limited':
      return 'waiting on the provider’s usage limit';
    case 'wrapping':
      return progress.steps > 0 ? `writing the answer · ${steps(progress.steps)}` : 'writing the answer';
    default:
      return '';
  }
}

export function workingLine(turn, progress, nowMs) {
  if (turn.state !== 'running' || turn.reply || turn.kind === 'mark' || turn.kind === 'post') return '';
  return `${elapsedText(nowMs - turn.at)} · ${progressNote(progress) || 'thinking…'}`;
}

// Which rows to make, keep and remove so the log shows the chat's turns in order.
export function reconcilePlan(haveKeys, turns) {
  const want = turns.map(messageKey);
  const have = new Set(haveKeys);
  const wanted = new Set(want);
  return {
    create: want.filter((k) => !have.has(k)),
    keep: want.filter((k) => have.has(k)),
    remove: [...have].filter((k) => !wanted.has(k)),
    order: want,
  };
}

export const composerPlaceholder = (ready) => (ready ? READY_PLACEHOLDER : '');

export function clearWarning(count, recordOn) {
  return {
    title: `Clear ${count} message${count === 1 ? '' : 's'}?`,
    body: recordOn
      ? 'The chat window empties and the session copy goes with it. The record kept beside this board is not touched — it still has every word.'
      : `The whole conversation goes, and nothing else is keeping it — "Keep every word of this board's chat" is off. It is not on the undo stack, so ${UNDO()} will not bring it back.`,
    danger: true,
    okLabel: `Clear ${count}`,
  };
}

export function ledFace(on, what, working = false) {
  const title = on ? `${what} is connected.` : `${what} is not connected.`;
  return {
    on,
    label: on ? 'Connected' : 'Not connected',
    title: on && working ? `${title} Working now.` : title,
    working: on && working,
  };
}

export function portalLampFace({ connected = false, watching = false } = {}) {
  if (watching) return { on: true, hidden: false, title: 'The invited AI is watching this chat.' };
  if (connected) return { on: false, hidden: false, title: 'Connected but not watching — arm the Watcher.' };
  return { on: false, hidden: true, title: 'No invited AI is connected.' };
}

export const identFace = (name) =>
  name
    ? `The invited AI calls itself “${name}”.`
    : 'No invited AI is connected. The name one gives itself on arrival appears here.';
export const isPicture = isPictureRecord;
export const turnPictures = (turn) =>
  [...(turn.attachments ?? []), ...(turn.replyImages ?? [])].filter(isPictureRecord);
export const isDesktopAttachment = isFileAttachment;

export function tossedReport(turn, timeText) {
  const t = turn.tossed ?? {};
  const lines = [
    `When it came back: ${timeText}`,
    '',
    'WHAT YOU ASKED',
    t.ask || '(the question is no longer in the transcript)',
    '',
    'WHAT CAME BACK AFTER YOU STOPPED IT',
  ];
  lines.push(
    t.text || t.error || 'Nothing. It ended without saying anything.',
    '',
    'WHAT IT ACTUALLY CHANGED ON THE BOARD',
  );
  const did = t.did ?? [];
  if (!did.length) lines.push('Nothing was changed. No board edit was recorded while this turn was open.');
  else {
    lines.push(`These landed before you stopped it, and are still on the board. ${UNDO()} takes them back:`);
    for (const d of did)
      lines.push(
        `  ${d.action}${d.outcome && d.outcome !== 'ok' ? ` (${d.outcome})` : ''}${d.nodes?.length ? ` — ${d.nodes.join(', ')}` : ''}`,
      );
  }
  return lines.join('\n');
}

const sized = (min) => (raw) => {
  const n = Number(raw);
  return Number.isFinite(n) && n >= min ? Math.round(n) : null;
};
export const heightValue = () => pageValue(HEIGHT_KEY, { clean: sized(MIN_HEIGHT) });
export const widthValue = () => pageValue(WIDTH_KEY, { clean: sized(MIN_WIDTH) });
export const readStoredHeight = () => heightValue().read();
export const readStoredWidth = () => widthValue().read();

// ---------------------------------------------------------------- an ACP agent's own settings

export const KNOBS_NONE_NOTE = 'This agent offers no settings';
export const KNOBS_NONE_WHY =
  'It declared nothing that can be changed from here, so it keeps what it started with. Its program picks the rest.';
export const KNOBS_BOOLEAN_WHY =
  'On/off settings are left out: this app has not told the agent it can handle them, so sending one would claim something it never advertised.';

// The selects the chat bar shows for an ACP agent's declared settings, from the router's
// `configOptions`: group headings as disabled rows, a current value the agent did not list added
// at the end, and one note for what is not offered.
export function knobPlan(options) {
  const list = Array.isArray(options) ? options : [];
  const selects = [];
  const booleans = [];
  for (const option of list) {
    if (option?.kind === 'boolean') {
      booleans.push(option.name);
      continue;
    }
    const values = Array.isArray(option?.values) ? option.values : [];
    if (option?.kind !== 'select' || values.length === 0) continue;
    const rows = [];
    let group = '';
    for (const v of values) {
      if (v.group && v.group !== group) rows.push({ value: '', label: v.group, heading: true });
      group = v.group || '';
      rows.push({ value: v.value, label: v.name || v.value, heading: false });
    }
    const current = typeof option.currentValue === 'string' ? option.currentValue : '';
    if (current && !values.some((v) => v.value === current))
      rows.push({ value: current, label: current, heading: false });
    selects.push({
      id: option.id,
      name: option.name,
      current,
      rows,
      title:
        option.description || `${option.name} belongs to the agent. Changing it here changes it on the agent, live.`,
    });
  }
  let note = null;
  if (list.length === 0) note = { text: KNOBS_NONE_NOTE, why: KNOBS_NONE_WHY };
  else if (booleans.length === 1) note = { text: `"${booleans[0]}" is not offered`, why: KNOBS_BOOLEAN_WHY };
  else if (booleans.length > 1)
    note = { text: `${booleans.length} on/off settings are not offered`, why: KNOBS_BOOLEAN_WHY };
  return { selects, note };
}

// ---------------------------------------------------------------- voice controls

export const MIC_DESTINATION = '. The destination is Settings → Voice and dictation.';
export const MODE_TITLES = Object.freeze({
  converse: 'Converse: each pause sends. Press for Dictate.',
  dictate: 'Dictate: words land in the box. Press for Converse.',
});
export const GAP_TITLE = 'Quiet gap: how long a pause counts as you having stopped talking.';
export const VOLUME_TITLE = 'Loudness of spoken replies';
export const SPEAKERS_READING = 'Reading the speakers on this machine…';
export const READ_ALOUD = 'Read this reply aloud';
export const STOP_READING = 'Stop reading this reply';

// The microphone's title: what a press does now, and where dictation is set up while idle.
export function micLabel({ listening = false, mode = 'dictate' } = {}) {
  if (listening) return 'Stop dictating into this box';
  return `Dictate into this box${mode === 'converse' ? ', sending each time you pause' : ''}${MIC_DESTINATION}`;
}

// The read-aloud button of a row, or null: only rows with a reply, never marks, and only once
// the voice controller has said it is there.
export function replyReadState(turn, view) {
  if (!view || !turn || turn.kind === 'mark' || !turn.reply) return null;
  const reading = view.speechBusy === true && String(view.speakingId ?? '') === String(turn.id);
  return { reading, label: reading ? STOP_READING : READ_ALOUD, event: reading ? 'speak-stop' : 'speak-reply' };
}

// The slider shows while replies are spoken: switched on and not muted.
export const volumeShown = (prefs) => prefs?.enabled === true && prefs?.muted !== true;

// The speaker menu's title from the option the picker shows as chosen.
export function speakerTitle(outputs, chosenLabel) {
  // A page without the native side never reads its speakers: its reason, not a read that never ends.
  if (!outputs?.read) return outputs?.available === false && outputs.reason ? outputs.reason : SPEAKERS_READING;
  return `Speaker for spoken replies: ${chosenLabel}`;
}

// ---------------------------------------------------------------- what is set up, what it offers

const isLivePhase = (phase) => phase === 'running' || phase === 'starting';
const baseName = (command) =>
  String(command ?? '')
    .split(/[\\/]/)
    .filter(Boolean)
    .pop() ?? '';

// The seat the header speaks of: the one running or starting; else the one chosen in Settings
// (an ACP agent picked with its program, or the program last connected) as set up but not
// running; else nothing set up. `acp` is the ACP seat's snapshot and `acpChoice` its stored
// launch, `program` the command-line program last connected ({id, name}) or null.
export function seatSetup({ seat = {}, acp = {}, acpChoice = {}, program = null } = {}) {
  if (isLivePhase(seat.phase))
    return { kind: seat.configId === 'acp' ? 'acp' : 'cli', id: seat.configId, name: seat.configName };
  if (acpChoice.picked && String(acpChoice.command ?? '').trim()) {
    const known = acp.configName && acp.configName !== 'ACP agent' ? acp.configName : '';
    const named = baseName(acpChoice.command);
    return { kind: 'acp', id: 'acp', name: known || (named ? `the ACP agent “${named}”` : 'the ACP agent') };
  }
  if (program) return { kind: 'cli', id: program.id, name: program.name };
  return { kind: 'none', id: '', name: '' };
}

// What an empty conversation says: how to start when it is ready; else what unlocks it, naming
// the program that is set up (the button below starts it) or the way to Settings.
export function emptyLogFace(ready, setup = { kind: 'none' }, undo = 'Ctrl+Z') {
  if (ready) return ['Ask it to read the board, or to change it.', `Every edit it makes is one ${undo} away.`];
  if (setup.kind === 'none') return ['Connect Helper to unlock chat.', 'Pick a helper and connect it in Settings.'];
  return [`Connect ${setup.name} to unlock chat.`, 'The button below starts it with what is chosen in Settings.'];
}

// The button over an unready composer: connect the program that is set up, in one press; or,
// with nothing set up, the way to Settings.
export function unlockFace(setup, phase) {
  if (setup.kind === 'none') return { action: 'settings', label: UNLOCK, title: 'Open Settings to pick a helper.' };
  if (phase === 'starting')
    return { action: 'wait', label: `Connecting ${setup.name}…`, title: 'It is starting; give it a moment.' };
  return {
    action: 'connect',
    label: `Connect ${setup.name}`,
    title: `Start ${setup.name} again with what is chosen in Settings.`,
  };
}
