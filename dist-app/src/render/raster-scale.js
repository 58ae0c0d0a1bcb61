// Keeps the board's moving layer drawn at the scale it is shown at. A layer that promises to
// move (`will-change: transform`) keeps the resolution it was first drawn at while its
// transform scales it: after a zoom out from reading zoom, a fitted 20k board was drawn at
// reading resolution, thousands of tiles for every frame that showed it. Dropping the promise
// for a frame makes the engine draw the layer again at the scale of the frame that takes it
// back.
export const DRIFT = 2; // while the board moves, the scale may wander this far either way

/**
 * `el`: the moving element; `scale()`: the scale it is shown at. `follow(still)` after every
 * drawn frame: the layer is drawn again once the board rests at a scale it was not drawn at,
 * or while it moves, when the scale has wandered past `DRIFT`.
 */
export function createRasterScale({ el, scale, raf, cancelRaf }) {
  let drawnAt = null;
  let pending = null;

  // Two frames later: the promise is only dropped once a frame has been drawn without it.
  function restore() {
    pending = raf(() => {
      pending = null;
      el.style.removeProperty('will-change');
      drawnAt = scale();
    });
  }

  function follow(still) {
    const now = scale();
    if (!(now > 0) || pending !== null) return;
    if (drawnAt === null) {
      drawnAt = now;
      return;
    }
    const ratio = now / drawnAt;
    if (still ? ratio === 1 : ratio <= DRIFT && ratio >= 1 / DRIFT) return;
    el.style.willChange = 'auto';
    pending = raf(restore);
  }

  return {
    follow,
    get dropped() {
      return pending !== null;
    },
    get drawnAt() {
      return drawnAt;
    },
    dispose() {
      if (pending !== null) cancelRaf(pending);
      pending = null;
      el.style.removeProperty('will-change');
    },
  };
}
