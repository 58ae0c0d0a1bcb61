// The overlay view: the marks painted over the picture, the mark being drawn, and the frame with
// its corner handles around the mark picked or hovered. Its state is one record handed to the
// painting functions.

import { boundsOf, handlePoint, markupElements, viewOf } from '../media-markup-model.js';

const NS = 'http://www.w3.org/2000/svg';
const HANDLE = 10;

export function svgEl(tag, attrs = {}) {
  const el = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function paintList(o, group, list) {
  group.replaceChildren();
  for (const el of markupElements(list, o.view.W, o.view.H)) {
    const node = svgEl(el.tag, { class: el.cls, ...el.attrs });
    if (el.text) node.textContent = el.text;
    group.append(node);
  }
}

function paintChrome(o) {
  const { chromeG, view } = o;
  chromeG.replaceChildren();
  const shown = o.draft ?? o.objects[o.selected] ?? o.objects[o.hover];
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

function paint(o) {
  const list = o.draft && o.selected >= 0 ? o.objects.map((m, i) => (i === o.selected ? o.draft : m)) : o.objects;
  paintList(o, o.marksG, list);
  paintList(o, o.pendingG, o.pending ? [o.pending] : []);
  paintChrome(o);
}

// Sets one of the view's fields and paints again.
const setter = (o, name) => (value) => {
  o[name] = value;
  paint(o);
};

export function createOverlayView() {
  const o = {
    svg: svgEl('svg', { class: 'node-markup', preserveAspectRatio: 'none', 'aria-hidden': 'true' }),
    marksG: svgEl('g', { class: 'mk-marks' }),
    pendingG: svgEl('g', { class: 'mk-pending' }),
    chromeG: svgEl('g', { class: 'mk-chrome' }),
    view: { W: 1000, H: 1000, aspect: 1 },
    objects: [],
    pending: null,
    draft: null,
    selected: -1,
    hover: -1,
  };
  o.svg.append(o.marksG, o.pendingG, o.chromeG);
  return {
    svg: o.svg,
    view: o.view,
    setAspect(w, h) {
      Object.assign(o.view, viewOf(w, h));
      o.svg.setAttribute('viewBox', `0 0 ${o.view.W} ${o.view.H}`);
      paint(o);
    },
    setObjects(list) {
      o.objects = Array.isArray(list) ? list : [];
      if (o.selected >= o.objects.length) o.selected = -1;
      paint(o);
    },
    setPending: setter(o, 'pending'),
    setDraft: setter(o, 'draft'),
    setSelected: setter(o, 'selected'),
    setHover: setter(o, 'hover'),
    objects: () => o.objects,
    selection: () => o.selected,
    aspect: () => o.view.aspect,
  };
}
