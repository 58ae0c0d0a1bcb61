// Editing a card's title in place. The title is edited as plain text and read back as one
// line of card markup; an empty or unchanged title writes nothing, anything else is one
// "rename node" step.
import { paintCardText } from '../render/board-card.js';
import { domToLine } from '../inspector/markdown.js';
import { nowIso } from '../model/model.js';
import { pastedText } from './paste-cap.js';

export const START_TRIES = 12;

export function createRenamer({ store, renderer }) {
  // The renamer's state record; the free functions below take it.
  const r = { store, renderer, open: null }; // open: {id, title, el, before, offs}
  return {
    start: (id) => start(r, id),
    startWhenReady: (id, tries) => startWhenReady(r, id, tries),
    commit: () => commit(r),
    cancel: () => cancel(r),
    active() {
      if (r.open && !r.open.title.isConnected) end(r);
      return Boolean(r.open);
    },
    get id() {
      return r.open?.id ?? null;
    },
  };
}

function end(r) {
  const o = r.open;
  if (!o) return null;
  r.open = null;
  for (const off of o.offs) off();
  o.title.contentEditable = 'false';
  o.title.removeAttribute('contenteditable');
  delete o.el.dataset.editing;
  r.renderer.setEditing?.(null);
  return o;
}

function commit(r) {
  const { store } = r;
  const o = end(r);
  if (!o) return false;
  const text = domToLine(o.title).trim();
  if (text === '' || text === o.before || !Object.hasOwn(store.doc?.nodes ?? {}, o.id)) {
    paintCardText(o.title, o.before);
    return false;
  }
  store.mutate('rename node', (d) => {
    const node = Object.hasOwn(d.nodes, o.id) ? d.nodes[o.id] : null;
    if (!node) return;
    node.text = text;
    node.updatedAt = nowIso();
  });
  paintCardText(o.title, store.doc.nodes[o.id]?.text ?? text);
  return true;
}

function cancel(r) {
  const o = end(r);
  if (o) paintCardText(o.title, o.before);
  return Boolean(o);
}

const listen = (target, type, fn, opts) => {
  target.addEventListener(type, fn, opts);
  return () => target.removeEventListener(type, fn, opts);
};

function start(r, id) {
  const { store, renderer } = r;
  if (r.open) commit(r);
  const el = renderer.nodeElement?.(id);
  const title = el?.querySelector(':scope > .node-text');
  const node = Object.hasOwn(store.doc?.nodes ?? {}, id) ? store.doc.nodes[id] : null;
  if (!el || !title || !node) return false;
  const page = el.ownerDocument;
  const win = page.defaultView;
  const before = typeof node.text === 'string' ? node.text : '';
  el.dataset.editing = '1';
  renderer.setEditing?.(id);
  title.removeAttribute('data-md-src');
  paintCardText(title, before);
  el.dataset.editing = '1';
  try {
    title.contentEditable = 'plaintext-only';
  } catch {
    title.contentEditable = 'true';
  }
  if (title.contentEditable !== 'plaintext-only') title.contentEditable = 'true';
  r.open = { id, title, el, before, offs: listenWhileOpen(r, title) };
  title.focus();
  const range = page.createRange();
  range.selectNodeContents(title);
  const picked = win.getSelection();
  picked.removeAllRanges();
  picked.addRange(range);
  return true;
}

// Enter keeps, Escape gives up; leaving the title any other way keeps.
function listenWhileOpen(r, title) {
  const page = title.ownerDocument;
  const win = page.defaultView;
  const onKey = (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      commit(r);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      cancel(r);
    }
  };
  const outside = (event) => {
    if (!title.contains(event.target)) commit(r);
  };
  return [
    listen(title, 'keydown', onKey),
    listen(title, 'paste', (event) => onPaste(r, title, event)),
    listen(title, 'blur', () => commit(r)),
    listen(win, 'pointerdown', outside, true),
    listen(win, 'focus', () => {
      if (page.activeElement !== title) commit(r);
    }),
  ];
}

// A paste goes in as plain text on one line, cut to what a title holds.
function onPaste(r, title, event) {
  event.preventDefault();
  const page = title.ownerDocument;
  const sel = page.defaultView.getSelection();
  const selected =
    sel && sel.rangeCount > 0 && title.contains(sel.getRangeAt(0).commonAncestorContainer) ? sel.toString().length : 0;
  const say = (text) => r.store.emit('notice', { text, kind: 'bad' });
  const text = pastedText(event, { field: 'text', length: title.textContent.length, selected, oneLine: true, say });
  if (text !== '') page.execCommand('insertText', false, text);
}

function startWhenReady(r, id, tries = START_TRIES) {
  if (r.renderer.nodeElement?.(id)) return start(r, id);
  if (tries <= 0) return false;
  const win = globalThis.window;
  win?.requestAnimationFrame(() => {
    r.renderer.drawNow?.();
    startWhenReady(r, id, tries - 1);
  });
  return false;
}
