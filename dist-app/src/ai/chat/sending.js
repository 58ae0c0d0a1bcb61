// A message sent: it waits in the queue while a turn runs, or starts a turn that asks the seat
// with the board block beside it and settles on the answer, a failure or a stop; then the next
// in line goes.
import { cleanText, oneLine, describeError } from '../errors.js';
import { attachmentBlock } from '../attach.js';
import { packMemory } from '../memory.js';
import { renderMemoryBlock } from '../board-memory.js';
import { PROMPT_CHARS, STOPPED, move, settleReply, turnId } from './turns.js';
import { picturePayload, turnContext } from './context.js';
import { abortRunning, announce, changed, journalSince, servedByName } from './state.js';

function newTurn(c, prompt, attachments, at) {
  return {
    id: turnId('turn', at),
    at,
    seat: 'helper',
    prompt,
    state: 'queued',
    reply: '',
    calls: [],
    usage: null,
    model: '',
    servedBy: servedByName(c),
    error: '',
    ms: 0,
    attachments: [...attachments],
    replyImages: [],
  };
}

// The board block and the words typed: what the seat is sent.
function boardMessage(c, prompt, at) {
  const board = c.boardOf();
  const { store } = c;
  const selection = [...(store?.selection?.ids ?? store?.selection ?? [])].filter((id) => typeof id === 'string');
  const targets = selection.length ? selection : (board?.roots ?? []).slice(0, 4);
  let memoryBlock = '';
  try {
    memoryBlock = renderMemoryBlock(packMemory(board, { nodeIds: targets, query: prompt, now: at }));
  } catch {
    memoryBlock = '';
  }
  return `${turnContext(board, { selection, memoryBlock })}\n\n${prompt}`;
}

// A human's turn holds the board tools' pictures taken meanwhile, for the reply to show.
function holdHuman(c, run, unattended) {
  if (unattended || !c.tools?.beginHumanTurn) return;
  const close = c.tools.beginHumanTurn();
  run.closeHuman = () => {
    const pics = close();
    if (pics?.length) run.turn.replyImages.push(...pics);
    run.closeHuman = null;
  };
}

function answered(c, turn, answer, at) {
  move(turn, 'answered');
  settleReply(turn, answer.text);
  for (const call of turn.calls) if (call.state === 'running') call.state = 'done';
  const nodes = [...new Set(journalSince(c, at).flatMap((r) => r.nodes ?? []))];
  c.journal?.append?.({
    actor: 'helper',
    action: 'turn',
    outcome: 'answered',
    rev: c.boardOf()?.rev,
    reason: oneLine(turn.prompt, 120),
    nodes,
  });
  return { ok: true, text: turn.reply, turnId: turn.id, notices: answer.notices ?? [] };
}

// The turn settled on what came back: a throw, a refusal, or an answer.
function settle(c, turn, answer, at) {
  if (answer?.thrown) {
    const abort = answer.thrown?.name === 'AbortError';
    move(turn, abort ? 'cancelled' : 'error');
    turn.error = abort ? STOPPED : describeError(answer.thrown);
    for (const call of turn.calls) if (call.state === 'running') call.state = 'error';
    if (!abort) c.lastError = turn.error;
    return { ok: false, reason: abort ? 'cancelled' : 'error', message: turn.error };
  }
  if (answer?.ok !== true) {
    move(turn, 'error');
    turn.error = answer?.reason || 'The seat answered with nothing.';
    c.lastError = turn.error;
    return { ok: false, reason: 'error', message: turn.error };
  }
  return answered(c, turn, answer, at);
}

async function startTurn(c, { text, attachments = [], unattended = false }) {
  const at = c.now();
  const block = attachmentBlock(attachments);
  const prompt = block ? `${text}\n\n${block}` : text;
  const turn = newTurn(c, prompt, attachments, at);
  move(turn, 'running');
  const run = { turn, aborted: false, closeHuman: null, settled: null, onAbort: null };
  const aborted = new Promise((resolve) => (run.onAbort = resolve));
  c.running = run;
  c.turns.push(turn);
  c.lastError = '';
  changed(c);

  const message = boardMessage(c, prompt, at);
  holdHuman(c, run, unattended);
  const started = c.now();
  let answer;
  const asked = (async () => c.seat.send(message, { parts: picturePayload(attachments) }))();
  run.settled = asked.then(
    () => {},
    () => {},
  );
  try {
    answer = await Promise.race([asked, aborted]);
  } catch (error) {
    answer = { ok: false, thrown: error };
  }
  if (run.aborted) return { ok: false, reason: 'cancelled', message: STOPPED };
  run.closeHuman?.();
  c.running = null;
  turn.ms = c.now() - started;
  const result = settle(c, turn, answer, at);
  changed(c);
  pumpQueue(c);
  return result;
}

function pumpQueue(c) {
  if (c.running || c.held || !c.queue.length || c.destroyed) return;
  const next = c.queue.shift();
  next.start();
}

export function send(c, rawText, { attachments = [], seat: seatId = 'helper', unattended = false } = {}) {
  const text = cleanText(rawText, PROMPT_CHARS);
  if (!text && !attachments.length)
    return Promise.resolve({ ok: false, reason: 'empty', message: 'There is nothing to send.' });
  if (!c.seat) return Promise.resolve({ ok: false, reason: 'no-helper', message: 'Connect Helper to unlock chat.' });
  if (seatId !== 'helper')
    return Promise.resolve({
      ok: false,
      reason: 'unreachable-seat',
      message:
        'Only Viraz EZ can be addressed from this composer. Invited AI works through the invite, not through chat.',
    });
  if (c.running) {
    const row = { id: turnId('queued', c.now()), at: c.now(), text, attachments: [...attachments], unattended };
    row.start = () => startTurn(c, row).catch(() => {});
    c.queue.push(row);
    announce(c);
    return Promise.resolve({ ok: true, queued: true, queueId: row.id });
  }
  return startTurn(c, { text, attachments, unattended });
}

export function stop(c) {
  const run = abortRunning(c);
  if (run && c.queue.length) c.held = true;
  if (run) changed(c);
  return { ok: true, stopped: Boolean(run) };
}

export function takeQueued(c, id) {
  const i = c.queue.findIndex((q) => q.id === id);
  if (i < 0) return null;
  const [row] = c.queue.splice(i, 1);
  if (!c.queue.length) c.held = false;
  announce(c);
  return { text: row.text, attachments: row.attachments };
}

export async function sendQueuedNow(c, id) {
  const i = c.queue.findIndex((q) => q.id === id);
  if (i < 0) return { ok: false, reason: 'gone', message: 'That message is no longer waiting.' };
  const [row] = c.queue.splice(i, 1);
  const wasHeld = c.held;
  c.held = true; // nothing else may start while this one takes the seat over
  const run = abortRunning(c);
  if (run) changed(c);
  if (run?.settled) {
    let timer = null;
    await Promise.race([run.settled, new Promise((resolve) => (timer = c.timers.set(resolve, c.handoverMs)))]);
    if (timer !== null) c.timers.clear(timer);
  }
  c.held = wasHeld && c.queue.length > 0;
  if (c.destroyed) return { ok: false, reason: 'cancelled', message: STOPPED };
  if (c.running) {
    c.queue.unshift(row);
    announce(c);
    return { ok: true, queued: true, queueId: row.id };
  }
  return startTurn(c, row);
}
