// The settings panel: a large centred panel with a rail of sections and one page at a time.
// This panel owns the Visuals and Shortcuts pages and the board and record controls of the
// Assistant and Invited AI pages; the other blocks belong to the parts that own their subject
// and plug in through `blocks` (one builder each), showing one plain line until they do.

import { icon } from '../chrome/chrome-icons.js';
import { dialog } from '../menu/menu-dialog.js';
import { writeExport } from '../export/core.js';
import { make, textEl, section, hint, button, checkbox } from './settings-dom.js';
import { pageValue } from './page-value.js';
import { buildVisualsSection, stateMediaPrefs } from './visuals-section.js';
import { buildShortcutsSection } from './shortcuts-section.js';
import { buildStorageSection } from './storage-section.js';
import { guard } from '../app/registry.js';

export const SETTINGS_SECTIONS = Object.freeze([
  Object.freeze({ id: 'general', label: 'General' }),
  Object.freeze({ id: 'visuals', label: 'Visuals' }),
  Object.freeze({ id: 'assistant', label: 'Assistant' }),
  Object.freeze({ id: 'desktopai', label: 'Invited AI' }),
  Object.freeze({ id: 'aivoice', label: 'AI Voice' }),
  Object.freeze({ id: 'memories', label: 'Memories' }),
  Object.freeze({ id: 'shortcuts', label: 'Shortcuts' }),
  Object.freeze({ id: 'attachments', label: 'Attachments' }),
  Object.freeze({ id: 'tutorial', label: 'Tutorial' }),
]);
const SECTION_IDS = new Set(SETTINGS_SECTIONS.map((s) => s.id));

/** The settings surface for a window: 82 % of the width up to 1720, 86 % of the height up to 1100. */
export function settingsRoom(width, height) {
  const w = typeof width === 'number' && Number.isFinite(width) && width > 0 ? width : 0;
  const h = typeof height === 'number' && Number.isFinite(height) && height > 0 ? height : 0;
  return { w: Math.round(Math.min(w * 0.82, 1720)), h: Math.round(Math.min(h * 0.86, 1100)) };
}

// The blocks other parts own, with the plain line shown until their builder is handed in.
export const PENDING_BLOCKS = Object.freeze({
  speaker: 'The speaker settings are not part of this build yet.',
  microphone: 'The microphone settings are not part of this build yet.',
  'dictation-languages': 'Dictation languages are not part of this build yet.',
  'seat-editor': 'Choosing and connecting an assistant is not part of this build yet.',
  reach: 'What the assistant may reach is not part of this build yet.',
  dictation: 'Dictation is not part of this build yet.',
  'invite-deck': 'Inviting an AI from outside is not part of this build yet.',
  'reply-speech': 'Reading replies aloud is not part of this build yet.',
  memories: 'Board memories are not part of this build yet.',
  attachments: 'Attachment settings are not part of this build yet.',
  tutorial: 'The tutorial is not part of this build yet.',
});

// The two records the Assistant and Invited AI pages export and delete.
export const RECORD_KINDS = Object.freeze({
  chat: Object.freeze({
    suffix: 'chat',
    nothing: 'There is no chat recorded for this board yet.',
    written: 'Chat history',
    title: 'Delete this board\u2019s chat record?',
    body: 'Every session recorded for this board is deleted from disk, not just the conversation on screen. This cannot be undone. Export it first if you want a copy.',
    deleted: 'chat record',
  }),
  invite: Object.freeze({
    suffix: 'invited AI chat',
    nothing: 'No invited AI has said anything on this board yet.',
    written: 'The invited AI chat record',
    title: 'Delete the invited AI record?',
    body: 'Everything every invited AI has said on this board is deleted from disk. This cannot be undone. Export it first if you want a copy.',
    deleted: 'invited AI record',
  }),
});

const CHATLOG_KEY = 'vantrel.ai.chatlog';
const MEMORY_KEY = 'vantrel.ai.boardmemory';
// On unless stored as "off".
const onUnlessOff = (key) => pageValue(key, { text: true, clean: (raw) => raw !== 'off' });
const keepChat = onUnlessOff(CHATLOG_KEY);
const useBoardMemory = onUnlessOff(MEMORY_KEY);

