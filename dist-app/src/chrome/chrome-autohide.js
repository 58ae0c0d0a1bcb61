// Automatic hiding of the dock and the drawer: a surface fades while the pointer is away from
// it, and shows again when the pointer comes near, when it holds the focus, or while a card is
// selected or a menu about it is open. The preference `chromeAutoHide` lives in the application
// state file; it is read once and kept for the page's life.

export const BAND_PX = 8;
export const AUTOHIDE_KEY = 'chromeAutoHide';
const SURFACES = Object.freeze(['dock', 'drawer']);

/** The preference in a state record: absent reads as on, anything else by its truth. */
export function autoHideFromState(state) {
  if (!state || typeof state !== 'object' || !Object.hasOwn(state, AUTOHIDE_KEY)) return true;
  return Boolean(state[AUTOHIDE_KEY]);
}

/**
 * Whether a surface is in band: the pointer within 8 pixels before its near edge up to the
 * window's edge (the dock's near edge is its top, the drawer's its left). No rectangle counts
 * as in band; no pointer is in no band.
 */
export function inBand(role, rect, pointer) {
  if (!pointer) return false;
  if (!rect) return true;
  return role === 'dock' ? pointer.y >= rect.y - BAND_PX : pointer.x >= rect.x - BAND_PX;
}

/**
 * The surfaces to hide: `enabled`, `pointer` ({x, y} or null), `rects` and `open` by role,
 * `grace` (roles with grace), `held` (a menu holds them) and `selected` (a card is selected).
 */
export function hiddenSurfaces({
  enabled,
  pointer,
  rects = {},
  open = {},
  grace = new Set(),
  held = false,
  selected = false,
} = {}) {
  if (!enabled || held || selected) return [];
  return SURFACES.filter((role) => open[role] && !grace.has(role) && !inBand(role, rects[role] ?? null, pointer));
}

// The preference, once read, for the page's life.
let remembered = null;

function readPreference(keeper) {
  if (remembered !== null) return remembered;
  let loaded = null;
  try {
    loaded = keeper?.load?.();
  } catch {
    loaded = null;
  }
  remembered = loaded && loaded.ok ? autoHideFromState(loaded.state) : true;
  return remembered;
}

// Merged into the stored state, keeping every other key; a failed write keeps the value for
// this run only.
function writePreference(keeper, on) {
  remembered = on;
  try {
    const loaded = keeper?.load?.();
    if (!loaded || !loaded.ok) return;
    keeper.save({ ...loaded.state, [AUTOHIDE_KEY]: on });
  } catch {
    // Kept in memory for this run.
  }
}

/** Forgets the remembered preference (tests start from the stored state). */
export function forgetAutoHide() {
  remembered = null;
}

/**
 * Watches the pointer, the selection, the layout and the drawer, and writes the hidden
 * surfaces into the root attribute `data-chrome-hidden`. `state` is the storage door's state
 * keeper ({load, save}).
 */
export function createAutoHide({ store, layout, doc = globalThis.document, state = null } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('chrome-autohide needs the store');
  if (!layout || typeof layout.rect !== 'function')
    throw new Error('chrome-autohide needs the chrome layout authority');
  let enabled = readPreference(state);
  let pointer = null;
  let holds = 0;
  const grace = new Set();
  let written = '';

  function apply() {
    const open = { dock: layout.isOpen?.('dock') ?? true, drawer: layout.isOpen?.('drawer') ?? false };
    for (const role of [...grace]) if (!open[role] || inBand(role, layout.rect(role), pointer)) grace.delete(role);
    const list = hiddenSurfaces({
      enabled,
      pointer,
      rects: { dock: layout.rect('dock'), drawer: layout.rect('drawer') },
      open,
      grace,
      held: holds > 0,
      selected: (store.selection?.size ?? 0) > 0,
    }).join(' ');
    if (list === written) return;
    written = list;
    const root = doc?.documentElement;
    if (!root) return;
    if (list) root.setAttribute('data-chrome-hidden', list);
    else root.removeAttribute('data-chrome-hidden');
  }

  const onMove = (event) => {
    pointer = { x: event.clientX, y: event.clientY };
    apply();
  };
  const onLeave = (event) => {
    if (event.relatedTarget) return;
    pointer = null;
    apply();
  };
  doc?.addEventListener?.('pointermove', onMove, { passive: true });
  doc?.documentElement?.addEventListener?.('pointerleave', onLeave);
  const stops = [
    store.on('selection', apply),
    store.on('chrome-layout', apply),
    store.on('drawer', (payload) => {
      if (payload?.open) grace.add('drawer');
      else grace.delete('drawer');
      apply();
    }),
  ];
  apply();

  return {
    enabled: () => enabled,
    setEnabled(on) {
      enabled = Boolean(on);
      writePreference(state, enabled);
      apply();
      return enabled;
    },
    holdMenu(on) {
      holds = Math.max(0, holds + (on ? 1 : -1));
      apply();
    },
    hidden: () => (written ? written.split(' ') : []),
    teardown() {
      doc?.removeEventListener?.('pointermove', onMove);
      doc?.documentElement?.removeEventListener?.('pointerleave', onLeave);
      stops.forEach((stop) => stop?.());
      doc?.documentElement?.removeAttribute?.('data-chrome-hidden');
    },
  };
}
