// Editing a card's title in place. The title is edited as plain text and read back as one
// line of card markup; an empty or unchanged title writes nothing, anything else is one
// "rename node" step.
import { paintCardText } from '../render/board-card.js';
import { domToLine } from '../inspector/markdown.js';
import { nowIso } from '../model/model.js';
import { pastedText } from './paste-cap.js';

export const START_TRIES = 12;

export function createRenamer({ store, renderer }) {
  let open = null; // {id, title, el, before, offs}

  function end() {
    const r = open;
    if (!r) return null;
    open = null;
    for (const off of r.offs) off();
    r.title.contentEditable = 'false';
    r.title.removeAttribute('contenteditable');
    delete r.el.dataset.editing;
    renderer.setEditing?.(null);
    return r;
  }

  function commit() {
    const r = end();
    if (!r) return false;
    const text = domToLine(r.title).trim();
    if (text === '' || text === r.before || !Object.hasOwn(store.doc?.nodes ?? {}, r.id)) {
      paintCardText(r.title, r.before);
      return false;
    }
    store.mutate('rename node', (d) => {
      const node = Object.hasOwn(d.nodes, r.id) ? d.nodes[r.id] : null;
      if (!node) return;
      node.text = text;
      node.updatedAt = nowIso();
    });
    paintCardText(r.title, store.doc.nodes[r.id]?.text ?? text);
    return true;
  }

  function cancel() {
    const r = end();
    if (r) paintCardText(r.title, r.before);
    return Boolean(r);
  }

  function start(id) {
    if (open) commit();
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
    const listen = (target, type, fn, opts) => {
      target.addEventListener(type, fn, opts);
      return () => target.removeEventListener(type, fn, opts);
    };
    const onKey = (event) => {
      event.stopPropagation();
      if (event.key === 'Enter') {
        event.preventDefault();
        commit();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        cancel();
      }
    };
    const outside = (event) => {
      if (!title.contains(event.target)) commit();
    };
    // A paste goes in as plain text on one line, cut to what a title holds.
    const onPaste = (event) => {
      event.preventDefault();
      const sel = win.getSelection();
      const selected =
        sel && sel.rangeCount > 0 && title.contains(sel.getRangeAt(0).commonAncestorContainer)
          ? sel.toString().length
          : 0;
      const say = (text) => store.emit('notice', { text, kind: 'bad' });
      const text = pastedText(event, { field: 'text', length: title.textContent.length, selected, oneLine: true, say });
      if (text !== '') page.execCommand('insertText', false, text);
    };
    open = {
      id,
      title,
      el,
      before,
      offs: [
        listen(title, 'keydown', onKey),
        listen(title, 'paste', onPaste),
        listen(title, 'blur', () => commit()),
        listen(win, 'pointerdown', outside, true),
        listen(win, 'focus', () => {
          if (page.activeElement !== title) commit();
        }),
      ],
    };
    title.focus();
    const range = page.createRange();
    range.selectNodeContents(title);
    const picked = win.getSelection();
    picked.removeAllRanges();
    picked.addRange(range);
    return true;
  }

  function startWhenReady(id, tries = START_TRIES) {
    if (renderer.nodeElement?.(id)) return start(id);
    if (tries <= 0) return false;
    const win = globalThis.window;
    win?.requestAnimationFrame(() => {
      renderer.drawNow?.();
      startWhenReady(id, tries - 1);
    });
    return false;
  }

  function active() {
    if (open && !open.title.isConnected) end();
    return Boolean(open);
  }

  return {
    start,
    startWhenReady,
    commit,
    cancel,
    active,
    get id() {
      return open?.id ?? null;
    },
  };
}
