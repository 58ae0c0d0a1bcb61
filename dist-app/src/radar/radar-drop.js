// The seam through which the board's card drag talks to the radar: whether the pointer is over
// the radar, where on its canvas, which board point that is, and the move that puts the
// dragged card's centre there. One radar is live at a time.

export const RADAR_DROP_HOT = 'radar-drop-hot';
export const RADAR_CARRIED = 'radar-carried';
export const RADAR_DROP_SELECTOR = '.radar';

let live = null;

/** The radar under an element, as a drop target {el, kind: "radar"}; null elsewhere. */
export function radarDropTargetAt(el) {
  const radar = el?.closest?.(RADAR_DROP_SELECTOR) ?? null;
  return radar ? { el: radar, kind: 'radar' } : null;
}

/** The pointer's point relative to the canvas box {left, top, width, height}, held inside it. */
export function radarCanvasPoint(box, clientX, clientY) {
  const w = Math.max(0, Number(box?.width) || 0);
  const h = Math.max(0, Number(box?.height) || 0);
  const x = (Number(clientX) || 0) - (Number(box?.left) || 0);
  const y = (Number(clientY) || 0) - (Number(box?.top) || 0);
  return { x: Math.min(w, Math.max(0, x)), y: Math.min(h, Math.max(0, y)) };
}

/** The board point under a radar point by the radar's mapping {k, origin}; null without a scale. */
export function radarWorldAt(mapping, point) {
  const k = mapping?.k;
  if (typeof k !== 'number' || !Number.isFinite(k) || k <= 0 || !point) return null;
  const ox = mapping.origin?.x;
  const oy = mapping.origin?.y;
  if (![ox, oy, point.x, point.y].every(Number.isFinite)) return null;
  return { x: (point.x - ox) / k, y: (point.y - oy) / k };
}

/** The move that centres the card `anchorId` (of `size`, starting at `starts`) on `world`. */
export function radarDropDelta(world, size, starts, anchorId) {
  const start = starts instanceof Map ? starts.get(anchorId) : starts?.[anchorId];
  const sx = Number.isFinite(start?.x) ? start.x : 0;
  const sy = Number.isFinite(start?.y) ? start.y : 0;
  const w = Number.isFinite(size?.w) ? size.w : 0;
  const h = Number.isFinite(size?.h) ? size.h : 0;
  return { dx: world.x - w / 2 - sx, dy: world.y - h / 2 - sy };
}

/** Makes `seam` ({mapping(), canvasBox(), carry(marker)}) the live radar; answers its unregister. */
export function registerRadarDrop(seam) {
  live = seam && typeof seam === 'object' ? seam : null;
  const mine = live;
  return () => {
    if (live === mine) live = null;
  };
}

/** The live radar's seam, or null. */
export function radarDrop() {
  return live;
}
