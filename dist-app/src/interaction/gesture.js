// Shared gesture rules: the drag threshold every pointer gesture uses, the
// drop decision of a card drag, and the seat of a new child or sibling.

export const DRAG_THRESHOLD = 3;

const SPAWN_CHILD_DX = 260;
const SPAWN_ROW_DY = 96;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** True once the pointer's travel |dx| + |dy| exceeds the threshold (screen pixels). */
export function pastThreshold(startX, startY, x, y, threshold = DRAG_THRESHOLD) {
  return Math.abs(x - startX) + Math.abs(y - startY) > threshold;
}

/** Screen travel in world units; a scale of 0 or less counts as 1. */
export function worldDelta(startX, startY, x, y, scale) {
  const k = typeof scale === 'number' && scale > 0 && Number.isFinite(scale) ? scale : 1;
  return { x: (x - startX) / k, y: (y - startY) / k };
}

/**
 * Where a dragged card would be dropped: nowhere when nothing is hit or the hit
 * card is carried along; the hit card when the move is allowed; else a refusal.
 */
export function resolveDrop({ hitId, dragId, movedIds, canReparent } = {}) {
  const carried = movedIds instanceof Set ? movedIds : new Set(Array.isArray(movedIds) ? movedIds : []);
  if (hitId == null || hitId === '' || hitId === dragId || carried.has(hitId)) return { dropId: null, refused: false };
  if (typeof canReparent === 'function' && canReparent(dragId, hitId)) return { dropId: hitId, refused: false };
  return { dropId: null, refused: true };
}

/** The seat of a new card next to `ref`: a child to the right below its siblings, else just below. */
export function spawnPosition(ref, kind) {
  const x = num(ref?.x);
  const y = num(ref?.y);
  if (kind === 'child') {
    const kids = Array.isArray(ref?.kids) ? ref.kids.length : 0;
    return { x: Math.round(x + SPAWN_CHILD_DX), y: Math.round(y + SPAWN_ROW_DY * kids) };
  }
  return { x: Math.round(x), y: Math.round(y + SPAWN_ROW_DY) };
}
