// Rows of the conversation that are not turns: an invited AI's post, a mark where the seat or
// its model changed, a steer, and what came back after a stop (never treated as an answer).
import { cleanText, oneLine } from '../errors.js';
import { PROMPT_CHARS, turnId } from './turns.js';
import { changed, journalSince } from './state.js';

function addRow(c, kind, fields) {
  const at = c.now();
  const turn = {
    id: turnId(kind, at),
    at,
    seat: 'helper',
    kind,
    prompt: '',
    state: 'answered',
    reply: '',
    calls: [],
    usage: null,
    model: '',
    servedBy: '',
    error: '',
    ms: 0,
    attachments: [],
    replyImages: [],
    ...fields,
  };
  c.turns.push(turn);
  changed(c);
  return turn;
}

export function post(c, { from, session, text } = {}) {
  return addRow(c, 'post', {
    seat: 'worker',
    from: oneLine(from ?? '', 80) || 'An invited AI',
    session: oneLine(session ?? '', 120),
    reply: cleanText(text, PROMPT_CHARS),
  });
}

export function mark(c, { seatName: name, model, effort, reason } = {}) {
  const label = [oneLine(name ?? ''), oneLine(model ?? ''), effort ? `effort ${oneLine(effort)}` : '']
    .filter(Boolean)
    .join(' · ');
  return addRow(c, 'mark', { label, why: oneLine(reason ?? '', 40) });
}

export function steered(c, { text } = {}) {
  return addRow(c, 'steer', { prompt: cleanText(text, PROMPT_CHARS) });
}

export function recordTossedResult(c, { text, error } = {}) {
  const body = cleanText(text ?? '', 20000);
  const err = cleanText(error ?? '', 2000);
  if (!body && !err) return null;
  const of = [...c.turns].reverse().find((t) => !t.kind && t.state === 'cancelled');
  const since = of?.at ?? c.now();
  const did = journalSince(c, since).map((r) => ({
    at: r.at,
    action: r.action,
    outcome: r.outcome,
    nodes: [...(r.nodes ?? [])],
  }));
  return addRow(c, 'tossed', {
    ofTurn: of?.id ?? '',
    tossed: { ask: cleanText(of?.prompt ?? '', 8000), text: body, error: err, ms: Math.max(0, c.now() - since), did },
  });
}
