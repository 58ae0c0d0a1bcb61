// The sentences of the board door: what an invited AI, the in-app seat and the person in the
// Invited AI settings read when a door call or a settings action answers. The claim ledger and
// the door's mount answer with the same words, so they live apart from both.
import { oneLine } from './errors.js';

export const DOOR_SENTENCES = Object.freeze({
  noVerb: (name) => `There is no door verb called "${oneLine(name, 40)}".`,
  badJson: 'the door call carried arguments that were not valid JSON',
  threw: (name, message) => `the ${name} door verb threw: ${oneLine(message, 200)}`,
  handle: 'That handle is not live on this board. Claim a fresh invite first, or use your naked key.',
  notOurs: 'That invite is not one this board prepared. Ask the human to copy a fresh invite from the AI settings.',
  claimedOnce:
    'That invite has already been claimed once. A claim is single use — ask the human to prepare a new one, or to send you a naked key.',
  revokedBefore: 'That invite was revoked by the human before it was claimed.',
  expired: 'That invite expired before it was claimed. Ask the human to copy a fresh one.',
  noInApp: 'the in-app tools are not mounted',
  noRow: 'the call produced no result row',
  noReason: 'the call was refused without a reason',
  acpPortal:
    'Answer in this conversation instead — your reply reaches the person directly, and they are waiting on it there. The board message tools are for assistants connected only through the board, which have no other way to reach anyone; you are not one of them. Every other board tool works normally.',
  invitedOnly: (name) =>
    `"${name}" belongs to an INVITED AI and not to the in-app assistant. That chat is the human's channel to an AI in another program: you are the AI they are already talking to, so there is nothing here for you to wait for or reply to. Answer them directly.`,
  claimNote: 'This in-app connection needs no claim; the board tools are already yours.',
  reconnectNote:
    'This in-app connection is not a guest and never has to come back; there is nothing to reconnect. The board tools are already yours.',
  noSwitcher: 'this build cannot switch boards',
  sameName: (n, wanted) => `${n} boards are called "${wanted}". Pass one of their ids instead.`,
  noBoard: (wanted) => `no board here is called "${wanted}"`,
  notOpened: 'the board could not be opened',
  alreadyOpen: 'That board is already open.',
  restarting: 'The board is restarting. This session ends now — reconnect and read the board again.',
  buildFailed: (message) => `the board tools for this connection could not be built — ${oneLine(message, 200)}`,
  noWhy: 'the board did not say why',
  tellTheHuman: (reason) =>
    `Before anything else, tell the human: you are connected to this board but its tools are not answering — ${reason}. Do not attempt board work until they say it is fixed, and if you cannot see this board's tools at all, ask them to start a new conversation with you.`,
  firstReadNotice: (reason) =>
    `An Invited AI just connected, but its first board read came back refused: ${reason}. Nothing it does will land until that is fixed. If it also tells you it has no tools at all, start a NEW conversation in that app — it only picks this board's tools up when a conversation begins.`,
  inviteNeedsDesktop: 'Invites need the desktop build — this browser tab has no door for an outside AI to knock on.',
  inviteCopied: (minutes) =>
    `Invite copied, key and all. Paste the whole thing to your AI within ${minutes} minutes — the key works exactly once.`,
  inviteRefused: 'The clipboard refused the invite, so its key was revoked. Try copying again.',
  keyNeedsDesktop: 'Naked keys need the desktop build — this browser tab has no door for an outside AI to knock on.',
  keyCopied:
    'Naked key copied. It does NOT expire — send it only to the AI you want back on this board, and revoke it here when you are done.',
  keyRefused: 'The clipboard refused the naked key, so it was revoked. Try copying again.',
  doorTaken:
    'Nothing was copied: another program has the Desktop-AI port, so an AI handed this would reach that program, not this board. Close whatever is holding the port and reopen Vantrel.',
  keyDead:
    'That naked key is dead. An AI still holding it needs a fresh invite. A session it already opened stays live until you revoke that too.',
  keyGone: 'That naked key was already gone — the list has been refreshed.',
  claimGone: 'That invite was already gone — the list has been refreshed.',
  acpRevoked:
    'Board access revoked. That ACP agent can no longer read or change this board — its next board call is refused. Its chat is a separate connection and keeps working, which is why it can still answer you. Copy a fresh invite from this list and paste it into the chat to give it the board back.',
  liveRevoked:
    'That Invited AI is disconnected. Its next call is refused — but a naked key you gave it still works, so revoke that too if you meant to lock it out.',
  pendingRevoked: 'That invite is revoked. Pasting it now gets refused.',
});
