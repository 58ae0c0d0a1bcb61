// The board's second chat window: the person types in the app's "Invited AI" window and an
// invited AI, working in another program, hears it through one parked call and answers with a
// reply. One connection holds the chat at a time. Everything here lives in page memory; the
// record beside the board is written by portal-log.js from the change events.
import { PORTAL_MESSAGE_MAX_CHARS, TIMEOUTS } from './catalog.js';
import { oneLine } from './errors.js';

export const TRANSCRIPT_MAX = 500;
export const PARK_FLOOR_MS = 5000;
export const PARK_DEFAULT_MS = 50000;
export const PARK_CEILING_MS = 90000;
export const PARK_MAX_OPEN = 1;
export const WATCH_GRACE_MS = 30000;
export const GONE_CHECK_MS = 5000;
export const PORTAL_STATES = Object.freeze(['none', 'connected', 'watching', 'quiet', 'gone']);
const TYPING_STATES = new Set(['connected', 'watching', 'quiet']);
const IDENTIFIER_MAX = 64;

// A park that outlived the page's wait for one call, or the server's, would read as a failed
// call; the module refuses to load on a ladder that allows it.
export function portalLadderProblems({ floor, fallback, ceiling, grace, pageMs, proxyMs }) {
  const out = [];
  if (!(floor < fallback)) out.push(`the park floor (${floor} ms) is not below the default park (${fallback} ms)`);
  if (!(fallback <= ceiling)) out.push(`the default park (${fallback} ms) is above the park ceiling (${ceiling} ms)`);
  if (!(ceiling < pageMs))
    out.push(`the park ceiling (${ceiling} ms) is not below the page's wait for one call (${pageMs} ms)`);
  if (!(ceiling + grace < proxyMs))
    out.push(
      `the park ceiling plus the watch grace (${ceiling + grace} ms) is not below the server's wait for one tool call (${proxyMs} ms)`,
    );
  return out;
}
{
  const problems = portalLadderProblems({
    floor: PARK_FLOOR_MS,
    fallback: PARK_DEFAULT_MS,
    ceiling: PARK_CEILING_MS,
    grace: WATCH_GRACE_MS,
    pageMs: TIMEOUTS.pageMs,
    proxyMs: TIMEOUTS.proxyMs,
  });
  if (problems.length > 0) throw new Error(`The portal's time-outs disagree: ${problems.join('; ')}.`);
}

export const PORTAL_SENTENCES = Object.freeze({
  nothing: 'There is nothing to send.',
  tooLong: (n) => `That message is ${n} characters and the limit is ${PORTAL_MESSAGE_MAX_CHARS}. Send it in two.`,
  replyEmpty: 'A reply needs something in it.',
  replyTooLong: (n) => `That reply is ${n} characters and the limit is ${PORTAL_MESSAGE_MAX_CHARS}. Send it in two.`,
  noAddress: 'a connection with no address cannot hold this chat',
  notHolder: 'that connection does not hold this chat',
  noHolder: 'nothing holds this chat',
  noChannel: 'This board has no chat channel open. Claim an invite first.',
  otherHolder: (label) => `Another connection holds this board's chat (${label}).`,
  noLoop: ' Only one AI watches it at a time, so do not retry in a loop.',
  taken: "Another connection has taken this board's chat. Stop watching.",
  ended: 'This connection has ended. Stop watching.',
  superseded: 'Superseded by your own newer watch call.',
  closed: 'The board closed. Stop watching.',
  delivered: 'Delivered. They can answer it in the app.',
  gone: (label) =>
    `${label} is disconnected, so there is nobody to read this. Prepare a fresh invite on the Invited AI settings page.`,
});

const AWAY = {
  watching: () => '',
  quiet: (label) =>
    `${label} stopped checking this chat. Anything you type is kept and handed over the moment it comes back.`,
  connected: (label) =>
    `${label} is connected but is not watching this chat yet. Press "Re-arm the Watcher" on the Invited AI settings page and give it the Watcher instructions that button copies.`,
  gone: (label, reason) => reason || 'That Invited AI is disconnected, so there is nobody to read this.',
  none: () => 'No AI has been invited to this board yet. Prepare an invite on the Invited AI settings page.',
};

const cleanLine = (text) => (typeof text === 'string' ? text : '').replace(/\r\n?/g, '\n').trim();

export function portalAcceptsTyping(snapshot) {
  return TYPING_STATES.has(snapshot?.state);
}

// ---------------------------------------------------------------- the chat's record

