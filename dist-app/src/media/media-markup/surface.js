// The overlay view (marks painted over the picture) and the drawing surface that turns pointer
// gestures into fenced writes of the card's marks. Nothing is written while a gesture is
// unfinished; a refused write discards the gesture and says why. The view is in overlay.js; the
// surface's state and gestures (surface-state.js, surface-gestures.js) are handed its record.
import { createOverlayView } from './overlay.js';
import { changeSelected, prefsOf, publish, surfaceState, sync } from './surface-state.js';
import { down, move, up } from './surface-gestures.js';

export { createOverlayView } from './overlay.js';
export { FULL_NOTICE } from './surface-gestures.js';

export function createDrawSurface(store, nodeId, { onState = () => {}, notify } = {}) {
  const view = createOverlayView();
  const svg = view.svg;
  svg.classList.add('mk-surface');
  const s = {
    store,
    nodeId,
    onState,
    notify,
    view,
    svg,
    tool: null,
    remembered: new Map(), // tool -> {size, color, textSize}
    gesture: null,
    labelInput: null,
  };
  const lift = (e) => up(s, e);
  svg.addEventListener('pointerdown', (e) => down(s, e));
  svg.addEventListener('pointermove', (e) => move(s, e));
  svg.addEventListener('pointerup', lift);
  svg.addEventListener('pointercancel', lift);

  return {
    svg,
    view,
    setAspect: view.setAspect,
    sync: (node) => sync(s, node),
    arm(next) {
      s.tool = next === s.tool ? null : next;
      svg.classList.toggle('is-armed', Boolean(s.tool));
      if (s.tool !== 'select') view.setSelected(-1);
      publish(s);
      return s.tool;
    },
    armed: () => s.tool,
    setSize(v) {
      if (!changeSelected(s, { size: v }) && s.tool) prefsOf(s, s.tool).size = v;
      publish(s);
    },
    setColor(v) {
      if (!changeSelected(s, { color: v }) && s.tool && s.tool !== 'select' && s.tool !== 'erase')
        prefsOf(s, s.tool).color = v;
      publish(s);
    },
    setTextSize(v) {
      if (!changeSelected(s, { textSize: v }) && s.tool) prefsOf(s, s.tool).textSize = v;
      publish(s);
    },
    state: () => surfaceState(s),
    typing: () => s.labelInput !== null,
    cancelLabel() {
      s.labelInput?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    },
    destroy() {
      s.labelInput?.remove();
      svg.remove();
    },
  };
}
