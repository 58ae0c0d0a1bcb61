// The AI side of the page, built once at boot: the in-app seat, its board tools, the chat, the
// panel, and the door through which the seat's program and invited AIs reach the board.
import { createJournal } from './journal.js';
import { createLockStore } from './locks.js';
import { createBoardTools, hostClock } from './tools.js';
import { isMutation } from './catalog.js';
import { createCliSeat, seatById, pickAProgramSentence, readSeatKnobs } from './cli-seat.js';
import { createChat } from './chat.js';
import { createAcpSeat, ACP_SEAT_ID, readAcpChoice } from './acp-seat.js';
import { createSeatRouter } from './acp-router.js';
import { buildChatPanel } from './chat-panel.js';
import { mountDoor } from './door.js';
import { mountPortalLog } from './portal-log.js';
import { chatLog, chatLogEnabled } from './chat-log.js';
import { armBoardMemory, disarmBoardMemory, boardMemoryActive, startMemorySweeps } from './board-memory.js';
import { portalAcceptsTyping } from './portal.js';
import { door as storageDoor } from '../storage/index.js';
import { dialog as pageDialog } from '../menu/menu-dialog.js';
import { putAttachmentBytes } from '../media/media-store.js';
import { hydrate, displayUrl, failureReason } from '../media/media-hydrate.js';

// Pictures in the chat come through the page's display cache; dropped files go to the store.
const PAGE_MEDIA = Object.freeze({
  putAttachmentBytes,
  async urlFor(ref) {
    const url = displayUrl(ref) ?? (await hydrate(ref).catch(() => null));
    return url ? { url } : { reason: failureReason(ref) };
  },
});

export const NO_TURN_OPEN =
  'No turn of yours is open on this board any more, so this change was not made. Stop here; the person will ask again if they want it.';

// The seat's program reaches the board only while one of the chat's turns runs: a turn left
// running when the page went to another board must not change the board opened since.
export function gateResidentTools(tools, turnRunning) {
  return {
    ...tools,
    async executeWaveAsync(calls) {
      if (turnRunning() || !calls.some((c) => isMutation(c?.name))) return tools.executeWaveAsync(calls);
      return calls.map((c) => ({ id: c.id, name: c.name, isError: true, result: { ok: false, reason: NO_TURN_OPEN } }));
    },
  };
}

const isBag = (bag) => bag && typeof bag === 'object';

// Board memory and its sweeps follow whether a seat is ready to answer.
function followReadiness(ai, snap) {
  if (snap.ready === ai.ready) return;
  ai.ready = snap.ready;
  if (ai.ready) {
    armBoardMemory();
    if (boardMemoryActive() && !ai.sweeps) {
      ai.sweeps = startMemorySweeps({
        store: ai.store,
        ask: (text) => ai.chat.send(text, { unattended: true }),
        status: () => ai.chat.snapshot(),
        log: ai.log,
        substrate: storageDoor().substrate,
      });
    }
  } else {
    ai.sweeps?.();
    ai.sweeps = null;
    disarmBoardMemory();
  }
}

async function connect(ai, seatId) {
  const { seat, chat } = ai;
  const program = seatById(seatId);
  if (!program) return { ok: false, reason: pickAProgramSentence() };
  seat.use('cli');
  const answer = await seat.connect(program.id);
  if (answer.ok) {
    const knobs = readSeatKnobs(program.id);
    chat.mark({
      seatName: program.name,
      model: seat.snapshot().model,
      effort: knobs.effort && knobs.effort !== 'none' ? knobs.effort : '',
      reason: 'connected',
    });
  }
  return answer;
}

// What Settings and the chat ask of the seats over the page bus.
function answerBus(ai) {
  const { store, chat, seat, acpSeat } = ai;
  const on = (event, fn) => ai.offs.push(store.on(event, fn));
  on('ai-post', (p) => {
    chat.post(p ?? {});
    if (isBag(p)) p.posted = true;
  });
  on('ai-seat-connect', (bag) => {
    if (isBag(bag)) bag.result = connect(ai, bag.seatId);
  });
  on('ai-seat-disconnect', (bag) => {
    const done = seat.disconnect();
    if (isBag(bag)) bag.result = done;
  });
  on('ai-seat-status', (bag) => {
    if (!isBag(bag)) return;
    bag.snapshot = seat.snapshot();
    bag.watch = (fn) => seat.on(fn);
  });
  on('ai-acp-connect', (bag) => {
    seat.use(ACP_SEAT_ID);
    const done = acpSeat.connect();
    if (isBag(bag)) bag.result = done;
  });
  on('ai-acp-disconnect', (bag) => {
    const done = acpSeat.disconnect();
    if (isBag(bag)) bag.result = done;
  });
  on('ai-acp-status', (bag) => {
    if (isBag(bag)) bag.snapshot = acpSeat.snapshot();
  });
}

