// Typing text into a rich field at its caret, as the user would, and a paste of many lines put
// into the field's markup at once.

import { renderMarkdown, domToMarkdown } from '../markdown.js';

// Lines typed in through the editing command each become a paragraph of their own and an
// input event, which for a paste of many lines holds the page for seconds. They go into the
// field's markup at the caret instead, and the field is drawn again once.
const CARET = '\uE000';
export function insertLines(doc, field, text) {
  field.focus();
  const sel = doc.getSelection?.();
  const mark = doc.createTextNode(CARET);
  if (sel && sel.rangeCount > 0 && field.contains(sel.getRangeAt(0).commonAncestorContainer)) {
    const range = sel.getRangeAt(0);
    range.deleteContents();
    range.insertNode(mark);
  } else {
    field.append(mark);
  }
  const md = domToMarkdown(field);
  const at = md.indexOf(CARET);
  const before = at >= 0 ? md.slice(0, at) : md;
  const after = at >= 0 ? md.slice(at + CARET.length) : '';
  renderMarkdown(field, `${before}${text.replaceAll(CARET, '')}${CARET}${after}`, doc);
  const walker = doc.createTreeWalker(field, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const i = node.data.indexOf(CARET);
    if (i < 0) continue;
    node.deleteData(i, CARET.length);
    sel?.removeAllRanges();
    const range = doc.createRange();
    range.setStart(node, i);
    range.collapse(true);
    sel?.addRange(range);
    break;
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

// Types the text where the focus is through the editing command, so undo in the field takes it
// back; answers whether the engine did.
export function typeInFocus(doc, text) {
  try {
    return doc.execCommand('insertText', false, text);
  } catch {
    return false;
  }
}

// Focuses the field and types the text at its caret, as the user would.
export function insertAtCaret(doc, field, text) {
  if (typeof text !== 'string' || text === '' || !field) return;
  field.focus();
  if (!typeInFocus(doc, text)) {
    const sel = doc.getSelection?.();
    if (sel && sel.rangeCount > 0 && field.contains(sel.getRangeAt(0).commonAncestorContainer)) {
      const range = sel.getRangeAt(0);
      range.deleteContents();
      const textNode = doc.createTextNode(text);
      range.insertNode(textNode);
      range.setStartAfter(textNode);
      range.collapse(true);
      sel.removeAllRanges();
      sel.addRange(range);
    } else {
      field.append(doc.createTextNode(text));
    }
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}
