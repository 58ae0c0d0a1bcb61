// The assistant's floating window: the conversation with the in-app seat, the invited AI's
// portal chat and the activity log, with a composer for text, cards and files. It only renders
// and forwards: the conversation is the chat's, the seat is the seat's.
//
// The panel is one record (its nodes, its last snapshot, what it shows) read and written by the
// named functions in chat-panel/: nodes, rows, views, composer, status, paint, actions, wiring.
// Its words and faces, which need none of that, are chat-faces.js.
import { CLI_SEATS } from './cli-seat.js';
import { createSessionReader } from './session-reader.js';
import { readStoredHeight, readStoredWidth } from './chat-faces.js';
import { buildPanelNodes } from './chat-panel/nodes.js';
import { repaint } from './chat-panel/paint.js';
import { portalSnapshot } from './chat-panel/views.js';
import { openPanel, hidePanel, toggle, setTab, insertAtCaret } from './chat-panel/actions.js';
import { wirePanel, wireSnapshots } from './chat-panel/wiring.js';

// The panel's state record: what it was given, its nodes (ui) and what it last showed.
function panelRecord(deps) {
  const emit = (event, payload) => deps.store.emit(event, payload);
  const p = {
    ...deps,
    emit,
    notice: (text, kind) => emit('notice', { text, kind }),
    offs: [],
    visible: false,
    tab: 'chat',
    unread: 0,
    staged: [],
    lastBehind: null,
    clock: null,
    seen: { stopSeq: 0, tossedSeq: 0, toolsFailed: '' },
    rows: new Map(),
    // row node -> what its reply shows so far: {flow, text, shown, calls: [{call, line}]}
    flows: new WeakMap(),
    seenPortalId: Infinity, // set from the first snapshot: only rows after it are news
    unlockAction: 'settings',
    speakerRows: '',
    voiceMode: 'dictate',
    // The last voice view; null until the voice controller has spoken, and then the rows offer
    // to read their replies.
    voiceView: null,
    readKey: '',
    growFrame: null,
    frame: deps.win?.requestAnimationFrame?.bind(deps.win) ?? ((fn) => setTimeout(fn, 16)),
  };
  p.repaint = () => repaint(p);
  p.ui = buildPanelNodes(deps.doc, deps.win, emit);
  return p;
}

function destroyPanel(p) {
  p.ui.sized?.disconnect();
  for (const off of p.offs.splice(0)) off?.();
  if (p.clock !== null) p.timers.cancel(p.clock);
  p.clock = null;
  p.sessions.dispose();
  p.ui.speakerMenu.destroy();
  p.ui.root.remove();
  p.seat.destroy?.();
}

export function buildChatPanel({
  store,
  chat,
  seat,
  journal = null,
  locks = null,
  dialog = null,
  media = null,
  chatLogOn = () => false,
  doc = globalThis.document,
  win = globalThis.window,
  now = () => Date.now(),
  timers = { every: (fn, ms) => setInterval(fn, ms), cancel: (h) => clearInterval(h) },
  sessions = createSessionReader(),
} = {}) {
  const p = panelRecord({
    store,
    chat,
    seat,
    journal,
    locks,
    dialog,
    media,
    chatLogOn,
    doc,
    win,
    now,
    timers,
    sessions,
  });
  wirePanel(p);
  const first = portalSnapshot(p);
  p.seenPortalId = (first?.transcript ?? []).reduce((top, r) => Math.max(top, r.id), 0);
  wireSnapshots(p);

  const h = readStoredHeight();
  const w = readStoredWidth();
  if (h) p.emit('ai-resize', { h });
  if (w) p.emit('ai-resize', { w });
  p.repaint();

  return {
    el: p.ui.root,
    open: () => openPanel(p),
    close: () => hidePanel(p),
    toggle: () => toggle(p),
    insertAtCaret: (text) => insertAtCaret(p, text),
    setTab: (id) => setTab(p, id),
    isOpen: () => p.visible,
    portalState: () => null,
    attachments: () => [...p.staged],
    destroy: () => destroyPanel(p),
  };
}

export { CLI_SEATS };
