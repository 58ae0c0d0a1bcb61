// The Invited AI settings section: the invitation deck (scope, branch, the watch request), the
// copy buttons, the naked keys and the invitations and live connections. Copying, listing and
// revoking run in the door receiver through page-bus events; this section only asks and paints.
import { make, textEl, hint, button, checkbox } from '../settings/settings-dom.js';
import { pageValue } from '../settings/page-value.js';
import { nativeBridge } from '../app/native-bridge.js';
import { normalisePolicy, renderInvite, setInviteEndpoint, watchAsked } from './invite.js';
import { watcherInstructions } from './portal.js';
import { invitedToolNames } from './catalog.js';
import { mountDoorStatus } from './door-status.js';

export const DECK_POLICY_KEY = 'rororedadi.ai.deck.policy';
export const deckPolicy = pageValue(DECK_POLICY_KEY, { clean: normalisePolicy });
const TICK_MS = 1000;
const CHAT_TOOLS = ['vantrel_wait_for_message', 'vantrel_reply'];

export const SETTINGS_TEXT = Object.freeze({
  heading: 'Invite an app onto this board',
  note: 'An Invited AI is an external app you invite onto this board over MCP. This only works with an AI that runs on this machine, in the desktop build — the endpoint in the invite is not listening in a browser tab. An invited AI is offered EVERY board tool this app has; what you choose here is what the invite asks of it in words.',
  scopeLabel: 'Work scope',
  scopeBoard: 'The whole board',
  scopeBranch: 'One branch only',
  scopeHint: 'An instruction to the AI, not a fence — the invite says so plainly.',
  branchLabel: 'Branch node id',
  branchHint: 'The node the AI is asked to stay inside, with everything under it.',
  watchLabel: 'Ask the AI to watch the in-app chat',
  watchNote:
    'Off unless you tick it. Ticking it adds the Watcher instructions to the invite, so the AI holds one call open — 50 seconds at a time, up to 90 — to hear what you type in the Invited AI window, and says so at the end of its first reply. Left unticked, the invite does not mention the watch at all and that window stays one-way until you press the button below.',
  view: 'View full invite',
  viewTitle: 'The full invite',
  viewBody:
    'This is what gets copied, with one difference: the key is written in on the way to the clipboard, so the placeholder below is never a live key.',
  copy: 'Copy invite (with its key)',
  copyNote:
    'One paste: the text explains the setup and carries the key that connects. It works exactly once and expires in 15 minutes. The preview above never holds a live key — it is written in on the way to the clipboard.',
  rearm: 'Re-arm the Watcher',
  rearmWatched:
    'The invite above already carries these instructions and asks the AI to say so in one line at the end of its first reply. Press this when a watch ENDS mid-session, or when that window says nobody is watching: the invite key it arrived on is spent, and a spent key cannot arm anything. ',
  rearmUnwatched:
    'The box above is unticked, so the invite says nothing about the watch and an invited AI is not reading that window at all. This button is the way in: press it and send an already-invited AI what it copies. It is also the repair when a watch ENDS mid-session, because the invite key it arrived on is spent and a spent key cannot arm anything. ',
  rearmTail:
    'Nothing here can make it comply, so the lamp in the Invited AI window is what tells you whether a watch is really running. This copies the watching half of those instructions on their own — without the closing line, which an AI already mid-conversation has no first reply left to say. Nothing is armed from this side; the AI arms it by following the text.',
  limits: [
    'The watch lives only as long as the invited AI’s own session. Close that window, or end that conversation, and the watch stops — nothing in this app can hold an outside program open.',
    'Some AI clients cap how many steps a single run may take, so a long watch can end by itself with nothing wrong. Arming it again is one more paste of the same text.',
    'A call parks for 50 seconds by default and up to 90 if the AI asks for it, which assumes its client allows one tool call to run at least that long. Codex allows 120 seconds; not every client does, and one that allows less times out instead of parking. Nothing is lost when that happens — it just costs a wasted call and some delay.',
  ],
  keyHeading: 'Naked key',
  keyNote:
    'Copy a naked key every time you need to reconnect an invited AI that already has the instructions to use Vantrel.',
  keyWarning:
    'It does NOT expire and can be used again, which is why it is never inside the invite text: you send it on purpose, and you revoke it here when the work is done.',
  keyCopy: 'Copy a naked key',
  keyEmpty: 'No naked key exists on this machine.',
  listHeading: 'Invites and connections',
  listEmpty: 'Nothing waiting and nothing connected. Copy an invite above to start one.',
  revoke: 'Revoke',
  rearmCopied:
    'Watcher instructions copied. Paste them to an invited AI whose watch has stopped — this text arms nothing by itself.',
  rearmRefused: 'The clipboard refused the Watcher instructions. Try copying again.',
  rearmMissing: (missing) =>
    `Nothing was copied: this build does not offer ${missing}, so the watch these instructions describe would be refused on its first call.`,
});

