// The overlay view (marks painted over the picture) and the drawing surface that turns pointer
// gestures into fenced writes of the card's marks. Nothing is written while a gesture is
// unfinished; a refused write discards the gesture and says why.
import {
  MAX_OBJECTS,
  MAX_POINTS,
  MAX_TEXT,
  MIN_MARK,
  SIZE_DEFAULT,
  TEXT_SIZE_DEFAULT,
  boundsOf,
  cleanObject,
  familyOf,
  fixedAspectBox,
  handleAt,
  handlePoint,
  hitAt,
  markupElements,
  moveObject,
  resizeObject,
  viewOf,
  aspectOfPayload,
  cleanOverlay,
} from '../media-markup-model.js';
import { applyMarkupWrite, readMarkupFence } from '../media-markup-host.js';

const NS = 'http://www.w3.org/2000/svg';
export const FULL_NOTICE = 'This picture already carries 40 marks. Erase one before adding another.';
const HANDLE = 10;

function svgEl(tag, attrs = {}) {
  const el = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

export function createOverlayView() {
  const svg = svgEl('svg', { class: 'node-markup', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
  const marksG = svgEl('g', { class: 'mk-marks' });
  const pendingG = svgEl('g', { class: 'mk-pending' });
  const chromeG = svgEl('g', { class: 'mk-chrome' });
  svg.append(marksG, pendingG, chromeG);
  const view = { W: 1000, H: 1000, aspect: 1 };
  let objects = [];
  let pending = null;
  let draft = null;
  let selected = -1;
  let hover = -1;

  function paintList(group, list) {
    group.replaceChildren();
    for (const el of markupElements(list, view.W, view.H)) {
      const node = svgEl(el.tag, { class: el.cls, ...el.attrs });
      if (el.text) node.textContent = el.text;
      group.append(node);
    }
  }

  function paintChrome() {
    chromeG.replaceChildren();
    const shown = draft ?? objects[selected] ?? objects[hover];
    if (!shown) return;
    const b = boundsOf(shown, view.aspect);
    chromeG.append(
      svgEl('rect', {
        class: 'mk-marquee',
        x: b.x * view.W,
        y: b.y * view.H,
        width: b.w * view.W,
        height: b.h * view.H,
      }),
    );
    for (const h of ['nw', 'ne', 'sw', 'se']) {
      const p = handlePoint(b, h);
      chromeG.append(
        svgEl('rect', {
          class: `mk-handle mk-handle-${h}`,
          x: p.x * view.W - HANDLE / 2,
          y: p.y * view.H - HANDLE / 2,
          width: HANDLE,
          height: HANDLE,
        }),
      );
    }
  }

  function paint() {
    const list = draft && selected >= 0 ? objects.map((o, i) => (i === selected ? draft : o)) : objects;
    paintList(marksG, list);
    paintList(pendingG, pending ? [pending] : []);
    paintChrome();
  }

  return {
    svg,
    view,
    setAspect(w, h) {
      Object.assign(view, viewOf(w, h));
      svg.setAttribute('viewBox', `0 0 ${view.W} ${view.H}`);
      paint();
    },
    setObjects(list) {
      objects = Array.isArray(list) ? list : [];
      if (selected >= objects.length) selected = -1;
      paint();
    },
    setPending(mark) {
      pending = mark;
      paint();
    },
    setDraft(mark) {
      draft = mark;
      paint();
    },
    setSelected(i) {
      selected = i;
      paint();
    },
    setHover(i) {
      hover = i;
      paint();
    },
    objects: () => objects,
    selection: () => selected,
    aspect: () => view.aspect,
  };
}

const STROKE_DEFAULTS = { pen: 0.004, highlighter: 0.02, erase: 0.012 };
const AMBER_TOOLS = new Set(['highlighter', 'highlight-region']);

export function createDrawSurface(store, nodeId, { onState = () => {}, notify } = {}) {
  const view = createOverlayView();
  const svg = view.svg;
  svg.classList.add('mk-surface');
  let tool = null;
  const remembered = new Map(); // tool -> {size, color, textSize}
  let gesture = null;
  let labelInput = null;

  const say = (text) => (notify ? notify(text) : store.emit('notice', { text, kind: 'bad' }));
  const prefsOf = (t) => {
    if (!remembered.has(t)) {
      remembered.set(t, {
        size: STROKE_DEFAULTS[t] ?? SIZE_DEFAULT,
        color: AMBER_TOOLS.has(t) ? 'amber' : 'ink',
        textSize: TEXT_SIZE_DEFAULT,
      });
    }
    return remembered.get(t);
  };

  function state() {
    const i = view.selection();
    const mark = i >= 0 ? view.objects()[i] : null;
    if (mark) {
      const label = familyOf(mark.type) === 'label';
      return {
        tool,
        size: label ? 0 : mark.size,
        sizeLabel: label ? '' : 'Size',
        color: mark.color,
        textSize: label ? mark.textSize : 0,
        selected: i,
      };
    }
    if (!tool || tool === 'select') return { tool, size: 0, sizeLabel: '', color: '', textSize: 0, selected: -1 };
    const p = prefsOf(tool);
    if (tool === 'erase') return { tool, size: p.size, sizeLabel: 'Eraser', color: '', textSize: 0, selected: -1 };
    const label = familyOf(tool) === 'label';
    return {
      tool,
      size: label ? 0 : p.size,
      sizeLabel: label ? '' : 'Size',
      color: p.color,
      textSize: label ? p.textSize : 0,
      selected: -1,
    };
  }
  const publish = () => onState(state());

  function sync(node) {
    if (gesture || labelInput) return;
    const p = node?.payload ?? {};
    view.setObjects(cleanOverlay(p.markup, aspectOfPayload(p)));
    publish();
  }

  function write(fence, objects) {
    const out = applyMarkupWrite(store, { ...fence, sourceMutation: false, objects });
    if (!out.ok) {
      say(out.reason);
      sync(store.doc.nodes[nodeId]);
      return false;
    }
    view.setObjects(store.doc.nodes[nodeId].payload.markup);
    return true;
  }

  function at(e) {
    const r = svg.getBoundingClientRect();
    return { x: r.width ? (e.clientX - r.left) / r.width : 0, y: r.height ? (e.clientY - r.top) / r.height : 0 };
  }

  function down(e) {
    if (e.button !== 0 || !tool || labelInput) return;
    e.preventDefault();
    e.stopPropagation();
    const p = at(e);
    const aspect = view.aspect();
    const list = view.objects();
    if (tool === 'select') {
      const sel = view.selection();
      const cur = sel >= 0 ? list[sel] : null;
      const handle = cur ? handleAt(boundsOf(cur, aspect), p.x, p.y, 0.022) : '';
      const fence = readMarkupFence(store, nodeId);
      if (!fence) return;
      if (handle) {
        gesture = { kind: 'resize', fence, index: sel, handle, start: p };
      } else {
        const hit = hitAt(list, p.x, p.y, 0.02, aspect);
        view.setSelected(hit);
        gesture = hit >= 0 ? { kind: 'move', fence, index: hit, start: p } : null;
      }
      publish();
    } else if (tool === 'erase') {
      const hit = hitAt(list, p.x, p.y, prefsOf('erase').size, aspect);
      if (hit < 0) return;
      const fence = readMarkupFence(store, nodeId);
      if (fence)
        write(
          fence,
          list.filter((_, i) => i !== hit),
        );
      return;
    } else {
      if (list.length >= MAX_OBJECTS) return say(FULL_NOTICE);
      const fence = readMarkupFence(store, nodeId);
      if (!fence) return;
      const prefs = prefsOf(tool);
      const family = familyOf(tool);
      const base = { type: tool, size: prefs.size, color: prefs.color, textSize: prefs.textSize };
      const mark = family === 'stroke' ? { ...base, points: [p.x, p.y] } : { ...base, x: p.x, y: p.y, w: 0, h: 0 };
      gesture = { kind: 'draw', fence, anchor: p, mark };
      view.setPending(mark);
    }
    svg.setPointerCapture?.(e.pointerId);
  }

  function move(e) {
    const p = at(e);
    const aspect = view.aspect();
    if (!gesture) {
      if (tool === 'select') {
        const hit = hitAt(view.objects(), p.x, p.y, 0.02, aspect);
        view.setHover(hit >= 0 && familyOf(view.objects()[hit].type) === 'label' ? hit : -1);
      }
      return;
    }
    const g = gesture;
    if (g.kind === 'move') {
      g.draft = moveObject(view.objects()[g.index], p.x - g.start.x, p.y - g.start.y, aspect);
      view.setDraft(g.draft);
    } else if (g.kind === 'resize') {
      g.draft = resizeObject(view.objects()[g.index], g.handle, p.x, p.y, aspect);
      view.setDraft(g.draft);
    } else {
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
      view.setPending({ ...m });
    }
  }

  function askLabel(g) {
    const m = g.mark;
    const input = document.createElement('input');
    input.type = 'text';
    input.maxLength = MAX_TEXT;
    input.className = 'mk-label-input';
    input.setAttribute('aria-label', 'Label for this mark');
    const r = svg.getBoundingClientRect();
    Object.assign(input.style, {
      position: 'fixed',
      left: `${r.left + m.x * r.width}px`,
      top: `${r.top + m.y * r.height}px`,
      width: `${Math.max(m.w, 0.14) * r.width}px`,
    });
    labelInput = input;
    let done = false;
    const finish = (keep) => {
      if (done) return;
      done = true;
      labelInput = null;
      input.remove();
      view.setPending(null);
      const text = input.value;
      if (keep && text.trim() !== '') {
        const mark = cleanObject({ ...m, text }, view.aspect());
        if (mark) write(g.fence, [...view.objects(), mark]);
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

  function up() {
    const g = gesture;
    gesture = null;
    if (!g) return;
    if (g.kind === 'move' || g.kind === 'resize') {
      view.setDraft(null);
      if (g.draft) {
        const next = view.objects().map((o, i) => (i === g.index ? g.draft : o));
        if (write(g.fence, next)) view.setSelected(g.index);
      }
      publish();
      return;
    }
    const m = g.mark;
    if (familyOf(m.type) === 'label') {
      if (m.w < MIN_MARK && m.h < MIN_MARK) return view.setPending(null);
      return askLabel(g);
    }
    view.setPending(null);
    const mark = cleanObject(m, view.aspect());
    if (mark) write(g.fence, [...view.objects(), mark]);
  }

  svg.addEventListener('pointerdown', down);
  svg.addEventListener('pointermove', move);
  svg.addEventListener('pointerup', up);
  svg.addEventListener('pointercancel', up);

  function changeSelected(patch) {
    const i = view.selection();
    if (i < 0) return false;
    const fence = readMarkupFence(store, nodeId);
    if (!fence) return true;
    const mark = cleanObject({ ...view.objects()[i], ...patch }, view.aspect());
    if (mark)
      write(
        fence,
        view.objects().map((o, k) => (k === i ? mark : o)),
      );
    publish();
    return true;
  }

  return {
    svg,
    view,
    setAspect: view.setAspect,
    sync,
    arm(next) {
      tool = next === tool ? null : next;
      svg.classList.toggle('is-armed', Boolean(tool));
      if (tool !== 'select') view.setSelected(-1);
      publish();
      return tool;
    },
    armed: () => tool,
    setSize(v) {
      if (!changeSelected({ size: v }) && tool) prefsOf(tool).size = v;
      publish();
    },
    setColor(v) {
      if (!changeSelected({ color: v }) && tool && tool !== 'select' && tool !== 'erase') prefsOf(tool).color = v;
      publish();
    },
    setTextSize(v) {
      if (!changeSelected({ textSize: v }) && tool) prefsOf(tool).textSize = v;
      publish();
    },
    state,
    typing: () => labelInput !== null,
    cancelLabel() {
      labelInput?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    },
    destroy() {
      labelInput?.remove();
      svg.remove();
    },
  };
}
