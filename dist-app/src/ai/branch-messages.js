// The sentences an agent receives about claims and waiting edits.
import { oneLine } from './errors.js';

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function nodeName(id, title) {
  const shownId = typeof id === 'string' && id !== '' ? id.slice(0, 64) : '(unknown)';
  const shownTitle = oneLine(title ?? '', 60) || 'untitled';
  return `node ${shownId} '${shownTitle}'`;
}

export const VERB_WORDS = Object.freeze({
  delete: 'delete',
  move: 'move',
  makeRoot: 'move to root',
  replace: 'replacement',
  setNodeType: 'type change',
});
export const verbWord = (verb) => VERB_WORDS[verb] ?? 'edit';

export const MESSAGES = Object.freeze({
  BUSY_SUBTREE: ({ owner, holdId, holdTitle, targetId, title, position, total }) =>
    [
      `Branch busy. ${owner} is editing ${nodeName(holdId, holdTitle)} and everything under it. Your edit to ${nodeName(targetId, title)} is waiting in line, not rejected. Position ${position} of ${total}. It runs when ${owner} finishes or goes quiet.`,
      `Do not resend it. To work right now, pick any node outside branch ${holdId}, or ask the human to hand you ${nodeName(holdId, holdTitle)}.`,
    ].join('\n'),
  PROTECTED_ANCESTOR: ({ owner, targetId, title, verb, position, total }) =>
    `${nodeName(targetId, title)} is a parent of the branch ${owner} is editing, so it cannot be deleted, moved, made a root, replaced or turned into a note. You can still rename it, restyle it and add children. Your ${verbWord(verb)} waits, position ${position} of ${total}.`,
  DROPPED_DELETED: ({ owner, targetId, title }) =>
    `${nodeName(targetId, title)} was deleted by ${owner} while your edit waited, so your edit was cancelled and nothing changed. The earlier do-not-resend no longer applies. Pick another node, or ask ${owner} what replaced it.`,
  DROPPED_MOVED: ({ targetId, title }) =>
    `${nodeName(targetId, title)} moved while your structural edit waited, so it was cancelled instead of applied in the wrong place. The earlier do-not-resend no longer applies. Read the node again and send it once more if you still want it.`,
  DROPPED_DEADLINE: ({ targetId, title, minutes }) =>
    `Your waiting edit to ${nodeName(targetId, title)} was cancelled after ${plural(minutes, 'minute')} in line, so nothing changed. The earlier do-not-resend no longer applies. Read the node again and send it once more if you still want it.`,
  DROPPED_STALE: ({ targetId, title, expectedRev }) =>
    `Your waiting edit to ${nodeName(targetId, title)} was fenced against revision ${expectedRev} and the board has moved on, so it was cancelled and nothing changed. The earlier do-not-resend no longer applies. Read the node again and send it once more if you still want it.`,
  STOP_SENDING: ({ targetId, title }) =>
    `You already have an edit waiting on ${nodeName(targetId, title)}. Stop sending to that branch and wait for the release message. Further sends there are refused, not queued.`,
  CLAIM_RELEASED: ({ owner, targetId, title, ran }) =>
    `${owner} finished with ${nodeName(targetId, title)}. Your ${plural(ran, 'waiting edit')} ran just now.`,
  CLAIM_LOST: ({ targetId, title, reason }) =>
    `Your claim on ${nodeName(targetId, title)} ended because ${oneLine(reason, 120)}. You no longer own that branch. Read it again before your next edit.`,
  BOARD_REPLACED: () =>
    'The whole board was replaced by an undo, a restore or an import, so every claim and every waiting edit was cancelled, including yours. Read the board again before your next edit.',
});

export function message(kind, facts = {}) {
  const make = MESSAGES[kind];
  return make ? make(facts) : '';
}
