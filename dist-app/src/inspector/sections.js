// The inspector's two sections under a card: its companions (cards joined to it by companion
// links) and its attachments (a media card's own file, then the rows of its attach list), each
// with a count button for the panel's head. Also what the card face shares with them: which
// cards carry the work fields, and a card's attachment items.
import { PAYLOAD_TYPES } from '../model/schema.js';
import { icon } from '../chrome/chrome-icons.js';
import { sizeLabel } from '../settings/attachments-model.js';
import { lineToPlain } from './markdown.js';
import { elementMaker } from './dom.js';
import { originOf, sourceLineOf, locateActionOf, saveNameFor, detachAt } from './attachments.js';
import { isRecord } from '../common/plain.js';

export { sizeLabel as sizeText };

const NO_WORK_FIELDS = new Set(['comment', 'voice']);

export function carriesWorkFields(type) {
  return !NO_WORK_FIELDS.has(type);
}

const text = (v) => (typeof v === 'string' ? v : '');

export function attachmentsOf(node) {
  if (!isRecord(node)) return [];
  const out = [];
  const payload = isRecord(node.payload) ? node.payload : null;
  if (payload && PAYLOAD_TYPES.includes(node.type) && text(payload.assetRef)) {
    out.push({
      kind: 'asset',
      ref: payload.assetRef,
      assetKind: text(payload.assetKind) || node.type,
      entryKind: '',
      mime: text(payload.mime),
      name: text(payload.name) || text(payload.alt) || `${node.type} on this node`,
      href: '',
      size: typeof payload.bytes === 'number' ? payload.bytes : 0,
      index: -1,
    });
  }
  (Array.isArray(node.attach) ? node.attach : []).forEach((row, index) => {
    if (!isRecord(row)) return;
    out.push({
      kind: 'attach',
      name: text(row.name) || text(row.href) || 'attachment',
      href: text(row.href),
      ref: text(row.ref),
      assetKind: text(row.kind),
      entryKind: text(row.kind),
      mime: text(row.mime),
      size: typeof row.size === 'number' ? row.size : 0,
      index,
    });
  });
  return out;
}

// The ends of a companion link, given as a pair or as an object with named ends.
const END_A = ['a', 'from', 'source', 'left'];
const END_B = ['b', 'to', 'target', 'right'];
const endOf = (link, names) => names.map((k) => link[k]).find((v) => v !== undefined);

export function companionsOf(doc, id) {
  const out = [];
  for (const link of Array.isArray(doc?.companions) ? doc.companions : []) {
    let a;
    let b;
    if (Array.isArray(link) && link.length === 2) [a, b] = link;
    else if (isRecord(link)) [a, b] = [endOf(link, END_A), endOf(link, END_B)];
    if (typeof a !== 'string' || typeof b !== 'string') continue;
    if (a === id) out.push(b);
    else if (b === id) out.push(a);
  }
  return out;
}

const NOT_HELD = 'That file is not in this machine’s media store, so there was nothing to copy.';

// What the rows reach outside the page's memory: the media store, the native copy and reveal,
// and the export writer. Loaded when a card's attachments are first painted, so the card face,
// which shares this module, does not load them while the board opens.
let ioLoad = null;
export function loadAttachmentIo() {
  ioLoad ??= Promise.all([
    import('../media/media-store.js'),
    import('../media/media-attach.js'),
    import('../storage/save-copy.js'),
    import('../storage/reveal.js'),
    import('../export/core.js'),
  ]).then(([media, attach, copy, reveal, core]) => ({
    hasAsset: media.hasAsset,
    getAsset: media.getAsset,
    decodeDataUrl: attach.decodeDataUrl,
    canSaveCopy: copy.canSaveCopy,
    saveCopyAs: copy.saveCopyAs,
    splitDataUri: copy.splitDataUri,
    canReveal: reveal.canReveal,
    revealPath: reveal.revealPath,
    writeExport: core.writeExport,
  }));
  return ioLoad;
}

// Writes a copy of an attachment where the user chooses: through the native copy when the
// shell is there and the item has a native source, else from bytes read in the page (a data:
// address is decoded here, never fetched) through the export writer. Answers the sentence to
// say, or null when the user cancelled; failures throw with their sentence.
export async function copyAttachment(item, io) {
  const embedded = originOf(item) === 'embedded';
  if (io.canSaveCopy()) {
    const split = embedded ? io.splitDataUri(item.href) : null;
    const source = embedded
      ? split && { base64: split.base64, mime: item.mime || split.mime }
      : item?.ref
        ? { ref: item.ref, mime: item.mime }
        : null;
    if (source) {
      const receipt = await io.saveCopyAs(source, saveNameFor(item.name, source.mime));
      return receipt ? `Saved a copy to "${receipt.path}". The attachment is still on the node.` : null;
    }
  }
  let bytes;
  let mime = item?.mime || '';
  if (embedded) {
    const decoded = io.decodeDataUrl(item.href);
    if (!decoded || !decoded.bytes?.length)
      throw new Error(`"${item.name}" could not be decoded, so there was nothing to copy.`);
    bytes = decoded.bytes;
    mime ||= decoded.mime;
  } else {
    const held = await io.getAsset(item?.ref);
    if (!held?.bytes) throw new Error(NOT_HELD);
    bytes = held.bytes;
    mime ||= held.mime || '';
  }
  const name = saveNameFor(item?.name, mime);
  const out = await io.writeExport({ name, mime: mime || 'application/octet-stream', bytes });
  if (out?.via === 'cancelled') return null;
  return `Saved a copy of "${name}". The attachment is still on the node.`;
}