// What one chat holds; the steps below take it first. `park` is the one open wait of the
// holder ({resolve, startedAt, budget, timer}); `recheck` the timer that looks at the state again.
function portalRecord({ store, now, schedule, cancel }) {
  return {
    store,
    now,
    schedule,
    cancel,
    transcript: [],
    nextId: 1,
    owner: '',
    identifier: '',
    everConnected: false,
    goneReason: '',
    acked: 0,
    lastSeenAt: 0,
    lastParkMs: 0,
    park: null,
    recheck: null,
    lastState: null,
    destroyed: false,
  };
}

const label = (chat) => chat.identifier || 'Invited AI';
const newestId = (chat) => chat.nextId - 1;

function stateOf(chat) {
  if (!chat.owner) return chat.everConnected ? 'gone' : 'none';
  if (chat.park) return 'watching';
  if (chat.lastSeenAt === 0) return 'connected';
  return chat.now() - chat.lastSeenAt <= chat.lastParkMs + WATCH_GRACE_MS ? 'watching' : 'quiet';
}

function snapshotOf(chat) {
  const s = stateOf(chat);
  return {
    state: s,
    identifier: chat.owner ? label(chat) : '',
    transcript: chat.transcript.map((r) => ({ ...r })),
    queued: chat.transcript.filter((r) => r.role === 'human' && r.id > chat.acked).length,
    parked: Boolean(chat.park),
    lastSeenAt: chat.lastSeenAt,
    awayReason: AWAY[s](label(chat), chat.goneReason),
  };
}

function changed(chat) {
  chat.lastState = stateOf(chat);
  if (chat.store && typeof chat.store.emit === 'function') chat.store.emit('ai-portal-changed', snapshotOf(chat));
}

function stopRecheck(chat) {
  if (chat.recheck !== null) chat.cancel(chat.recheck);
  chat.recheck = null;
}

// While the AI has been seen, its state is looked at again every few seconds, so "watching"
// turns "quiet" when it stops coming back.
function startRecheck(chat) {
  stopRecheck(chat);
  if (chat.destroyed || !chat.owner || chat.lastSeenAt === 0) return;
  chat.recheck = chat.schedule(() => {
    chat.recheck = null;
    if (stateOf(chat) !== chat.lastState) changed(chat);
    startRecheck(chat);
  }, GONE_CHECK_MS);
}

function addRow(chat, role, text) {
  chat.transcript.push({ id: chat.nextId++, role, text, at: chat.now() });
  while (chat.transcript.length > TRANSCRIPT_MAX) chat.transcript.shift();
}

function waiting(chat) {
  return chat.transcript.filter((r) => r.role === 'human' && r.id > chat.acked);
}

function deliveryAnswer(chat, parkedMs, note) {
  const { transcript } = chat;
  const messages = waiting(chat).map((r) => ({ at: r.at, text: r.text }));
  const cursor = transcript.length > 0 ? transcript[transcript.length - 1].id : chat.acked;
  const out = { ok: true, messages, cursor, parkedMs, maxSeconds: PARK_CEILING_MS / 1000 };
  if (messages.length === 0) out.next = `Nothing yet. Call vantrel_wait_for_message again with after=${cursor}.`;
  if (note) out.note = note;
  return out;
}

// ---------------------------------------------------------------- the park

// Ends the open park with `answer` (a function of the time it waited), if there is one.
function closePark(chat, answer) {
  if (!chat.park) return false;
  const open = chat.park;
  chat.park = null;
  chat.cancel(open.timer);
  open.resolve(answer(chat.now() - open.startedAt));
  return true;
}

const emptyAnswer = (chat, note) => () => ({ ok: true, messages: [], cursor: chat.acked, parkedMs: 0, note });

// A park that runs its length out answers with whatever waits by then (usually nothing).
function openPark(chat, length) {
  return new Promise((resolve) => {
    const open = { resolve, startedAt: chat.now(), budget: length, timer: null };
    open.timer = chat.schedule(() => {
      if (chat.park !== open) return;
      chat.park = null;
      resolve(deliveryAnswer(chat, chat.now() - open.startedAt));
      startRecheck(chat);
      changed(chat);
    }, length);
    chat.park = open;
  });
}

function ownerRefusal(chat, who, { loop }) {
  if (!chat.owner) return { ok: false, reason: PORTAL_SENTENCES.noChannel };
  if (who !== chat.owner)
    return { ok: false, reason: PORTAL_SENTENCES.otherHolder(label(chat)) + (loop ? PORTAL_SENTENCES.noLoop : '') };
  return null;
}