const FOLLOW_NOTE =
  'The board moves to whatever the assistant just changed, once per turn rather than once per edit. Your selection is left alone.';
const CHAT_HINT =
  'Written to a file beside the board once a turn finishes — questions, answers, refusals, failures and the ones you stopped. Clear empties the chat window and never the file. Attachments are recorded by name and reference, not by copying the file into it. It stays with this board and does not follow you to another.';
const MEMORY_HINT =
  'On, the assistant is handed this board\u2019s saved notes and told the store is its memory — what you prefer, what you mean by the words you use, what the project is about, anything you ask it to note. Every ten minutes the app reads the chat record and asks it to write down what is worth keeping. Off, neither happens: it is handed no notes and asked for none. The notes live on the board, so they travel with the file and you can read, edit and delete every one of them on the Memories page.';
const INVITE_HINT =
  'Everything said in the Invited AI portal is written to its own file beside the board — a different file from the assistant\u2019s, so neither export carries the other\u2019s conversation. It is written once an exchange finishes, it never travels to another board, and clearing the portal empties the window and not the file. It follows the same \u201cKeep every word\u201d switch on the Assistant page: off there means neither record is written.';

/**
 * Mounts the panel hidden. `blocks` maps a block id (those of PENDING_BLOCKS, and the record
 * sources "chat-record" and "invite-record": {collect(identity) -> text, purge(identity) ->
 * {removed, total}}) to its builder; `stateKeeper` keeps the media settings.
 */
export function mountSettings({
  store,
  layout = null,
  shortcuts = () => null,
  blocks = {},
  stateKeeper = null,
  doc = globalThis.document,
  win = globalThis.window,
} = {}) {
  // The panel's state record; the free functions below take it.
  const p = {
    store,
    shortcuts,
    blocks,
    stateKeeper,
    doc,
    ...buildFrame(doc),
    railButtons: new Map(),
    visible: false,
    section: 'general',
    built: new Map(),
    voice: null,
    behind: { behind: false, why: '' },
    sweep: null,
  };
  doc.body.append(p.el);
  if (layout?.has?.('settings')) layout.bind('settings', p.el);
  buildRail(p);

  p.close.addEventListener('click', () => closePanel(p));
  p.el.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    closePanel(p);
  });

  const resize = () => {
    const room = settingsRoom(win?.innerWidth, win?.innerHeight);
    layout?.setSize?.('settings', room);
  };
  win?.addEventListener('resize', resize);
  resize();
  const stops = listen(p);

  return {
    el: p.el,
    open: (payload) => open(p, payload),
    close: () => closePanel(p),
    isOpen: () => p.visible,
    section: () => p.section,
    sections: () => SETTINGS_SECTIONS.map((s) => s.id),
    teardown() {
      win?.removeEventListener('resize', resize);
      stops.forEach((stop) => stop?.());
      for (const page of p.built.values()) page.destroy?.();
      p.el.remove();
    },
  };
}

// The panel's frame: a head with its close button, the rail and the place the pages go.
function buildFrame(doc) {
  const el = make(doc, 'div', 'settings-panel', {
    id: 'settingsPanel',
    role: 'dialog',
    'aria-label': 'Settings',
    'data-chrome-layer': 'panel',
  });
  el.hidden = true;
  const head = make(doc, 'div', 'settings-head');
  const close = make(doc, 'button', 'btn btn-quiet settings-close', {
    type: 'button',
    title: 'Close settings',
    'aria-label': 'Close settings',
    'data-chrome-key': 'settings-close',
  });
  close.append(icon('close', { doc }));
  head.append(icon('settings', { doc }), textEl(doc, 'h2', 'settings-title', 'Settings'), close);
  const rail = make(doc, 'nav', 'settings-rail', { 'aria-label': 'Settings sections' });
  const pages = make(doc, 'div', 'settings-pages');
  const main = make(doc, 'div', 'settings-main');
  main.append(rail, pages);
  el.append(head, main);
  return { el, close, rail, pages };
}

