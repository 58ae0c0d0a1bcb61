// The drawing surface's gestures: picking, moving and resizing a mark, erasing one, drawing a
// new one (a label asks for its words when drawn). Nothing is written while a gesture is
// unfinished. Each is handed the surface's record.

import {
  MAX_OBJECTS,
  MAX_POINTS,
  MAX_TEXT,
  MIN_MARK,
  boundsOf,
  cleanObject,
  familyOf,
  fixedAspectBox,
  handleAt,
  hitAt,
  moveObject,
  resizeObject,
} from '../media-markup-model.js';
import { readMarkupFence } from '../media-markup-host.js';
import { prefsOf, publish, say, write } from './surface-state.js';

export const FULL_NOTICE = 'This picture already carries 40 marks. Erase one before adding another.';

function at(s, e) {
  const r = s.svg.getBoundingClientRect();
  return { x: r.width ? (e.clientX - r.left) / r.width : 0, y: r.height ? (e.clientY - r.top) / r.height : 0 };
}

// With the select tool: a press on the picked mark's handle resizes it, on a mark moves it.
function pressSelect(s, p, list, aspect) {
  const { view } = s;
  const sel = view.selection();
  const cur = sel >= 0 ? list[sel] : null;
  const handle = cur ? handleAt(boundsOf(cur, aspect), p.x, p.y, 0.022) : '';
  const fence = readMarkupFence(s.store, s.nodeId);
  if (!fence) return false;
  if (handle) {
    s.gesture = { kind: 'resize', fence, index: sel, handle, start: p };
  } else {
    const hit = hitAt(list, p.x, p.y, 0.02, aspect);
    view.setSelected(hit);
    s.gesture = hit >= 0 ? { kind: 'move', fence, index: hit, start: p } : null;
  }
  publish(s);
  return true;
}

function pressErase(s, p, list, aspect) {
  const hit = hitAt(list, p.x, p.y, prefsOf(s, 'erase').size, aspect);
  if (hit < 0) return;
  const fence = readMarkupFence(s.store, s.nodeId);
  if (fence)
    write(
      s,
      fence,
      list.filter((_, i) => i !== hit),
    );
}

function pressDraw(s, p, list) {
  const { tool } = s;
  if (list.length >= MAX_OBJECTS) {
    say(s, FULL_NOTICE);
    return false;
  }
  const fence = readMarkupFence(s.store, s.nodeId);
  if (!fence) return false;
  const prefs = prefsOf(s, tool);
  const family = familyOf(tool);
  const base = { type: tool, size: prefs.size, color: prefs.color, textSize: prefs.textSize };
  const mark = family === 'stroke' ? { ...base, points: [p.x, p.y] } : { ...base, x: p.x, y: p.y, w: 0, h: 0 };
  s.gesture = { kind: 'draw', fence, anchor: p, mark };
  s.view.setPending(mark);
  return true;
}

export function down(s, e) {
  if (e.button !== 0 || !s.tool || s.labelInput) return;
  e.preventDefault();
  e.stopPropagation();
  const p = at(s, e);
  const aspect = s.view.aspect();
  const list = s.view.objects();
  if (s.tool === 'erase') return pressErase(s, p, list, aspect);
  const started = s.tool === 'select' ? pressSelect(s, p, list, aspect) : pressDraw(s, p, list);
  if (started) s.svg.setPointerCapture?.(e.pointerId);
}

// The mark being drawn follows the pointer, as its family draws.
function dragMark(s, g, p, aspect) {
  const m = g.mark;
  const family = familyOf(m.type);
  if (family === 'stroke') {
    if (m.points.length < MAX_POINTS * 2) m.points.push(p.x, p.y);
  } else if (family === 'line') {
    Object.assign(m, { w: p.x - g.anchor.x, h: p.y - g.anchor.y });
  } else if (m.type === 'circle' || m.type === 'numbered-marker') {
    Object.assign(m, fixedAspectBox(g.anchor.x, g.anchor.y, p.x, p.y, aspect));
  } else {
    Object.assign(m, {
      x: Math.min(g.anchor.x, p.x),
      y: Math.min(g.anchor.y, p.y),
      w: Math.abs(p.x - g.anchor.x),
      h: Math.abs(p.y - g.anchor.y),
    });
  }
  s.view.setPending({ ...m });
}

export function move(s, e) {
  const { view } = s;
  const p = at(s, e);
  const aspect = view.aspect();
  if (!s.gesture) {
    if (s.tool === 'select') {
      const hit = hitAt(view.objects(), p.x, p.y, 0.02, aspect);
      view.setHover(hit >= 0 && familyOf(view.objects()[hit].type) === 'label' ? hit : -1);
    }
    return;
  }
  const g = s.gesture;
  if (g.kind === 'move') {
    g.draft = moveObject(view.objects()[g.index], p.x - g.start.x, p.y - g.start.y, aspect);
    view.setDraft(g.draft);
  } else if (g.kind === 'resize') {
    g.draft = resizeObject(view.objects()[g.index], g.handle, p.x, p.y, aspect);
    view.setDraft(g.draft);
  } else {
    dragMark(s, g, p, aspect);
  }
}

// A label drawn asks for its words in a field over it; Enter or leaving the field keeps them,
// Escape drops the label.
function askLabel(s, g) {
  const { view } = s;
  const m = g.mark;
  const input = document.createElement('input');
  input.type = 'text';
  input.maxLength = MAX_TEXT;
  input.className = 'mk-label-input';
  input.setAttribute('aria-label', 'Label for this mark');
  const r = s.svg.getBoundingClientRect();
  Object.assign(input.style, {
    position: 'fixed',
    left: `${r.left + m.x * r.width}px`,
    top: `${r.top + m.y * r.height}px`,
    width: `${Math.max(m.w, 0.14) * r.width}px`,
  });
  s.labelInput = input;
  let done = false;
  const finish = (keep) => {
    if (done) return;
    done = true;
    s.labelInput = null;
    input.remove();
    view.setPending(null);
    const text = input.value;
    if (keep && text.trim() !== '') {
      const mark = cleanObject({ ...m, text }, view.aspect());
      if (mark) write(s, g.fence, [...view.objects(), mark]);
    }
  };
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') finish(true);
    else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  document.body.append(input);
  input.focus();
}

export function up(s) {
  const { view } = s;
  const g = s.gesture;
  s.gesture = null;
  if (!g) return;
  if (g.kind === 'move' || g.kind === 'resize') {
    view.setDraft(null);
    if (g.draft) {
      const next = view.objects().map((o, i) => (i === g.index ? g.draft : o));
      if (write(s, g.fence, next)) view.setSelected(g.index);
    }
    publish(s);
    return;
  }
  const m = g.mark;
  if (familyOf(m.type) === 'label') {
    if (m.w < MIN_MARK && m.h < MIN_MARK) return view.setPending(null);
    return askLabel(s, g);
  }
  view.setPending(null);
  const mark = cleanObject(m, view.aspect());
  if (mark) write(s, g.fence, [...view.objects(), mark]);
}
