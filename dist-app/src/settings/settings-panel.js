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
const SPOTLIGHT_MS = 2100;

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
  doc.body.append(el);
  if (layout?.has?.('settings')) layout.bind('settings', el);

  const state = {
    visible: false,
    section: 'general',
    built: new Map(),
    voice: null,
    behind: { behind: false, why: '' },
    sweep: null,
  };
  const railButtons = new Map();
  for (const s of SETTINGS_SECTIONS) {
    const b = make(doc, 'button', 'btn btn-quiet settings-rail-btn', {
      type: 'button',
      'data-chrome-key': `settings-section:${s.id}`,
    });
    b.textContent = s.label;
    b.addEventListener('click', () => show(s.id));
    railButtons.set(s.id, b);
    rail.append(b);
  }

  // A block of another part, or its plain line while it is not built.
  function block(id) {
    const builder = blocks[id];
    if (typeof builder === 'function') {
      const built = guard(`settings.block.${id}`, () => builder({ store, doc }), null, {
        line: `settings: the block "${id}" could not be built:`,
      });
      if (built?.el) return built;
    }
    return { el: hint(doc, PENDING_BLOCKS[id] ?? 'This is not part of this build yet.'), pending: true };
  }

  function page(parts, extra = {}) {
    const body = make(doc, 'div', 'settings-page-body');
    body.append(...parts.map((p) => p.el));
    return {
      el: body,
      reveal: () => parts.forEach((p) => p.reveal?.()),
      refresh: (voice) => parts.forEach((p) => p.refresh?.(voice)),
      destroy: () => parts.forEach((p) => p.destroy?.()),
      ...extra,
    };
  }

  // ---------------------------------------------------------------- records
  function boardIdentity() {
    return store.doc?.identity?.id ?? '';
  }
  function boardName() {
    const n = store.doc?.settings?.name;
    return typeof n === 'string' && n.trim() ? n.trim() : 'Untitled board';
  }
  const bad = (text) => store.emit('notice', { text, kind: 'bad' });

  async function collect(kind) {
    const source = blocks[`${kind}-record`];
    return String((await source?.collect?.(boardIdentity())) ?? '');
  }

  async function exportRecord(kind) {
    const recordKind = RECORD_KINDS[kind];
    try {
      const text = await collect(kind);
      if (!text) return bad(recordKind.nothing);
      const name = `${boardName()} ${recordKind.suffix}.jsonl`;
      const receipt = await writeExport({ name, mime: 'application/x-ndjson', text });
      if (!receipt || receipt.cancelled === true || receipt.via === 'cancelled') return;
      const where = receipt.path ? `written to ${receipt.path}.` : `written as ${receipt.name || 'a file'}.`;
      store.emit('notice', { text: `${recordKind.written} ${where}` });
    } catch (error) {
      bad(error?.message || String(error));
    }
  }

  async function deleteRecord(kind) {
    const recordKind = RECORD_KINDS[kind];
    try {
      const text = await collect(kind);
      if (!text) return bad(recordKind.nothing);
      const answer = await dialog.destructive({ title: recordKind.title, body: recordKind.body, okLabel: 'Delete' });
      if (!answer?.ok) return;
      const purged = await blocks[`${kind}-record`].purge(boardIdentity());
      const removed = Number(purged?.removed ?? 0);
      const total = Number(purged?.total ?? removed);
      if (removed < total)
        bad(`${removed} of ${total} files deleted. The rest could not be removed and are still on disk.`);
      else store.emit('notice', { text: `This board\u2019s ${recordKind.deleted} was deleted.` });
    } catch (error) {
      bad(error?.message || String(error));
    }
  }

  function recordButtons(kind, exportLabel, deleteLabel) {
    const row = make(doc, 'div', 'settings-buttons');
    const ex = button(doc, exportLabel, `settings-export-${kind}`);
    const alert = make(doc, 'span', 'settings-behind', { role: 'img', 'aria-label': 'The record is behind' });
    alert.append(icon('alert', { doc }));
    alert.hidden = true;
    const del = button(doc, deleteLabel, `settings-delete-${kind}`, 'btn btn-danger-quiet');
    ex.addEventListener('click', () => exportRecord(kind));
    del.addEventListener('click', () => deleteRecord(kind));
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

  const BUILD = {
    general: () => {
      const storage = buildStorageSection({ doc });
      return page([block('speaker'), block('microphone'), storage, block('dictation-languages')]);
    },
    visuals: () => buildVisualsSection({ store, doc, media: stateKeeper ? stateMediaPrefs(stateKeeper) : null }),
    assistant: () => {
      const seat = block('seat-editor');
      const right = make(doc, 'div', 'settings-column');
      const reachGroup = section(doc, 'What the assistant may reach');
      reachGroup.append(block('reach').el);
      const follow = section(doc, 'While an AI works');
      const followBox = checkbox(doc, 'Follow what it makes and edits', store.doc?.settings?.aiFollow !== false, (on) =>
        store.mutate(on ? 'follow the assistant' : 'stop following the assistant', (d) => {
          d.settings.aiFollow = on;
        }),
      );
      const followNote = make(doc, 'button', 'btn btn-quiet settings-note', {
        type: 'button',
        title:
          'The board moves to whatever the assistant just changed, once per turn rather than once per edit. Your selection is left alone.',
        'aria-label':
          'Follow what it makes and edits — The board moves to whatever the assistant just changed, once per turn rather than once per edit. Your selection is left alone.',
      });
      followNote.textContent = '!';
      followBox.row.append(followNote);
      follow.append(followBox.row);
      const chat = section(doc, 'Chat record');
      const keep = checkbox(doc, 'Keep every word of this board\u2019s chat', keepChat.read(), (on) =>
        keepChat.write(on ? 'on' : 'off'),
      );
      const chatButtons = recordButtons('chat', 'Export full chat history', 'Delete chat record');
      chat.append(
        keep.row,
        hint(
          doc,
          'Written to a file beside the board once a turn finishes — questions, answers, refusals, failures and the ones you stopped. Clear empties the chat window and never the file. Attachments are recorded by name and reference, not by copying the file into it. It stays with this board and does not follow you to another.',
        ),
        chatButtons.el,
      );
      const memory = section(doc, 'Board memory');
      const useMemory = checkbox(doc, 'Use and edit board memory', useBoardMemory.read(), (on) =>
        useBoardMemory.write(on ? 'on' : 'off'),
      );
      const sweepLine = textEl(doc, 'p', 'settings-hint', '');
      memory.append(
        useMemory.row,
        hint(
          doc,
          'On, the assistant is handed this board\u2019s saved notes and told the store is its memory — what you prefer, what you mean by the words you use, what the project is about, anything you ask it to note. Every ten minutes the app reads the chat record and asks it to write down what is worth keeping. Off, neither happens: it is handed no notes and asked for none. The notes live on the board, so they travel with the file and you can read, edit and delete every one of them on the Memories page.',
        ),
        sweepLine,
      );
      right.append(reachGroup, follow, chat, memory);
      // Side by side where both have room; one under the other in a narrower window.
      const columns = make(doc, 'div', 'settings-columns settings-columns-fit');
      const left = make(doc, 'div', 'settings-column');
      left.append(seat.el);
      columns.append(left, right);
      const dictation = block('dictation');
      const body = make(doc, 'div', 'settings-page-body settings-page-wide');
      body.append(columns, dictation.el);
      const paintFollow = () => {
        followBox.box.checked = store.doc?.settings?.aiFollow !== false;
      };
      const stop = store.on('change', paintFollow);
      return {
        el: body,
        spotlight: () => spotlight(seat.el),
        reveal: () => {
          paintFollow();
          keep.box.checked = keepChat.read();
          useMemory.box.checked = useBoardMemory.read();
          seat.reveal?.();
        },
        refresh: (v) => [seat, dictation].forEach((b) => b.refresh?.(v)),
        recordBehind: (fact) => {
          chatButtons.alert.hidden = fact?.behind !== true;
          chatButtons.alert.title = typeof fact?.why === 'string' ? fact.why : '';
        },
        memorySweep: (fact) => {
          sweepLine.textContent = typeof fact?.text === 'string' ? fact.text : '';
        },
        destroy: () => {
          stop();
          [seat, dictation].forEach((b) => b.destroy?.());
        },
      };
    },
    desktopai: () => {
      const deck = block('invite-deck');
      const record = recordButtons('invite', 'Export invited AI chat', 'Delete invited AI record');
      const tail = {
        el: (() => {
          const g = make(doc, 'div', 'settings-group');
          g.append(
            textEl(doc, 'h3', 'settings-heading', 'Invited AI chat record'),
            hint(
              doc,
              'Everything said in the Invited AI portal is written to its own file beside the board — a different file from the assistant\u2019s, so neither export carries the other\u2019s conversation. It is written once an exchange finishes, it never travels to another board, and clearing the portal empties the window and not the file. It follows the same \u201cKeep every word\u201d switch on the Assistant page: off there means neither record is written.',
            ),
            record.el,
          );
          return g;
        })(),
      };
      return page([deck, tail], {
        spotlight: () => spotlight(deck.el.querySelector?.('[data-invite-block]') ?? deck.el),
      });
    },
    aivoice: () => page([block('reply-speech')]),
    memories: () => page([block('memories')]),
    shortcuts: () => buildShortcutsSection({ store, shortcuts, doc }),
    attachments: () => page([block('attachments')]),
    tutorial: () => page([block('tutorial')]),
  };

  function built(id) {
    if (!state.built.has(id)) {
      const p = BUILD[id]();
      p.el.setAttribute('data-settings-page', id);
      pages.append(p.el);
      state.built.set(id, p);
      if (state.voice) p.refresh?.(state.voice);
      if (id === 'assistant') {
        p.recordBehind?.(state.behind);
        if (state.sweep) p.memorySweep?.(state.sweep);
      }
    }
    return state.built.get(id);
  }

  function show(id) {
    const key = SECTION_IDS.has(id) ? id : SETTINGS_SECTIONS[0].id;
    state.section = key;
    const p = built(key);
    for (const [sid, b] of railButtons) {
      if (sid === key) b.setAttribute('aria-current', 'page');
      else b.removeAttribute('aria-current');
    }
    for (const [pid, other] of state.built) other.el.hidden = pid !== key;
    p.reveal?.();
    return p;
  }

  function open(payload) {
    const wasHidden = !state.visible;
    state.visible = true;
    el.hidden = false;
    show(typeof payload?.section === 'string' ? payload.section : state.section);
    if (wasHidden) store.emit('settings-panel', { visible: true });
    store.emit('voice-read', {});
    close.focus();
  }

  function closePanel() {
    if (!state.visible) return;
    state.visible = false;
    el.hidden = true;
    store.emit('settings-panel', { visible: false });
  }

  close.addEventListener('click', closePanel);
  el.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    closePanel();
  });

  const resize = () => {
    const room = settingsRoom(win?.innerWidth, win?.innerHeight);
    layout?.setSize?.('settings', room);
  };
  win?.addEventListener('resize', resize);
  resize();

  const stops = [
    store.on('settings-open', (p) => open(p)),
    store.on('settings-toggle', (p) => (state.visible ? closePanel() : open(p))),
    store.on('settings-close', () => closePanel()),
    store.on('voice-state', (v) => {
      state.voice = v;
      for (const p of state.built.values()) p.refresh?.(v);
    }),
    store.on('ai-record-behind', (fact) => {
      state.behind = { behind: fact?.behind === true, why: typeof fact?.why === 'string' ? fact.why : '' };
      state.built.get('assistant')?.recordBehind?.(state.behind);
    }),
    store.on('ai-memory-sweep', (fact) => {
      state.sweep = fact;
      state.built.get('assistant')?.memorySweep?.(fact);
    }),
    store.on('settings-spotlight', (p) => built(p?.block === 'invite' ? 'desktopai' : 'assistant').spotlight?.()),
  ];

  return {
    el,
    open,
    close: closePanel,
    isOpen: () => state.visible,
    section: () => state.section,
    sections: () => SETTINGS_SECTIONS.map((s) => s.id),
    teardown() {
      win?.removeEventListener('resize', resize);
      stops.forEach((stop) => stop?.());
      for (const p of state.built.values()) p.destroy?.();
      el.remove();
    },
  };
}
