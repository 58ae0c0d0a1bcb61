// A picture card's overlay of marks and the launcher of the markup editor in its title strip.
import { aspectOfPayload, cleanOverlay, viewOf, markupElements } from './media-markup-model.js';
import { openMarkupEditor } from './media-markup/editor.js';

const NS = 'http://www.w3.org/2000/svg';

export function createMarkupLayer(store, nodeId) {
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('class', 'node-markup');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('aria-hidden', 'true');
  let view = viewOf(0, 0);
  let marks = [];
  const launcher = document.createElement('button');
  launcher.type = 'button';
  launcher.className = 'mk-launcher';
  launcher.textContent = '✎';
  launcher.title = 'Mark up this picture';
  launcher.setAttribute('aria-label', 'Mark up this picture');
  launcher.setAttribute('aria-haspopup', 'dialog');
  launcher.setAttribute('aria-expanded', 'false');
  launcher.tabIndex = -1;
  let editor = null;
  launcher.addEventListener('click', (e) => {
    e.stopPropagation();
    if (editor) {
      editor.close();
      return;
    }
    editor = openMarkupEditor({ store, nodeId, launcher, onClose: () => (editor = null) });
  });

  function paint() {
    svg.setAttribute('viewBox', `0 0 ${view.W} ${view.H}`);
    svg.replaceChildren();
    for (const el of markupElements(marks, view.W, view.H)) {
      const n = document.createElementNS(NS, el.tag);
      n.setAttribute('class', el.cls);
      for (const [k, v] of Object.entries(el.attrs)) n.setAttribute(k, String(v));
      if (el.text) n.textContent = el.text;
      svg.append(n);
    }
  }

  function sync(node) {
    const p = node?.payload ?? {};
    marks = cleanOverlay(p.markup, aspectOfPayload(p));
    paint();
  }

  const offSel = store.on('selection', (sel) => {
    launcher.tabIndex = sel && typeof sel.has === 'function' && sel.has(nodeId) ? 0 : -1;
  });
  const offChange = store.on('change', () => sync(store.doc.nodes?.[nodeId]));
  sync(store.doc.nodes?.[nodeId]);

  return {
    svg,
    launcher,
    setAspect(w, h) {
      view = viewOf(w, h);
      paint();
    },
    sync,
    destroy() {
      offSel();
      offChange();
      editor?.close();
      svg.remove();
      launcher.remove();
    },
  };
}