function buildRail(p) {
  for (const s of SETTINGS_SECTIONS) {
    const b = make(p.doc, 'button', 'btn btn-quiet settings-rail-btn', {
      type: 'button',
      'data-chrome-key': `settings-section:${s.id}`,
    });
    b.textContent = s.label;
    b.addEventListener('click', () => show(p, s.id));
    p.railButtons.set(s.id, b);
    p.rail.append(b);
  }
}

function listen(p) {
  const { store } = p;
  return [
    store.on('settings-open', (payload) => open(p, payload)),
    store.on('settings-toggle', (payload) => (p.visible ? closePanel(p) : open(p, payload))),
    store.on('settings-close', () => closePanel(p)),
    store.on('voice-state', (v) => {
      p.voice = v;
      for (const page of p.built.values()) page.refresh?.(v);
    }),
    store.on('ai-record-behind', (fact) => {
      p.behind = { behind: fact?.behind === true, why: typeof fact?.why === 'string' ? fact.why : '' };
      p.built.get('assistant')?.recordBehind?.(p.behind);
    }),
    store.on('ai-memory-sweep', (fact) => {
      p.sweep = fact;
      p.built.get('assistant')?.memorySweep?.(fact);
    }),
    store.on('settings-spotlight', (payload) =>
      built(p, payload?.block === 'invite' ? 'desktopai' : 'assistant').spotlight?.(),
    ),
  ];
}

// A block of another part, or its plain line while it is not built.
function block(p, id) {
  const { store, doc } = p;
  const builder = p.blocks[id];
  if (typeof builder === 'function') {
    const made = guard(`settings.block.${id}`, () => builder({ store, doc }), null, {
      line: `settings: the block "${id}" could not be built:`,
    });
    if (made?.el) return made;
  }
  return { el: hint(doc, PENDING_BLOCKS[id] ?? 'This is not part of this build yet.'), pending: true };
}

function page(p, parts, extra = {}) {
  const body = make(p.doc, 'div', 'settings-page-body');
  body.append(...parts.map((part) => part.el));
  return {
    el: body,
    reveal: () => parts.forEach((part) => part.reveal?.()),
    refresh: (voice) => parts.forEach((part) => part.refresh?.(voice)),
    destroy: () => parts.forEach((part) => part.destroy?.()),
    ...extra,
  };
}

// ---------------------------------------------------------------- records
function boardIdentity(p) {
  return p.store.doc?.identity?.id ?? '';
}

function boardName(p) {
  const n = p.store.doc?.settings?.name;
  return typeof n === 'string' && n.trim() ? n.trim() : 'Untitled board';
}

const bad = (p, text) => p.store.emit('notice', { text, kind: 'bad' });

async function collect(p, kind) {
  const source = p.blocks[`${kind}-record`];
  return String((await source?.collect?.(boardIdentity(p))) ?? '');
}

async function exportRecord(p, kind) {
  const recordKind = RECORD_KINDS[kind];
  try {
    const text = await collect(p, kind);
    if (!text) return bad(p, recordKind.nothing);
    const name = `${boardName(p)} ${recordKind.suffix}.jsonl`;
    const receipt = await writeExport({ name, mime: 'application/x-ndjson', text });
    if (!receipt || receipt.cancelled === true || receipt.via === 'cancelled') return;
    const where = receipt.path ? `written to ${receipt.path}.` : `written as ${receipt.name || 'a file'}.`;
    p.store.emit('notice', { text: `${recordKind.written} ${where}` });
  } catch (error) {
    bad(p, error?.message || String(error));
  }
}

