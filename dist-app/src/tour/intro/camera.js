// Where the tour looks and where its card sits: the board's free area, the camera a step wants,
// the glide of camera and hole between steps, and the card placed clear of what it points at.
import { holeFor, placeCard, obstaclesFor, CARD_GAP, unionOf } from '../spot-geometry.js';
import { later } from './acts.js';

const easeInOut = (x) => (x < 0.5 ? 4 * x * x * x : 1 - (-2 * x + 2) ** 3 / 2);

function freeArea(t) {
  const { doc, win } = t;
  const view = { x: 0, y: 0, w: win.innerWidth, h: win.innerHeight };
  const bar = doc.querySelector('.topbar');
  const top = bar && !bar.hidden ? Math.max(0, bar.getBoundingClientRect().bottom) : 0;
  let right = view.w;
  for (const el of doc.querySelectorAll(
    '.inspector-panel, #inspector, #workspaceDrawer, .ai-panel, .util-panel, .export-panel, .search-panel',
  )) {
    if (el.hidden || !el.getClientRects().length) continue;
    const r = el.getBoundingClientRect();
    if (r.right >= view.w - 2 && r.width > 0) right = Math.min(right, r.left);
  }
  // The dock and the tray at the foot of the window cover the board too.
  let bottom = view.h;
  for (const el of doc.querySelectorAll('.dock, .tray')) {
    if (el.hidden || !el.getClientRects().length) continue;
    const r = el.getBoundingClientRect();
    if (r.top > view.h / 2 && r.width > 0) bottom = Math.min(bottom, r.top);
  }
  return { x: 0, y: top, w: Math.max(240, right), h: Math.max(240, bottom - top) };
}

// The camera that frames the picked card (and the tour's own card beside it).
function cardCamera(t, renderer) {
  const { store } = t;
  const id = [...store.selection][0];
  const n = id ? store.doc.nodes?.[id] : null;
  if (!n) return null;
  const size = (k) => renderer.measure?.(k) ?? { w: 180, h: 44 };
  const boxes = [{ x: n.x ?? 0, y: n.y ?? 0, ...size(id) }];
  const temp = t.temp ? store.doc.nodes?.[t.temp] : null;
  if (temp) boxes.push({ x: temp.x ?? 0, y: temp.y ?? 0, ...size(t.temp) });
  const u = unionOf(boxes);
  const area = freeArea(t);
  // Room is kept below the cards for the tour's own card of words, so it never has to sit on
  // what it points at.
  const words = t.spot?.cardSize?.().h ?? 0;
  const room = { ...area, h: Math.max(120, area.h - (words > 0 ? words + CARD_GAP : 0)) };
  const most = renderer.zoomRange?.().max ?? 1.5;
  let scale = Math.min(1.5, most, (0.72 * room.w) / Math.max(1, u.w), (0.72 * room.h) / Math.max(1, u.h));
  if (boxes.length > 1) scale = Math.min(scale, (0.72 * area.w) / Math.max(1, u.w), (0.72 * area.h) / Math.max(1, u.h));
  const corner = renderer.viewportRect?.() ?? { left: 0, top: 0 };
  const cx = room.x + room.w / 2 - corner.left;
  const cy = room.y + room.h / 2 - corner.top;
  return { x: cx - (u.x + u.w / 2) * scale, y: cy - (u.y + u.h / 2) * scale, scale };
}

function cameraFor(t, s) {
  const { renderer } = t;
  if (!renderer?.camera) return null;
  const now = renderer.camera;
  if (s.camera === 'fit') {
    renderer.fit?.();
    const fit = renderer.camera;
    renderer.setCamera(now);
    return fit;
  }
  if (s.camera !== 'card') return null;
  return cardCamera(t, renderer);
}

export function glideTo(t, s, done) {
  const { renderer, doc, win, T } = t;
  const mine = ++t.glide;
  const fromHole = t.spot.hole;
  const fromCam = renderer?.camera ?? null;
  const toCam = cameraFor(t, s);
  const started = win.performance.now();
  const tick = () => {
    if (mine !== t.glide || !t.spot) return;
    const f = T.glide > 0 ? Math.min(1, (win.performance.now() - started) / T.glide) : 1;
    const e = easeInOut(f);
    if (toCam && fromCam) {
      const mix = (k) => fromCam[k] + (toCam[k] - fromCam[k]) * e;
      renderer.setCamera({ x: mix('x'), y: mix('y'), scale: mix('scale') });
    }
    const toHole = s.at ? holeFor(s.at, doc) : null;
    if (fromHole && toHole) {
      const mix = (k) => fromHole[k] + (toHole[k] - fromHole[k]) * e;
      t.spot.setHole({ x: mix('x'), y: mix('y'), w: mix('w'), h: mix('h') });
    } else t.spot.setHole(f < 1 ? fromHole : toHole);
    if (f < 1) t.nextFrame(tick);
    else done();
  };
  tick();
}

// Places the card; `final` shows it even over an obstacle.
export function placeNow(t, s, final) {
  const { spot, doc, win } = t;
  if (!spot) return;
  const hole = s.vanishes ? null : s.at ? holeFor(s.at, doc) : null;
  spot.setHole(hole);
  const focus = [...t.store.selection][0] ?? null;
  const obstacles = obstaclesFor(doc, { includeNodes: true, except: focus });
  const view = { w: win.innerWidth, h: win.innerHeight };
  const pos = placeCard(hole, spot.cardSize(), view, CARD_GAP, obstacles);
  spot.setArrow(hole ? pos.side : null);
  spot.placeAt(pos, final || pos.overlap === 0);
}

// Surfaces a demonstration opened are awaited until they stop moving.
export function placeWhenStill(t, s) {
  let last = null;
  let checks = 0;
  const look = () => {
    const now = JSON.stringify(
      obstaclesFor(t.doc).map((b) => [Math.round(b.x), Math.round(b.y), Math.round(b.w), Math.round(b.h)]),
    );
    if (now === last || checks++ >= t.T.settleChecks) {
      placeNow(t, s, true);
      return;
    }
    last = now;
    later(t, t.T.settleEvery, look);
  };
  later(t, t.T.settleFirst, look);
}
