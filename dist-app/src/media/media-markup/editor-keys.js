// The markup editor's keys and outside presses: Escape closes the shapes list or the editor, Tab
// keeps the focus inside, Ctrl/Cmd+Z and Y undo and redo on the board, and a press outside
// closes it. Each is handed the editor's record.

import { isTabKey } from '../../common/keys.js';

function controls(ed) {
  const inside = [
    ...ed.dialog.querySelectorAll('button, input, [tabindex]'),
    ...ed.tools.shapesSurface().querySelectorAll('button, input'),
  ];
  return inside.filter((el) => !el.disabled && !el.closest('[hidden]') && el.offsetParent !== null);
}

function cycleFocus(ed, e) {
  const list = controls(ed);
  if (list.length === 0) return;
  e.preventDefault();
  const at = list.indexOf(document.activeElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
  list[next].focus();
  e.stopPropagation();
}

export function onKey(ed, e) {
  const { store } = ed;
  if (ed.surface.typing()) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    if (!ed.tools.closeShapes()) ed.close();
    return;
  }
  if (isTabKey(e)) return cycleFocus(ed, e);
  const mod = e.ctrlKey || e.metaKey;
  if (mod && (e.key === 'z' || e.key === 'Z')) {
    e.preventDefault();
    e.stopPropagation();
    if (e.shiftKey) store.redo();
    else store.undo();
  } else if (mod && (e.key === 'y' || e.key === 'Y')) {
    e.preventDefault();
    e.stopPropagation();
    store.redo();
  }
}

export function onOutside(ed, e) {
  if (ed.dialog.contains(e.target) || ed.tools.shapesSurface().contains(e.target)) return;
  if (e.target instanceof Element && e.target.classList.contains('mk-label-input')) return;
  ed.close();
}