// The invites list in Settings follows the ACP seat's key as it is handed over and revoked.
function followAcpClaim(ai, snap) {
  const word = `${snap.boardClaim}:${snap.boardClaimId}`;
  if (word === ai.claimSeen) return;
  ai.claimSeen = word;
  ai.store.emit('ai-claim-changed', {});
}

// A turn the seat still runs from before this page started belongs to no chat here: stop it.
function stopOrphanTurn(ai) {
  Promise.resolve()
    .then(() => ai.seat.refresh?.())
    .then(() => {
      if (ai.seat.snapshot().busy && !ai.chat.turnRunning()) return ai.seat.stop();
      return null;
    })
    .catch(() => {});
}

function anySeatConnected(ai) {
  if (ai.chat.snapshot().ready || ai.acpSeat.snapshot().phase === 'running') return true;
  const portalSnap = ai.door?.portal?.snapshot?.();
  return portalSnap ? portalAcceptsTyping(portalSnap) : false;
}

// What the dock's activity button reads: the journal's last row, the chat's running turn and
// whether any seat answers; it repaints when either moves.
function activityOf(ai) {
  const { chat, journal } = ai;
  return {
    busy: () => chat.snapshot().busy === true,
    lastEntry: () => journal.list(1)[0] ?? null,
    connected: () => anySeatConnected(ai),
    entries: (n) => journal.group(n).map(({ nodes, ...entry }) => ({ ...entry, ids: nodes })),
    subscribe(fn) {
      const offs = [journal.on(() => fn()), chat.on(() => fn())];
      return () => offs.forEach((off) => off?.());
    },
  };
}

export function mountAi(ctx = {}) {
  const {
    store,
    renderer = null,
    runCommand = () => false,
    boards = null,
    dialog = pageDialog,
    media = PAGE_MEDIA,
  } = ctx;
  if (!store) throw new Error('mountAi needs the store.');
  const locks = ctx.locks ?? createLockStore({ now: hostClock });
  const journal = ctx.journal ?? createJournal();
  const cliSeat = ctx.seat ?? createCliSeat();
  // The ACP seat hands its agent a key from the door's ledger, made below.
  const ai = { store, journal, door: null, offs: [], sweeps: null, ready: false, claimSeen: '' };
  const acpSeat = ctx.acpSeat ?? createAcpSeat({ invites: () => ai.door?.ledger ?? null });
  const seat = createSeatRouter({ cli: cliSeat, acp: acpSeat });
  // After a restart the seat chosen in Settings is the one the panel speaks of and offers.
  if (readAcpChoice().picked) seat.use(ACP_SEAT_ID);
  const tools =
    ctx.tools ??
    createBoardTools(store, { renderer, locks, journal, owner: 'helper', authorKind: 'human-hands', runCommand });
  const log = ctx.chatLog ?? chatLog();
  const chat = createChat({ store, tools, journal, seat, seatName: 'helper', chatLog: log });
  Object.assign(ai, { acpSeat, seat, log, chat });
  ai.door = (ctx.mountDoor ?? mountDoor)({
    store,
    renderer,
    locks,
    journal,
    tools: gateResidentTools(tools, () => chat.turnRunning()),
    runCommand,
    boards,
  });
  const door = ai.door;
  const stopPortalLog = ctx.mountDoor ? () => {} : mountPortalLog({ store });
  const panel = buildChatPanel({ store, chat, seat, journal, locks, dialog, media, chatLogOn: chatLogEnabled });
  const { offs } = ai;
  offs.push(chat.on((snap) => followReadiness(ai, snap)));
  answerBus(ai);
  offs.push(acpSeat.on((snap) => followAcpClaim(ai, snap)));
  acpSeat.adopt().catch(() => {});
  stopOrphanTurn(ai);
  const leaving = () => {
    if (chat.turnRunning()) chat.stop();
    chat.flush();
  };
  globalThis.addEventListener?.('pagehide', leaving);
  offs.push(() => globalThis.removeEventListener?.('pagehide', leaving));

  function destroy() {
    for (const off of offs.splice(0)) off?.();
    ai.sweeps?.();
    chat.destroy();
    panel.destroy();
    door?.destroy?.();
    stopPortalLog();
    tools.disconnect?.();
  }

  return {
    panel,
    el: panel.el,
    chat,
    tools,
    seat,
    journal,
    locks,
    door,
    anySeatConnected: () => anySeatConnected(ai),
    activity: activityOf(ai),
    open: panel.open,
    close: panel.close,
    toggle: panel.toggle,
    isOpen: panel.isOpen,
    insertAtCaret: panel.insertAtCaret,
    destroy,
  };
}