// ---------------------------------------------------------------- what the person and the AI do

// The person's line, from the app's chat window.
function typeLine(chat, text) {
  const line = cleanLine(text);
  if (line === '') return { ok: false, reason: PORTAL_SENTENCES.nothing };
  if (line.length > PORTAL_MESSAGE_MAX_CHARS) return { ok: false, reason: PORTAL_SENTENCES.tooLong(line.length) };
  const s = snapshotOf(chat);
  if (!portalAcceptsTyping(s)) return { ok: false, reason: s.awayReason };
  addRow(chat, 'human', line);
  const id = newestId(chat);
  closePark(chat, (waited) => deliveryAnswer(chat, waited));
  startRecheck(chat);
  changed(chat);
  return { ok: true, id };
}

function connectHolder(chat, { owner: who, identifier: name } = {}) {
  const address = typeof who === 'string' ? who.trim() : '';
  if (address === '') return { ok: false, reason: PORTAL_SENTENCES.noAddress };
  closePark(chat, emptyAnswer(chat, PORTAL_SENTENCES.taken));
  chat.owner = address;
  chat.identifier = oneLine(name, IDENTIFIER_MAX);
  chat.everConnected = true;
  chat.goneReason = '';
  chat.lastSeenAt = 0;
  chat.lastParkMs = 0;
  stopRecheck(chat);
  changed(chat);
  return { ok: true };
}

function disconnectHolder(chat, { owner: who, reason } = {}) {
  if (!chat.owner) return { ok: false, reason: PORTAL_SENTENCES.noHolder };
  if (who !== chat.owner) return { ok: false, reason: PORTAL_SENTENCES.notHolder };
  closePark(chat, emptyAnswer(chat, PORTAL_SENTENCES.ended));
  const name = label(chat);
  chat.owner = '';
  chat.goneReason = typeof reason === 'string' && reason.trim() !== '' ? reason.trim() : PORTAL_SENTENCES.gone(name);
  stopRecheck(chat);
  changed(chat);
  return { ok: true };
}

// The holder's wait: answered at once when lines wait, else parked until one is typed or the
// park runs out. A newer wait supersedes the open one.
function waitForLines(chat, { owner: who, after, seconds } = {}) {
  const refused = ownerRefusal(chat, who, { loop: true });
  if (refused) return Promise.resolve(refused);
  const asked = Number.isFinite(after) ? Math.floor(after) : 0;
  if (asked > chat.acked) chat.acked = Math.min(asked, newestId(chat));
  const wanted = Number.isFinite(seconds) ? Math.floor(seconds * 1000) : 0;
  const length = Math.min(PARK_CEILING_MS, Math.max(PARK_FLOOR_MS, wanted === 0 ? PARK_DEFAULT_MS : wanted));
  chat.lastSeenAt = chat.now();
  chat.lastParkMs = length;
  closePark(chat, emptyAnswer(chat, PORTAL_SENTENCES.superseded));
  const answered = waiting(chat).length > 0 ? Promise.resolve(deliveryAnswer(chat, 0)) : openPark(chat, length);
  startRecheck(chat);
  changed(chat);
  return answered;
}

function replyLine(chat, { owner: who, text } = {}) {
  const refused = ownerRefusal(chat, who, { loop: false });
  if (refused) return refused;
  const line = cleanLine(text);
  if (line === '') return { ok: false, reason: PORTAL_SENTENCES.replyEmpty };
  if (line.length > PORTAL_MESSAGE_MAX_CHARS) return { ok: false, reason: PORTAL_SENTENCES.replyTooLong(line.length) };
  chat.lastSeenAt = chat.now();
  if (chat.lastParkMs === 0) chat.lastParkMs = PARK_DEFAULT_MS;
  addRow(chat, 'ai', line);
  const id = newestId(chat);
  startRecheck(chat);
  changed(chat);
  return { ok: true, id, said: PORTAL_SENTENCES.delivered };
}

function destroyChat(chat) {
  closePark(chat, emptyAnswer(chat, PORTAL_SENTENCES.closed));
  stopRecheck(chat);
  chat.owner = '';
  chat.destroyed = true;
}

