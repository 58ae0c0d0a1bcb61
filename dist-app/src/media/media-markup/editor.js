// The modal picture markup editor: the picture at a chosen zoom with the drawing surface over
// it, the tool rail, options and actions. Every finished gesture is one fenced write, so one
// undo step on the board. Its view and its keys (editor-view.js, editor-keys.js) are handed the
// editor's record made here.
import { createDrawSurface } from './surface.js';
import { mountMarkupTools } from './toolbar.js';
import { buildDialog, fitNow, loadPicture, wireZoom } from './editor-view.js';
import { onKey, onOutside } from './editor-keys.js';

export { ZOOM_STEPS, fitZoom, wheelZoom } from './editor-view.js';

let openEditor = null;

function mountTools(ed) {
  const { surface, store, nodeId } = ed;
  ed.tools = mountMarkupTools({
    toolHost: ed.toolHost,
    actionHost: ed.actionHost,
    optionHost: ed.optionHost,
    setTool: (t) => surface.arm(t),
    setSize: (v) => surface.setSize(v),
    setTextSize: (v) => surface.setTextSize(v),
    setColor: (v) => surface.setColor(v),
    onExport: () => store.emit('export-image', { nodeId }),
    onClose: () => ed.close(),
  });
}

function closeEditor(ed) {
  if (ed.closed) return;
  ed.closed = true;
  ed.offChange();
  ed.offAsset();
  document.removeEventListener('keydown', ed.onKey, true);
  document.removeEventListener('pointerdown', ed.onOutside, true);
  ed.tools.destroy();
  ed.surface.destroy();
  ed.dialog.remove();
  if (openEditor?.dialog === ed.dialog) openEditor = null;
  ed.launcher?.setAttribute('aria-expanded', 'false');
  ed.launcher?.focus();
  ed.onClose?.();
}

export function openMarkupEditor({ store, nodeId, launcher, onClose } = {}) {
  const node = store.doc.nodes?.[nodeId];
  if (!node || node.type !== 'image') return null;
  openEditor?.close();
  const p = node.payload ?? {};
  const ed = {
    store,
    nodeId,
    launcher,
    onClose,
    pic: { w: p.w > 0 ? p.w : 1000, h: p.h > 0 ? p.h : 1000 },
    zoom: 100,
    zoomed: false,
    tools: null,
    closed: false,
  };
  ed.close = () => closeEditor(ed);
  buildDialog(ed, node);
  ed.surface = createDrawSurface(store, nodeId, { onState: (s) => ed.tools?.reflect(s) });
  ed.canvas.append(ed.surface.svg);
  ed.surface.setAspect(ed.pic.w, ed.pic.h);
  wireZoom(ed);
  ed.offAsset = loadPicture(ed, p);
  mountTools(ed);

  ed.onKey = (e) => onKey(ed, e);
  ed.onOutside = (e) => onOutside(ed, e);
  ed.offChange = store.on('change', () => {
    const live = store.doc.nodes?.[nodeId];
    if (!live || live.type !== 'image') return ed.close();
    ed.surface.sync(live);
  });
  document.addEventListener('keydown', ed.onKey, true);
  document.addEventListener('pointerdown', ed.onOutside, true);
  document.body.append(ed.dialog);
  ed.surface.sync(node);
  ed.surface.arm('select');
  launcher?.setAttribute('aria-expanded', 'true');
  requestAnimationFrame(() => {
    if (!ed.zoomed) fitNow(ed);
  });
  ed.tools.first().focus();

  openEditor = { close: ed.close, dialog: ed.dialog };
  return { close: ed.close, dialog: ed.dialog, surface: ed.surface };
}
