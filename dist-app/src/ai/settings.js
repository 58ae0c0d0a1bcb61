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

export function buildSettings({
  store,
  doc = globalThis.document,
  bridge = nativeBridge,
  clipboard = () => globalThis.navigator?.clipboard,
  showDialog = null,
  tools = invitedToolNames,
} = {}) {
  const el = make(doc, 'div', 'settings-invited');
  const notice = (text, kind) => store.emit('notice', kind ? { text, kind } : { text });
  const settings = () => store.doc?.settings ?? {};
  const boardName = () => (typeof settings().name === 'string' && settings().name.trim()) || 'untitled';

  // ---- the invitation block
  const spotEl = make(doc, 'section', 'settings-group', { 'data-invite-block': '' });
  const b = bridge();
  const status = mountDoorStatus({
    invoke: b ? (command, args) => b.invoke(command, args) : null,
    onAddress: setInviteEndpoint,
    desktop: Boolean(b),
    doc,
  });
  const scopeRow = make(doc, 'div', 'settings-field');
  const scopeSelect = make(doc, 'select', null, { 'aria-label': SETTINGS_TEXT.scopeLabel, 'data-invite-scope': '' });
  for (const [value, label] of [
    ['board', SETTINGS_TEXT.scopeBoard],
    ['branch', SETTINGS_TEXT.scopeBranch],
  ]) {
    const o = make(doc, 'option', null, { value });
    o.textContent = label;
    scopeSelect.append(o);
  }
  scopeRow.append(
    textEl(doc, 'label', 'settings-label', SETTINGS_TEXT.scopeLabel),
    scopeSelect,
    hint(doc, SETTINGS_TEXT.scopeHint),
  );
  const branchRow = make(doc, 'div', 'settings-field');
  const branchInput = make(doc, 'input', null, {
    type: 'text',
    placeholder: 'n123',
    'aria-label': SETTINGS_TEXT.branchLabel,
    'data-invite-branch': '',
    maxlength: '64',
  });
  branchRow.append(
    textEl(doc, 'label', 'settings-label', SETTINGS_TEXT.branchLabel),
    branchInput,
    hint(doc, SETTINGS_TEXT.branchHint),
  );
  const watch = checkbox(doc, SETTINGS_TEXT.watchLabel, watchAsked(settings()), (on) =>
    store.mutate(on ? 'ask the invite for a watch' : 'stop asking the invite for a watch', (d) => {
      if (!d.settings || typeof d.settings !== 'object') d.settings = {};
      d.settings.inviteWatch = on;
    }),
  );
  watch.box.dataset.inviteWatch = '';
  const buttons = make(doc, 'div', 'settings-buttons');
  const viewButton = button(doc, SETTINGS_TEXT.view, 'invite-view');
  const copyButton = button(doc, SETTINGS_TEXT.copy, 'invite-copy', 'btn btn-primary');
  buttons.append(viewButton, copyButton);
  const rearmButton = button(doc, SETTINGS_TEXT.rearm, 'invite-rearm');
  const rearmRow = make(doc, 'div', 'settings-buttons');
  rearmRow.append(rearmButton);
  const rearmNote = hint(doc, '');
  spotEl.append(
    textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.heading),
    status.el,
    hint(doc, SETTINGS_TEXT.note),
    scopeRow,
    branchRow,
    watch.row,
    hint(doc, SETTINGS_TEXT.watchNote),
    buttons,
    hint(doc, SETTINGS_TEXT.copyNote),
    textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.rearm),
    rearmRow,
    rearmNote,
    ...SETTINGS_TEXT.limits.map((line) => hint(doc, line)),
  );

  // ---- naked keys
  const keys = make(doc, 'section', 'settings-group', { 'data-invite-keys': '' });
  const keyCopy = button(doc, SETTINGS_TEXT.keyCopy, 'invite-key-copy');
  const keyRow = make(doc, 'div', 'settings-buttons');
  keyRow.append(keyCopy);
  const keyList = make(doc, 'ul', 'settings-list', { 'data-key-list': '' });
  keys.append(
    textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.keyHeading),
    hint(doc, SETTINGS_TEXT.keyNote),
    hint(doc, SETTINGS_TEXT.keyWarning),
    keyRow,
    keyList,
  );

  // ---- invitations and connections
  const claims = make(doc, 'section', 'settings-group', { 'data-invite-claims': '' });
  const claimList = make(doc, 'ul', 'settings-list', { 'data-claim-list': '' });
  claims.append(textEl(doc, 'h3', 'settings-heading', SETTINGS_TEXT.listHeading), claimList);
  el.append(spotEl, keys, claims);

  const policy = () => deckPolicy.read();

  function paintDeck() {
    const p = policy();
    scopeSelect.value = p.scope;
    if (doc.activeElement !== branchInput) branchInput.value = p.branchId;
    branchRow.hidden = p.scope !== 'branch';
    watch.box.checked = watchAsked(settings());
    rearmNote.textContent =
      (watch.box.checked ? SETTINGS_TEXT.rearmWatched : SETTINGS_TEXT.rearmUnwatched) + SETTINGS_TEXT.rearmTail;
  }

  function row(list, tag, text, eventName, id) {
    const li = make(doc, 'li', 'settings-row', { 'data-row-id': id });
    const revoke = button(doc, SETTINGS_TEXT.revoke, `invite-revoke:${id}`, 'btn btn-danger-quiet');
    revoke.addEventListener('click', () => {
      store.emit(eventName, { id });
      paintLists();
    });
    li.append(textEl(doc, 'span', 'settings-tag', tag), textEl(doc, 'span', 'settings-row-text', text), revoke);
    list.append(li);
  }

  function paintLists() {
    const keyBag = {};
    store.emit('ai-reconnect-list', keyBag);
    keyList.replaceChildren();
    const keyRows = Array.isArray(keyBag.rows) ? keyBag.rows : [];
    if (keyRows.length === 0) keyList.append(textEl(doc, 'li', 'settings-hint', SETTINGS_TEXT.keyEmpty));
    for (const k of keyRows) row(keyList, k.tail ? `…${k.tail}` : k.id, keyRowText(k), 'ai-reconnect-revoke', k.id);
    const claimBag = {};
    store.emit('ai-claim-list', claimBag);
    claimList.replaceChildren();
    const claimRows = Array.isArray(claimBag.rows) ? claimBag.rows : [];
    if (claimRows.length === 0) claimList.append(textEl(doc, 'li', 'settings-hint', SETTINGS_TEXT.listEmpty));
    for (const c of claimRows) row(claimList, c.id, claimRowText(c), 'ai-claim-revoke', c.id);
  }

  // ---- the ticker: once a second while the section is shown
  let ticker = null;
  const shown = () => el.isConnected && !el.closest('[hidden]');
  function stopTicker() {
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
  }
  function startTicker() {
    if (ticker !== null) return;
    ticker = setInterval(() => {
      if (!shown()) {
        stopTicker();
        return;
      }
      paintLists();
    }, TICK_MS);
  }

  // ---- the buttons
  scopeSelect.addEventListener('change', () => {
    deckPolicy.write({ ...policy(), scope: scopeSelect.value });
    paintDeck();
  });
  branchInput.addEventListener('input', () => deckPolicy.write({ scope: 'branch', branchId: branchInput.value }));
  viewButton.addEventListener('click', () => {
    const text = renderInvite({ boardName: boardName(), policy: policy(), watch: watchAsked(settings()) });
    const show = showDialog ?? ((asked) => import('../menu/menu-dialog.js').then((m) => m.dialog.message(asked)));
    show({ title: SETTINGS_TEXT.viewTitle, body: SETTINGS_TEXT.viewBody, pre: text, okLabel: 'Close' });
  });
  const after = (done) => Promise.resolve(done).finally(paintLists);
  copyButton.addEventListener('click', () => {
    store.emit('ai-invite-copy', { policy: policy() });
    after(null);
  });
  keyCopy.addEventListener('click', () => {
    store.emit('ai-reconnect-copy', { policy: policy() });
    after(null);
  });
  rearmButton.addEventListener('click', () => {
    const offered = new Set(tools());
    const missing = CHAT_TOOLS.filter((name) => !offered.has(name));
    if (missing.length > 0) {
      notice(SETTINGS_TEXT.rearmMissing(missing.join(' or ')), 'bad');
      return;
    }
    const text = watcherInstructions({ boardName: boardName(), announce: false });
    let write;
    try {
      write = Promise.resolve(clipboard().writeText(text));
    } catch (error) {
      write = Promise.reject(error);
    }
    write.then(
      () => notice(SETTINGS_TEXT.rearmCopied),
      () => notice(SETTINGS_TEXT.rearmRefused, 'bad'),
    );
  });

  let lastDeck = '';
  const deckKey = () => JSON.stringify([settings().name, settings().inviteWatch]);
  const stops = [
    store.on('ai-claim-changed', paintLists),
    store.on('change', () => {
      if (deckKey() === lastDeck) return;
      lastDeck = deckKey();
      paintDeck();
    }),
    deckPolicy.on(paintDeck),
  ];
  lastDeck = deckKey();
  paintDeck();
  paintLists();
  startTicker();

  return {
    el,
    spotEl,
    refresh() {
      paintDeck();
      paintLists();
      status.refresh();
    },
    reveal() {
      paintDeck();
      paintLists();
      startTicker();
    },
    destroy() {
      stopTicker();
      stops.forEach((stop) => stop());
    },
  };
}