async function deleteRecord(p, kind) {
  const recordKind = RECORD_KINDS[kind];
  try {
    const text = await collect(p, kind);
    if (!text) return bad(p, recordKind.nothing);
    const answer = await dialog.destructive({ title: recordKind.title, body: recordKind.body, okLabel: 'Delete' });
    if (!answer?.ok) return;
    const purged = await p.blocks[`${kind}-record`].purge(boardIdentity(p));
    const removed = Number(purged?.removed ?? 0);
    const total = Number(purged?.total ?? removed);
    if (removed < total)
      bad(p, `${removed} of ${total} files deleted. The rest could not be removed and are still on disk.`);
    else p.store.emit('notice', { text: `This board\u2019s ${recordKind.deleted} was deleted.` });
  } catch (error) {
    bad(p, error?.message || String(error));
  }
}

function recordButtons(p, kind, exportLabel, deleteLabel) {
  const { doc } = p;
  const row = make(doc, 'div', 'settings-buttons');
  const ex = button(doc, exportLabel, `settings-export-${kind}`);
  const alert = make(doc, 'span', 'settings-behind', { role: 'img', 'aria-label': 'The record is behind' });
  alert.append(icon('alert', { doc }));
  alert.hidden = true;
  const del = button(doc, deleteLabel, `settings-delete-${kind}`, 'btn btn-danger-quiet');
  ex.addEventListener('click', () => exportRecord(p, kind));
  del.addEventListener('click', () => deleteRecord(p, kind));
  row.append(ex, alert, del);
  return { el: row, alert };
}

// ---------------------------------------------------------------- pages
function spotlight(target) {
  if (!target) return;
  target.classList.remove('is-spotlit');
  void target.offsetWidth; // restart the animation
  target.classList.add('is-spotlit');
  const done = () => target.classList.remove('is-spotlit');
  target.addEventListener('animationend', done, { once: true });
  setTimeout(done, SPOTLIGHT_MS);
}

// The "While an AI works" group: the follow switch and its note.
function followGroup(p) {
  const { store, doc } = p;
  const group = section(doc, 'While an AI works');
  const followBox = checkbox(doc, 'Follow what it makes and edits', store.doc?.settings?.aiFollow !== false, (on) =>
    store.mutate(on ? 'follow the assistant' : 'stop following the assistant', (d) => {
      d.settings.aiFollow = on;
    }),
  );
  const followNote = make(doc, 'button', 'btn btn-quiet settings-note', {
    type: 'button',
    title: FOLLOW_NOTE,
    'aria-label': `Follow what it makes and edits — ${FOLLOW_NOTE}`,
  });
  followNote.textContent = '!';
  followBox.row.append(followNote);
  group.append(followBox.row);
  const paint = () => {
    followBox.box.checked = store.doc?.settings?.aiFollow !== false;
  };
  return { el: group, paint };
}

function chatGroup(p) {
  const { doc } = p;
  const group = section(doc, 'Chat record');
  const keep = checkbox(doc, 'Keep every word of this board\u2019s chat', keepChat.read(), (on) =>
    keepChat.write(on ? 'on' : 'off'),
  );
  const buttons = recordButtons(p, 'chat', 'Export full chat history', 'Delete chat record');
  group.append(keep.row, hint(doc, CHAT_HINT), buttons.el);
  return { el: group, keep, alert: buttons.alert };
}

function memoryGroup(p) {
  const { doc } = p;
  const group = section(doc, 'Board memory');
  const use = checkbox(doc, 'Use and edit board memory', useBoardMemory.read(), (on) =>
    useBoardMemory.write(on ? 'on' : 'off'),
  );
  const sweepLine = textEl(doc, 'p', 'settings-hint', '');
  group.append(use.row, hint(doc, MEMORY_HINT), sweepLine);
  return { el: group, use, sweepLine };
}

