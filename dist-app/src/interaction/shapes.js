// The pointer side of the free shapes: inserting one by dragging, picking, moving, resizing,
// dragging a line's ends, turning and straightening, with the selection frame, its grips and
// badges. Nothing of a gesture reaches the board before release; each release is one step.
// The elements, the frame and the gestures are in shape-pointer/, each handed the record made
// here.
import { BOARD_SHAPES, isLineShape } from './shape-geometry.js';
import { logLine } from '../app/registry.js';
import { buildShapeElements } from './shape-pointer/elements.js';
import { schedule } from './shape-pointer/frame.js';
import { nameOf, onCancel, onDouble, onDown, onMove, onUp, pick } from './shape-pointer/gestures.js';

export { BADGE_GAP, BADGE_PX, GRIP_TITLES, MIN_FRAME_PX, MIN_GRIP_PX } from './shape-pointer/frame.js';

// A shape chosen from the menu is armed: the next drag on the board places it.
function armInsert(sh, type) {
  if (!BOARD_SHAPES.some((s) => s.id === type)) {
    logLine('warn', ['shape lane: no such board shape:', type]);
    return;
  }
  sh.armed = type;
  sh.viewport.classList.add('is-placing-shape');
  const name = nameOf(type);
  sh.notify(
    isLineShape(type)
      ? `${name} — drag on the board from one end to the other. A click without a drag cancels.`
      : `${name} — drag a box on the board to place it. A click without a drag cancels.`,
  );
}

export function attachShapes({ store, world, viewport, worldFromScreen, cameraScale, notify = () => {} }) {
  const page = viewport.ownerDocument;
  const sh = {
    store,
    world,
    viewport,
    worldFromScreen,
    cameraScale,
    notify,
    page,
    win: page.defaultView,
    live: null,
    armed: null,
    pending: null,
    handlers: null,
  };
  sh.handlers = { onMove: (event) => onMove(sh, event), onUp: () => onUp(sh), onCancel: () => onCancel(sh) };
  buildShapeElements(sh);
  const { win } = sh;

  const offs = [
    store.on('shape-insert', (p) => armInsert(sh, p?.shape)),
    store.on('shape-pick', (p) => pick(sh, p?.id ?? null)),
    ...['change', 'shape-selection', 'camera'].map((e) => store.on(e, () => schedule(sh))),
  ];
  const down = (event) => onDown(sh, event);
  const double = (event) => onDouble(sh, event);
  win.addEventListener('pointerdown', down, true);
  win.addEventListener('dblclick', double, true);
  schedule(sh);

  return {
    pick: (id) => pick(sh, id),
    armed: () => sh.armed,
    active: () => Boolean(sh.live?.moved),
    detach() {
      onCancel(sh);
      for (const off of offs) off();
      win.removeEventListener('pointerdown', down, true);
      win.removeEventListener('dblclick', double, true);
      for (const el of [sh.ghostSvg, sh.frame, sh.rotate, sh.lock, ...sh.extras]) el.remove();
    },
  };
}