const SECTIONS = Object.freeze([
  Object.freeze({ key: 'companions', title: 'Companions', icon: 'companion', word: 'companion' }),
  Object.freeze({ key: 'attachments', title: 'Attachments', icon: 'attachment', word: 'attachment' }),
]);
const BUTTON_ORDER = Object.freeze(['attachments', 'companions']);
const REMOVE_TITLE = 'Take this attachment off the node. The file itself is not deleted.';
const CLIPBOARD_REFUSED =
  'This browser would not let the page write to the clipboard. Select the text and copy it by hand.';
const VISIBLE_ROWS = 2;

export function buildInspectorSections({
  store,
  detach,
  say = () => {},
  undoKeys = 'Ctrl+Z',
  doc = globalThis.document,
  clipboard,
} = {}) {
  const make = (tag, className, text) => elementMaker(doc)(tag, className, {}, text);
  const holder = make('div', 'insp-sections');
  const parts = new Map();
  for (const row of SECTIONS) {
    const section = make('details', 'insp-section');
    section.dataset.section = row.key;
    const summary = make('summary', 'insp-section-summary', row.title);
    const body = make('div', 'insp-section-body');
    section.append(summary, body);
    const button = make('button', 'btn btn-quiet insp-count');
    button.type = 'button';
    button.dataset.section = row.key;
    const count = make('span', 'insp-count-n', '0');
    button.append(icon(row.icon, { doc }), count);
    button.addEventListener('click', () => {
      section.open = !section.open;
      if (section.open) section.scrollIntoView?.({ block: 'nearest' });
    });
    section.addEventListener('toggle', () => {
      button.setAttribute('aria-expanded', String(section.open));
      if (section.open && row.key === 'attachments') fitRows();
    });
    button.setAttribute('aria-expanded', 'false');
    parts.set(row.key, { row, section, summary, body, button, count });
    holder.append(section);
  }
  const controls = BUTTON_ORDER.map((key) => parts.get(key).button);

  let token = 0;
  let currentId = null;
  let io = null;

  function setCount(key, n) {
    const { row, summary, button, count } = parts.get(key);
    summary.textContent = n ? `${row.title} (${n})` : row.title;
    count.textContent = String(n);
    button.title = `${n} ${row.word}${n === 1 ? '' : 's'} — click to reveal`;
    button.setAttribute('aria-label', button.title);
    button.classList.toggle('is-empty', n === 0);
  }

  function paintCompanions(node, id) {
    const nodes = store.doc?.nodes ?? {};
    const ids = companionsOf(store.doc, id);
    const { body } = parts.get('companions');
    setCount('companions', ids.length);
    if (ids.length === 0) {
      body.replaceChildren(make('p', 'insp-note', 'No companion links on this node.'));
      return;
    }
    body.replaceChildren(
      ...ids.map((other) => {
        const b = make('button', 'btn btn-quiet insp-companion');
        b.type = 'button';
        const card = Object.hasOwn(nodes, other) ? nodes[other] : null;
        if (!card) {
          b.textContent = `${other} (missing)`;
          b.disabled = true;
          return b;
        }
        b.textContent = lineToPlain(text(card.text)) || other;
        b.title = `Select ${other}`;
        b.addEventListener('click', () => store.setSelection([other]));
        return b;
      }),
    );
  }

  // With more than two rows the list is held to the bottom of the second and scrolls inside.
  function fitRows() {
    const { body } = parts.get('attachments');
    const rows = body.querySelectorAll('.insp-attach-row');
    const limit = () => {
      if (rows.length <= VISIBLE_ROWS) return 0;
      const top = body.getBoundingClientRect().top;
      return Math.round(rows[VISIBLE_ROWS - 1].getBoundingClientRect().bottom - top);
    };
    for (let pass = 0; pass < 2; pass += 1) {
      const h = limit();
      if (h > 0) {
        body.style.maxHeight = `${h}px`;
        body.classList.add('is-scrolling');
      } else {
        body.style.maxHeight = '';
        body.classList.remove('is-scrolling');
        return;
      }
    }
  }

  function actionButton(label, title, run) {
    const b = make('button', 'btn btn-quiet insp-attach-act', label);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', run);
    return b;
  }

  async function writeClipboard(value) {
    try {
      const board = clipboard ?? globalThis.navigator?.clipboard;
      if (!board?.writeText) throw new Error('no clipboard');
      await board.writeText(value);
      say(`${value} copied.`, 'ok');
    } catch {
      say(CLIPBOARD_REFUSED, 'bad');
    }
  }

  function actionFor(item, how) {
    if (!how) return null;
    if (how.verb === 'save') {
      const b = actionButton(how.label, how.title, async () => {
        b.disabled = true;
        b.textContent = 'Saving…';
        try {
          const said = await copyAttachment(item, await loadAttachmentIo());
          if (said) say(said, 'ok');
        } catch (error) {
          say(error?.message || String(error), 'bad');
        } finally {
          b.disabled = false;
          b.textContent = how.label;
        }
      });
      return b;
    }
    if (how.verb === 'reveal') {
      return actionButton(how.label, how.title, () =>
        loadAttachmentIo()
          .then((io) => io.revealPath(how.value))
          .catch((error) => say(error?.message || String(error), 'bad')),
      );
    }
    return actionButton(how.label, how.title, () => writeClipboard(how.value));
  }

  function removeButton(id, item, painted) {
    return actionButton('Remove', REMOVE_TITLE, () => {
      const live = store.doc?.nodes?.[id]?.attach;
      const out = detachAt(live, item.index, painted);
      if (!out.ok) return say(out.reason, 'bad');
      detach?.(id, out.list);
      say(`"${item.name}" is no longer attached to this node. ${undoKeys} puts it back.`, 'ok');
    });
  }

  function attachRow(id, node, item, mine, io) {
    const li = make('li', 'insp-attach-row');
    const name = make('span', 'insp-attach-name', item.name);
    name.title = item.name;
    const facts = [item.assetKind || item.entryKind, item.mime, sizeLabel(item.size)].filter(Boolean).join(' · ');
    li.append(name, make('span', 'insp-attach-facts', facts));
    const origin = originOf(item);
    const source = sourceLineOf(item);
    let sourceEl = null;
    if (source) {
      sourceEl = make('span', 'insp-attach-source', source);
      if (origin === 'remote') sourceEl.title = item.href;
      li.append(sourceEl);
    }
    const acts = make('div', 'insp-attach-acts');
    li.append(acts);
    const raw = item.index >= 0 && Array.isArray(node.attach) ? node.attach[item.index] : null;
    const painted = raw ? { name: raw.name ?? '', href: raw.href ?? '', ref: raw.ref ?? '' } : null;
    const state = { canChoosePath: io.canSaveCopy(), canReveal: io.canReveal() };
    if (origin === 'asset' || origin === 'stored') {
      const stateEl = make('span', 'insp-attach-state', 'checking the media store…');
      if (sourceEl) sourceEl.append(' · ', stateEl);
      else li.insertBefore(stateEl, acts);
      const settle = (held, failed) => {
        if (!mine()) return;
        stateEl.textContent = failed
          ? 'the media store could not be read'
          : held
            ? 'stored on this machine'
            : 'not in this machine’s media store';
        li.classList.toggle('is-missing', !held);
        if (held) {
          const act = actionFor(item, locateActionOf(item, { ...state, present: true }));
          if (act) acts.append(act);
          if (origin === 'stored') acts.append(removeButton(id, item, painted));
        }
        fitRows();
      };
      Promise.resolve()
        .then(() => io.hasAsset(item.ref))
        .then(
          (held) => settle(held === true, false),
          () => settle(false, true),
        );
    } else {
      const act = actionFor(item, locateActionOf(item, state));
      if (act) acts.append(act);
      acts.append(removeButton(id, item, painted));
    }
    return li;
  }

  function paintAttachments(node, id, mine) {
    const items = attachmentsOf(node);
    const { body } = parts.get('attachments');
    setCount('attachments', items.length);
    if (items.length === 0) {
      body.replaceChildren(make('p', 'insp-note', 'Nothing is attached to this node.'));
      fitRows();
      return;
    }
    const rows = (loaded) => {
      if (!mine()) return;
      const list = make('ul', 'insp-attach-list');
      list.append(...items.map((item) => attachRow(id, node, item, mine, loaded)));
      body.replaceChildren(list);
      fitRows();
    };
    if (io) rows(io);
    else {
      body.replaceChildren(make('p', 'insp-note', 'checking the media store…'));
      loadAttachmentIo().then(
        (loaded) => {
          io = loaded;
          rows(io);
        },
        (error) => {
          if (mine())
            body.replaceChildren(
              make('p', 'insp-note', `The attachments could not be shown: ${error?.message || error}`),
            );
        },
      );
    }
  }

  function refresh(nodeId) {
    token += 1;
    const mine = (
      (t) => () =>
        t === token
    )(token);
    const nodes = store.doc?.nodes ?? {};
    const node = typeof nodeId === 'string' && Object.hasOwn(nodes, nodeId) ? nodes[nodeId] : null;
    currentId = node ? nodeId : null;
    holder.hidden = !node;
    for (const b of controls) b.hidden = !node;
    if (!node) return;
    const full = carriesWorkFields(node.type);
    const attachments = parts.get('attachments');
    attachments.section.hidden = !full;
    attachments.button.hidden = !full;
    if (full) paintAttachments(node, nodeId, mine);
    paintCompanions(node, nodeId);
  }

  return {
    el: holder,
    controls,
    refresh,
    sectionFor: (key) => (parts.has(key) ? parts.get(key).section : null),
    get currentId() {
      return currentId;
    },
  };
}