function assistantPage(p) {
  const { store, doc } = p;
  const seat = block(p, 'seat-editor');
  const right = make(doc, 'div', 'settings-column');
  const reachGroup = section(doc, 'What the assistant may reach');
  reachGroup.append(block(p, 'reach').el);
  const follow = followGroup(p);
  const chat = chatGroup(p);
  const memory = memoryGroup(p);
  right.append(reachGroup, follow.el, chat.el, memory.el);
  // Side by side where both have room; one under the other in a narrower window.
  const columns = make(doc, 'div', 'settings-columns settings-columns-fit');
  const left = make(doc, 'div', 'settings-column');
  left.append(seat.el);
  columns.append(left, right);
  const dictation = block(p, 'dictation');
  const body = make(doc, 'div', 'settings-page-body settings-page-wide');
  body.append(columns, dictation.el);
  const stop = store.on('change', follow.paint);
  return {
    el: body,
    spotlight: () => spotlight(seat.el),
    reveal: () => {
      follow.paint();
      chat.keep.box.checked = keepChat.read();
      memory.use.box.checked = useBoardMemory.read();
      seat.reveal?.();
    },
    refresh: (v) => [seat, dictation].forEach((b) => b.refresh?.(v)),
    recordBehind: (fact) => {
      chat.alert.hidden = fact?.behind !== true;
      chat.alert.title = typeof fact?.why === 'string' ? fact.why : '';
    },
    memorySweep: (fact) => {
      memory.sweepLine.textContent = typeof fact?.text === 'string' ? fact.text : '';
    },
    destroy: () => {
      stop();
      [seat, dictation].forEach((b) => b.destroy?.());
    },
  };
}

function desktopAiPage(p) {
  const { doc } = p;
  const deck = block(p, 'invite-deck');
  const record = recordButtons(p, 'invite', 'Export invited AI chat', 'Delete invited AI record');
  const g = make(doc, 'div', 'settings-group');
  g.append(textEl(doc, 'h3', 'settings-heading', 'Invited AI chat record'), hint(doc, INVITE_HINT), record.el);
  return page(p, [deck, { el: g }], {
    spotlight: () => spotlight(deck.el.querySelector?.('[data-invite-block]') ?? deck.el),
  });
}

// Each section's page, built the first time it is shown.
const BUILD = {
  general: (p) => {
    const storage = buildStorageSection({ doc: p.doc });
    return page(p, [block(p, 'speaker'), block(p, 'microphone'), storage, block(p, 'dictation-languages')]);
  },
  visuals: (p) =>
    buildVisualsSection({ store: p.store, doc: p.doc, media: p.stateKeeper ? stateMediaPrefs(p.stateKeeper) : null }),
  assistant: assistantPage,
  desktopai: desktopAiPage,
  aivoice: (p) => page(p, [block(p, 'reply-speech')]),
  memories: (p) => page(p, [block(p, 'memories')]),
  shortcuts: (p) => buildShortcutsSection({ store: p.store, shortcuts: p.shortcuts, doc: p.doc }),
  attachments: (p) => page(p, [block(p, 'attachments')]),
  tutorial: (p) => page(p, [block(p, 'tutorial')]),
};

function built(p, id) {
  if (!p.built.has(id)) {
    const made = BUILD[id](p);
    made.el.setAttribute('data-settings-page', id);
    p.pages.append(made.el);
    p.built.set(id, made);
    if (p.voice) made.refresh?.(p.voice);
    if (id === 'assistant') {
      made.recordBehind?.(p.behind);
      if (p.sweep) made.memorySweep?.(p.sweep);
    }
  }
  return p.built.get(id);
}

function show(p, id) {
  const key = SECTION_IDS.has(id) ? id : SETTINGS_SECTIONS[0].id;
  p.section = key;
  const shown = built(p, key);
  for (const [sid, b] of p.railButtons) {
    if (sid === key) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  for (const [pid, other] of p.built) other.el.hidden = pid !== key;
  shown.reveal?.();
  return shown;
}

function open(p, payload) {
  const wasHidden = !p.visible;
  p.visible = true;
  p.el.hidden = false;
  show(p, typeof payload?.section === 'string' ? payload.section : p.section);
  if (wasHidden) p.store.emit('settings-panel', { visible: true });
  p.store.emit('voice-read', {});
  p.close.focus();
}

function closePanel(p) {
  if (!p.visible) return;
  p.visible = false;
  p.el.hidden = true;
  p.store.emit('settings-panel', { visible: false });
}
