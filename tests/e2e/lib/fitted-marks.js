// What a screenshot of a fitted board shows of it, read by pixels as a person would look: the
// pixels that stand out from the board's background (the marks of its cards and lines), where
// they lie against the rectangle the board was fitted to, and how much of it they span.
import { decodePng } from './pixels.js';

// A pixel is part of a mark when one of its channels is this far from the background's.
export const STANDS_OUT = 40;

/**
 * `png`: the screenshot's bytes. `board`: the fitted board's rectangle on it {x0, y0, x1, y1}
 * (screen pixels); `view`: the board's viewport on it {x0, y0, x1, y1}; `slack`: how far past
 * the rectangle a mark may reach (a mark has a least size on screen, larger than a far card);
 * `near`: how far around the rectangle pixels are looked at (the frame's bars lie further).
 * Answers {background, inside (pixels standing out within the rectangle and its slack),
 * outside (those past the slack but within `near`), box (their bounding box, or null),
 * spanX, spanY (the share of the rectangle's width and height the box spans)}.
 */
export function fittedMarks(png, { board, view, slack = 4, near = 40 }) {
  const img = decodePng(png);
  const clampX = (v) => Math.max(Math.ceil(view.x0), Math.min(Math.floor(view.x1) - 1, v));
  const clampY = (v) => Math.max(Math.ceil(view.y0), Math.min(Math.floor(view.y1) - 1, v));
  // the background: the commonest colour of the view's edge rows, which the board does not reach
  const tally = new Map();
  for (const y of [clampY(view.y1 - 3), clampY(board.y1 + near + 20)])
    for (let x = clampX(view.x0); x <= clampX(view.x1); x += 3) {
      const key = img.at(x, y).join(',');
      tally.set(key, (tally.get(key) ?? 0) + 1);
    }
  const background = [...tally]
    .sort((a, b) => b[1] - a[1])[0][0]
    .split(',')
    .map(Number);
  let inside = 0;
  let outside = 0;
  const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  for (let y = clampY(board.y0 - near); y <= clampY(board.y1 + near); y++) {
    for (let x = clampX(board.x0 - near); x <= clampX(board.x1 + near); x++) {
      const p = img.at(x, y);
      if (Math.max(...p.map((c, i) => Math.abs(c - background[i]))) < STANDS_OUT) continue;
      const within = x >= board.x0 - slack && x <= board.x1 + slack && y >= board.y0 - slack && y <= board.y1 + slack;
      if (!within) {
        outside += 1;
        continue;
      }
      inside += 1;
      box.x0 = Math.min(box.x0, x);
      box.y0 = Math.min(box.y0, y);
      box.x1 = Math.max(box.x1, x);
      box.y1 = Math.max(box.y1, y);
    }
  }
  const found = inside > 0;
  const span = (a0, a1, b0, b1) => (found ? (Math.min(a1, b1) - Math.max(a0, b0) + 1) / Math.max(1, b1 - b0) : 0);
  return {
    background,
    inside,
    outside,
    box: found ? box : null,
    spanX: span(box.x0, box.x1, board.x0, board.x1),
    spanY: span(box.y0, box.y1, board.y0, board.y1),
  };
}
