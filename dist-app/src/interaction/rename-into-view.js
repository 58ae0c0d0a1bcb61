// Before a card is renamed it must be seen: its collapsed ancestors open (one "reveal branch"
// step) and the camera moves just enough to bring it inside the safe part of the view.
import { ANCESTOR_GUARD } from './selection.js';
import { nowIso } from '../model/model.js';
import { START_TRIES } from './inline-rename.js';

export const EDGE_PAD = 96;

export function revealForRename({ store, renderer }, id) {
  const nodes = store.doc?.nodes ?? {};
  if (!Object.hasOwn(nodes, id)) return false;
  const closed = [];
  let cur = nodes[id].parentId;
  for (let i = 0; cur != null && i < ANCESTOR_GUARD && Object.hasOwn(nodes, cur); i++) {
    if (nodes[cur].collapsed === true) closed.push(cur);
    cur = nodes[cur].parentId;
  }
  if (closed.length) {
    store.mutate('reveal branch', (d) => {
      const at = nowIso();
      for (const c of closed) {
        if (!Object.hasOwn(d.nodes, c)) continue;
        d.nodes[c].collapsed = false;
        d.nodes[c].updatedAt = at;
      }
    });
  }
  const rect = renderer.viewportRect?.();
  if (!rect || !renderer.camera) return true;
  const cam = renderer.camera;
  const node = store.doc.nodes[id];
  const size = renderer.measure(id);
  const box = {
    x: node.x * cam.scale + cam.x,
    y: node.y * cam.scale + cam.y,
    w: size.w * cam.scale,
    h: size.h * cam.scale,
  };
  const ins = renderer.insets?.() ?? { top: 0, right: 0, bottom: 0, left: 0 };
  const pad = Math.min(EDGE_PAD, rect.width / 4, rect.height / 4);
  const left = ins.left + pad;
  const top = ins.top + pad;
  const right = Math.max(left + 1, rect.width - ins.right - pad);
  const bottom = Math.max(top + 1, rect.height - ins.bottom - pad);
  const shift = (lo, hi, a, b) => {
    let s = 0;
    if (b > hi) s = hi - b;
    if (a + s < lo) s = lo - a;
    return s;
  };
  const dx = shift(left, right, box.x, box.x + box.w);
  const dy = shift(top, bottom, box.y, box.y + box.h);
  if (dx || dy) renderer.setCamera({ x: cam.x + dx, y: cam.y + dy, scale: cam.scale });
  return true;
}

export function createRevealingRenamer({ store, renderer, renamer }) {
  const reveal = (id) => revealForRename({ store, renderer }, id);
  return {
    ...renamer,
    start(id) {
      if (!reveal(id)) return false;
      return renamer.startWhenReady(id, START_TRIES);
    },
    startWhenReady(id, tries = START_TRIES) {
      if (!reveal(id)) return false;
      return renamer.startWhenReady(id, tries);
    },
    commit: renamer.commit,
    cancel: renamer.cancel,
    active: renamer.active,
  };
}
