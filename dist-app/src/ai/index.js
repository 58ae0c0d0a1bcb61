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
  let door = null;
  const acpSeat = ctx.acpSeat ?? createAcpSeat({ invites: () => door?.ledger ?? null });
  const seat = createSeatRouter({ cli: cliSeat, acp: acpSeat });
  // After a restart the seat chosen in Settings is the one the panel speaks of and offers.
  if (readAcpChoice().picked) seat.use(ACP_SEAT_ID);
  const tools =
    ctx.tools ??
    createBoardTools(store, { renderer, locks, journal, owner: 'helper', authorKind: 'human-hands', runCommand });
  const log = ctx.chatLog ?? chatLog();
  const chat = createChat({ store, tools, journal, seat, seatName: 'helper', chatLog: log });
  door = (ctx.mountDoor ?? mountDoor)({
    store,
    renderer,
    locks,
    journal,
    tools: gateResidentTools(tools, () => chat.turnRunning()),
    runCommand,
    boards,
  });
  const stopPortalLog = ctx.mountDoor ? () => {} : mountPortalLog({ store });
  const panel = buildChatPanel({ store, chat, seat, journal, locks, dialog, media, chatLogOn: chatLogEnabled });
  const offs = [];

  // Board memory and its sweeps follow whether a seat is ready to answer.
  let sweeps = null;
  let ready = false;
  offs.push(
    chat.on((snap) => {
      if (snap.ready === ready) return;
      ready = snap.ready;
      if (ready) {
        armBoardMemory();
        if (boardMemoryActive() && !sweeps) {
          sweeps = startMemorySweeps({
            store,
            ask: (text) => chat.send(text, { unattended: true }),
            status: () => chat.snapshot(),
            log,
            substrate: storageDoor().substrate,
          });
        }
      } else {
        sweeps?.();
        sweeps = null;
        disarmBoardMemory();
      }
    }),
  );

  async function connect(seatId) {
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

  const on = (event, fn) => offs.push(store.on(event, fn));
  on('ai-post', (p) => {
    chat.post(p ?? {});
    if (p && typeof p === 'object') p.posted = true;
  });
  on('ai-seat-connect', (bag) => {
    if (bag && typeof bag === 'object') bag.result = connect(bag.seatId);
  });
  on('ai-seat-disconnect', (bag) => {
    const done = seat.disconnect();
    if (bag && typeof bag === 'object') bag.result = done;
  });
  on('ai-seat-status', (bag) => {
    if (!bag || typeof bag !== 'object') return;
    bag.snapshot = seat.snapshot();
    bag.watch = (fn) => seat.on(fn);
  });
  on('ai-acp-connect', (bag) => {
    seat.use(ACP_SEAT_ID);
    const done = acpSeat.connect();
    if (bag && typeof bag === 'object') bag.result = done;
  });
  on('ai-acp-disconnect', (bag) => {
    const done = acpSeat.disconnect();
    if (bag && typeof bag === 'object') bag.result = done;
  });
  on('ai-acp-status', (bag) => {
    if (bag && typeof bag === 'object') bag.snapshot = acpSeat.snapshot();
  });
  // The invites list in Settings follows the ACP seat's key as it is handed over and revoked.
  let claimSeen = '';
  offs.push(
    acpSeat.on((snap) => {
      const word = `${snap.boardClaim}:${snap.boardClaimId}`;
      if (word === claimSeen) return;
      claimSeen = word;
      store.emit('ai-claim-changed', {});
    }),
  );
  acpSeat.adopt().catch(() => {});

  // A turn the seat still runs from before this page started belongs to no chat here: stop it.
  Promise.resolve()
    .then(() => seat.refresh?.())
    .then(() => {
      if (seat.snapshot().busy && !chat.turnRunning()) return seat.stop();
      return null;
    })
    .catch(() => {});
  const leaving = () => {
    if (chat.turnRunning()) chat.stop();
    chat.flush();
  };
  globalThis.addEventListener?.('pagehide', leaving);
  offs.push(() => globalThis.removeEventListener?.('pagehide', leaving));

  const anySeatConnected = () => {
    if (chat.snapshot().ready || acpSeat.snapshot().phase === 'running') return true;
    const portalSnap = door?.portal?.snapshot?.();
    return portalSnap ? portalAcceptsTyping(portalSnap) : false;
  };

  // What the dock's activity button reads: the journal's last row, the chat's running turn and
  // whether any seat answers; it repaints when either moves.
  const activity = {
    busy: () => chat.snapshot().busy === true,
    lastEntry: () => journal.list(1)[0] ?? null,
    connected: anySeatConnected,
    entries: (n) => journal.group(n).map(({ nodes, ...entry }) => ({ ...entry, ids: nodes })),
    subscribe(fn) {
      const offs = [journal.on(() => fn()), chat.on(() => fn())];
      return () => offs.forEach((off) => off?.());
    },
  };

  function destroy() {
    for (const off of offs.splice(0)) off?.();
    sweeps?.();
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
    anySeatConnected,
    activity,
    open: panel.open,
    close: panel.close,
    toggle: panel.toggle,
    isOpen: panel.isOpen,
    insertAtCaret: panel.insertAtCaret,
    destroy,
  };
}
