// Where the quick intro's demonstration card goes: under its parent, as a new child would, but
// never on top of a card the user has. The seats are tried in order (further down, then beside)
// and the first one clear of every other card, with a margin, is taken.

export const DEMO_DROP = 240;
const MARGIN = 24;
const FALLBACK = { w: 180, h: 44 };

const overlaps = (a, b) =>
  a.x < b.x + b.w + MARGIN && b.x < a.x + a.w + MARGIN && a.y < b.y + b.h + MARGIN && b.y < a.y + a.h + MARGIN;

/**
 * `parent` {x, y, w, h}, `size` of the new card, `others` the boxes of the cards on the board;
 * answers {x, y}.
 */
export function demoSeat({ parent, size = FALLBACK, others = [] }) {
  const w = size?.w > 0 ? size.w : FALLBACK.w;
  const h = size?.h > 0 ? size.h : FALLBACK.h;
  const px = parent?.x ?? 0;
  const py = parent?.y ?? 0;
  const stepX = Math.max(w, parent?.w ?? 0) + MARGIN * 2;
  const stepY = h + MARGIN * 2;
  const seats = [];
  for (let ring = 0; ring < 12; ring += 1) {
    const y = py + DEMO_DROP + ring * stepY;
    seats.push({ x: px, y });
    for (let side = 1; side <= ring + 1; side += 1)
      seats.push({ x: px + side * stepX, y }, { x: px - side * stepX, y });
  }
  const free = seats.find((s) => others.every((o) => !overlaps({ ...s, w, h }, o)));
  return free ?? seats[0];
}