export function createPortal({
  store = null,
  now = () => Date.now(),
  schedule = (fn, ms) => setTimeout(fn, ms),
  cancel = (h) => clearTimeout(h),
} = {}) {
  const chat = portalRecord({ store, now, schedule, cancel });
  return {
    snapshot: () => snapshotOf(chat),
    type: (text) => typeLine(chat, text),
    connect: (args) => connectHolder(chat, args),
    disconnect: (args) => disconnectHolder(chat, args),
    wait: (args) => waitForLines(chat, args),
    reply: (args) => replyLine(chat, args),
    notify: () => changed(chat),
    parked: () => Boolean(chat.park),
    owner: () => chat.owner,
    identifier: () => (chat.owner ? label(chat) : ''),
    destroy: () => destroyChat(chat),
  };
}

// ---------------------------------------------------------------- the watch instructions

const WATCH_LINES = [
  ['head'],
  [''],
  ['Call vantrel_wait_for_message, and then keep calling it. Each call PARKS: it does not'],
  ['come back until the person types something or the park runs out, so it costs'],
  ['about one call a minute while they are quiet rather than one a second.'],
  [''],
  ['  1. Call vantrel_wait_for_message with after=0.'],
  ['  2. If it answers with messages, read them and answer with vantrel_reply.'],
  ['  3. Call vantrel_wait_for_message again with after set to the cursor it gave you.'],
  ['     Do that whether or not there were messages. An empty answer is normal'],
  ['     and means nothing was typed.'],
  [''],
  ['ANSWER IN THEIR WINDOW, NOT IN YOURS. Words you type in this conversation never'],
  ['reach them. Only vantrel_reply does. If you have something to say to them, that is'],
  ['the only way to say it.'],
  [''],
  ['SAY NOTHING WHILE YOU WAIT. Never announce that you are waiting, listening,'],
  ['polling or re-arming, never report how long you have waited or how many times'],
  ['you have looped, and never print a status line per loop. An empty answer'],
  ['produces no output at all.'],
  ['(One exception, and it is the last instruction on this page.)', 'announce'],
  [''],
  ['WHEN TO STOP. Stop when they tell you to, or when a call says you are no longer'],
  ['connected — say so once, in one line, and stop. Do not retry a dead session in a'],
  ['loop. If a call fails for any other reason, try once more, then say what it said'],
  ['and stop.'],
  [''],
  ['PARK LENGTH. The default is 50 seconds and the most you may ask for is 90.'],
  ['Pass seconds=<n> to choose, and pick your own tool timeout MINUS ten seconds:'],
  ['if your host allows a tool call 120 seconds, seconds=90 is right; if it allows'],
  ['30, pass seconds=20. Getting this wrong is not fatal — if your host gives up'],
  ['first, nothing is lost, because "after" is a cursor and re-arming with the'],
  ['same value hands you the same messages again.'],
  [''],
  ['THREE THINGS THIS CANNOT DO, so you can say them plainly if asked:'],
  ['  - The watch lives only while YOUR session does. End this conversation and'],
  ['    the watching stops; nothing in their app can keep you running.'],
  ['  - Some harnesses cap how many steps one loop may take, so a long watch can'],
  ['    end on its own. If yours stops you mid-watch, tell them in one line that the'],
  ['    watch has ended, so they know to paste this again.', 'plain'],
  ['    watch has ended, so they know to press the', 'announce'],
  ['    "Re-arm the Watcher" button on the Invited AI settings page and send you', 'announce'],
  ["    what it copies. Do not ask for a fresh invite: this one's key is spent,", 'announce'],
  ['    and that button is the smaller thing they need.', 'announce'],
  ['  - If you stop re-arming, their app notices within about a minute and tells'],
  ['    them you are no longer listening.'],
  ['', 'announce'],
  ['AT THE END OF YOUR FIRST REPLY, SAY THAT THIS WATCH EXISTS. One line, in your', 'announce'],
  ['own words, along the lines of: "your invite came with a Watcher request, which', 'announce'],
  ['means I will be talking to you in the app from here." That line is the ONE', 'announce'],
  ['exception to SAY NOTHING WHILE YOU WAIT above — say it on that first reply and', 'announce'],
  ['on no other, and never narrate the watch again.', 'announce'],
];

export function watcherInstructions({ boardName, announce = false } = {}) {
  const name = oneLine(boardName, 80);
  const head = `WATCH THIS BOARD'S CHAT${name ? ` on the board "${name}"` : ''}.`;
  return WATCH_LINES.filter(([, only]) => !only || (only === 'announce') === Boolean(announce))
    .map(([line]) => (line === 'head' ? head : line))
    .join('\n');
}
