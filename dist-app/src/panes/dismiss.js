// Whether a double-click closes the drawer: only a primary mouse double-click on the empty
// board, while no gesture or dialog owns the input. The first failing test names the reason.

const EMPTY_BOARD = '.board-viewport, .board-world, .edge-layer';
// Anything that is not the empty board, even inside the board's viewport.
const NOT_BOARD = [
  '[data-node-id]',
  '.node',
  '.node-text',
  '.node-chevron',
  'path',
  'button',
  'input',
  'select',
  'textarea',
  'a',
  'label',
  '[contenteditable=""]',
  '[contenteditable="true"]',
  'dialog',
  '[role="dialog"]',
  '[role="menu"]',
  '.menu-surface',
  '.modal',
  '.modal-back',
  '.board-picker',
  '.notice-host',
  '#workspaceDrawer',
  '.drawer',
  '.topbar',
  '.inspector',
  '[data-drawer-dismiss-exclude]',
].join(', ');

/** Whether `target` is the empty board: the viewport itself or its bare layers, nothing on them. */
export function isEmptyBoard(target, viewport) {
  if (!target || typeof target.closest !== 'function') return false;
  if (target.closest(NOT_BOARD)) return false;
  return target === viewport || Boolean(target.closest(EMPTY_BOARD));
}

/**
 * `{ok, reason}` for a double-click: `open` (the drawer), `event`, `gestureActive` (a pan or a
 * card edit), `modalOpen` (a dialog or the board picker), `viewport` (the board's element).
 */
export function shouldDismiss({ open, event, gestureActive = false, modalOpen = false, viewport = null } = {}) {
  const no = (reason) => ({ ok: false, reason });
  if (!open) return no('drawer_closed');
  if (!event || event.type !== 'dblclick' || !(event.detail >= 2)) return no('not_double_click');
  if (event.button !== 0) return no('not_primary_button');
  if ((event.pointerType ?? 'mouse') !== 'mouse') return no('unsupported_pointer');
  if (gestureActive) return no('gesture_active');
  if (modalOpen) return no('modal_owns_input');
  if (!isEmptyBoard(event.target, viewport)) return no('not_empty_board');
  return { ok: true, reason: 'empty_board_double_click' };
}