/** "expiring now", "42s left" or "14m 05s left". */
export function countdown(ms) {
  const s = Math.max(0, Math.ceil((Number.isFinite(ms) ? ms : 0) / 1000));
  if (s === 0) return 'expiring now';
  if (s < 60) return `${s}s left`;
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s left`;
}

const scopeWords = (scope, branchId) => (scope === 'branch' ? `branch ${branchId || '(unset)'}` : 'whole board');

export function keyRowText(row) {
  return `Naked key — never expires — ${scopeWords(row.scope, row.branchId)}, ${row.lastUsedAt > 0 ? 'used at least once' : 'never used yet'}`;
}

export function claimRowText(row) {
  const scope = scopeWords(row.policy?.scope, row.policy?.branchId);
  if (row.state === 'live') return `${row.via === 'reconnect' ? 'Reconnected' : 'Connected'} — ${scope}, every tool`;
  return `Waiting to be claimed — ${countdown(row.remainingMs)} — ${scope}, every tool`;
}

const settingsOf = (st) => st.store.doc?.settings ?? {};
const boardName = (st) => (typeof settingsOf(st).name === 'string' && settingsOf(st).name.trim()) || 'untitled';
const notice = (st, text, kind) => st.store.emit('notice', kind ? { text, kind } : { text });
const policy = () => deckPolicy.read();

// The scope select and the branch field of the invitation deck.
function buildScopeRows(st) {
  const { doc } = st;
  st.scopeRow = make(doc, 'div', 'settings-field');
  st.scopeSelect = make(doc, 'select', null, { 'aria-label': SETTINGS_TEXT.scopeLabel, 'data-invite-scope': '' });
  for (const [value, label] of [
    ['board', SETTINGS_TEXT.scopeBoard],
    ['branch', SETTINGS_TEXT.scopeBranch],
  ]) {
    const o = make(doc, 'option', null, { value });
    o.textContent = label;
    st.scopeSelect.append(o);
  }
  st.scopeRow.append(
    textEl(doc, 'label', 'settings-label', SETTINGS_TEXT.scopeLabel),
    st.scopeSelect,
    hint(doc, SETTINGS_TEXT.scopeHint),
  );
  st.branchRow = make(doc, 'div', 'settings-field');
  st.branchInput = make(doc, 'input', null, {
    type: 'text',
    placeholder: 'n123',
    'aria-label': SETTINGS_TEXT.branchLabel,
    'data-invite-branch': '',
    maxlength: '64',
  });
  st.branchRow.append(
    textEl(doc, 'label', 'settings-label', SETTINGS_TEXT.branchLabel),
    st.branchInput,
    hint(doc, SETTINGS_TEXT.branchHint),
  );
}

// ---- the invitation block
function buildInviteBlock(st) {
  const { doc, store } = st;
  st.spotEl = make(doc, 'section', 'settings-group', { 'data-invite-block': '' });
  const b = st.bridge();
  st.status = mountDoorStatus({
    invoke: b ? (command, args) => b.invoke(command, args) : null,
    onAddress: setInviteEndpoint,
    desktop: Boolean(b),
    doc,
  });
  buildScopeRows(st);
  st.watch = checkbox(doc, SETTINGS_TEXT.watchLabel, watchAsked(settingsOf(st)), (on) =>
    store.mutate(on ? 'ask the invite for a watch' : 'stop asking the invite for a watch', (d) => {
      if (!d.settings || typeof d.settings !== 'object') d.settings = {};
      d.settings.inviteWatch = on;
    }),
  );
  st.watch.box.dataset.inviteWatch = '';
  const buttons = make(doc, 'div', 'settings-buttons');
  st.viewButton = button(doc, SETTINGS_TEXT.view, 'invite-view');
  st.copyButton = button(doc, SETTINGS_TEXT.copy, 'invite-copy', 'btn btn-primary');
  buttons.append(st.viewButton, st.copyButton);
  st.rearmButton = button(doc, SETTINGS_TEXT.rearm, 'invite-rearm');
  const rearmRow = make(doc, 'div', 'settings-buttons');
  rearmRow.append(st.rearmButton);
  st.rearmNote = hint(doc, '');
  st.spotEl.append(
    textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.heading),
    st.status.el,
    hint(doc, SETTINGS_TEXT.note),
    st.scopeRow,
    st.branchRow,
    st.watch.row,
    hint(doc, SETTINGS_TEXT.watchNote),
    buttons,
    hint(doc, SETTINGS_TEXT.copyNote),
    textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.rearm),
    rearmRow,
    st.rearmNote,
    ...SETTINGS_TEXT.limits.map((line) => hint(doc, line)),
  );
}

// ---- naked keys, then invitations and connections
function buildLists(st) {
  const { doc } = st;
  const keys = make(doc, 'section', 'settings-group', { 'data-invite-keys': '' });
  st.keyCopy = button(doc, SETTINGS_TEXT.keyCopy, 'invite-key-copy');
  const keyRow = make(doc, 'div', 'settings-buttons');
  keyRow.append(st.keyCopy);
  st.keyList = make(doc, 'ul', 'settings-list', { 'data-key-list': '' });
  keys.append(
    textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.keyHeading),
    hint(doc, SETTINGS_TEXT.keyNote),
    hint(doc, SETTINGS_TEXT.keyWarning),
    keyRow,
    st.keyList,
  );
  const claims = make(doc, 'section', 'settings-group', { 'data-invite-claims': '' });
  st.claimList = make(doc, 'ul', 'settings-list', { 'data-claim-list': '' });
  claims.append(textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.listHeading), st.claimList);
  return [keys, claims];
}

function paintDeck(st) {
  const p = policy();
  st.scopeSelect.value = p.scope;
  if (st.doc.activeElement !== st.branchInput) st.branchInput.value = p.branchId;
  st.branchRow.hidden = p.scope !== 'branch';
  st.watch.box.checked = watchAsked(settingsOf(st));
  st.rearmNote.textContent =
    (st.watch.box.checked ? SETTINGS_TEXT.rearmWatched : SETTINGS_TEXT.rearmUnwatched) + SETTINGS_TEXT.rearmTail;
}

function listRow(st, list, tag, text, eventName, id) {
  const { doc } = st;
  const li = make(doc, 'li', 'settings-row', { 'data-row-id': id });
  const revoke = button(doc, SETTINGS_TEXT.revoke, `invite-revoke:${id}`, 'btn btn-danger-quiet');
  revoke.addEventListener('click', () => {
    st.store.emit(eventName, { id });
    paintLists(st);
  });
  li.append(textEl(doc, 'span', 'settings-tag', tag), textEl(doc, 'span', 'settings-row-text', text), revoke);
  list.append(li);
}

function paintLists(st) {
  const { doc, store, keyList, claimList } = st;
  const keyBag = {};
  store.emit('ai-reconnect-list', keyBag);
  keyList.replaceChildren();
  const keyRows = Array.isArray(keyBag.rows) ? keyBag.rows : [];
  if (keyRows.length === 0) keyList.append(textEl(doc, 'li', 'settings-hint', SETTINGS_TEXT.keyEmpty));
  for (const k of keyRows)
    listRow(st, keyList, k.tail ? `…${k.tail}` : k.id, keyRowText(k), 'ai-reconnect-revoke', k.id);
  const claimBag = {};
  store.emit('ai-claim-list', claimBag);
  claimList.replaceChildren();
  const claimRows = Array.isArray(claimBag.rows) ? claimBag.rows : [];
  if (claimRows.length === 0) claimList.append(textEl(doc, 'li', 'settings-hint', SETTINGS_TEXT.listEmpty));
  for (const c of claimRows) listRow(st, claimList, c.id, claimRowText(c), 'ai-claim-revoke', c.id);
}

// ---- the ticker: once a second while the section is shown
function stopTicker(st) {
  if (st.ticker !== null) clearInterval(st.ticker);
  st.ticker = null;
}

function startTicker(st) {
  if (st.ticker !== null) return;
  st.ticker = setInterval(() => {
    if (!(st.el.isConnected && !st.el.closest('[hidden]'))) {
      stopTicker(st);
      return;
    }
    paintLists(st);
  }, TICK_MS);
}

function viewInvite(st) {
  const text = renderInvite({ boardName: boardName(st), policy: policy(), watch: watchAsked(settingsOf(st)) });
  const show = st.showDialog ?? ((asked) => import('../menu/menu-dialog.js').then((m) => m.dialog.message(asked)));
  show({ title: SETTINGS_TEXT.viewTitle, body: SETTINGS_TEXT.viewBody, pre: text, okLabel: 'Close' });
}

function copyWatcher(st) {
  const offered = new Set(st.tools());
  const missing = CHAT_TOOLS.filter((name) => !offered.has(name));
  if (missing.length > 0) {
    notice(st, SETTINGS_TEXT.rearmMissing(missing.join(' or ')), 'bad');
    return;
  }
  const text = watcherInstructions({ boardName: boardName(st), announce: false });
  let write;
  try {
    write = Promise.resolve(st.clipboard().writeText(text));
  } catch (error) {
    write = Promise.reject(error);
  }
  write.then(
    () => notice(st, SETTINGS_TEXT.rearmCopied),
    () => notice(st, SETTINGS_TEXT.rearmRefused, 'bad'),
  );
}

// ---- the buttons
function wireButtons(st) {
  const { store } = st;
  st.scopeSelect.addEventListener('change', () => {
    deckPolicy.write({ ...policy(), scope: st.scopeSelect.value });
    paintDeck(st);
  });
  st.branchInput.addEventListener('input', () => deckPolicy.write({ scope: 'branch', branchId: st.branchInput.value }));
  st.viewButton.addEventListener('click', () => viewInvite(st));
  const after = (done) => Promise.resolve(done).finally(() => paintLists(st));
  st.copyButton.addEventListener('click', () => {
    store.emit('ai-invite-copy', { policy: policy() });
    after(null);
  });
  st.keyCopy.addEventListener('click', () => {
    store.emit('ai-reconnect-copy', { policy: policy() });
    after(null);
  });
  st.rearmButton.addEventListener('click', () => copyWatcher(st));
}

export function buildSettings({
  store,
  doc = globalThis.document,
  bridge = nativeBridge,
  clipboard = () => globalThis.navigator?.clipboard,
  showDialog = null,
  tools = invitedToolNames,
} = {}) {
  const st = { store, doc, bridge, clipboard, showDialog, tools, ticker: null };
  st.el = make(doc, 'div', 'settings-invited');
  buildInviteBlock(st);
  st.el.append(st.spotEl, ...buildLists(st));
  wireButtons(st);

  const deckKey = () => JSON.stringify([settingsOf(st).name, settingsOf(st).inviteWatch]);
  let lastDeck = deckKey();
  const stops = [
    store.on('ai-claim-changed', () => paintLists(st)),
    store.on('change', () => {
      if (deckKey() === lastDeck) return;
      lastDeck = deckKey();
      paintDeck(st);
    }),
    deckPolicy.on(() => paintDeck(st)),
  ];
  paintDeck(st);
  paintLists(st);
  startTicker(st);

  return {
    el: st.el,
    spotEl: st.spotEl,
    refresh() {
      paintDeck(st);
      paintLists(st);
      st.status.refresh();
    },
    reveal() {
      paintDeck(st);
      paintLists(st);
      startTicker(st);
    },
    destroy() {
      stopTicker(st);
      stops.forEach((stop) => stop());
    },
  };
}
