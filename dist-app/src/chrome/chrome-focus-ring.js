// Tab and Shift+Tab go round the window: past the last control the focus comes back to the
// first (the board), before the first it goes to the last, and never to the page itself, where
// nothing shows it. While a dialog, the picker or the settings panel is up, the round is
// theirs alone (a focus outside them is brought in).
import { modalOpen } from '../shortcut/shortcuts.js';
import { isTabKey } from '../common/keys.js';

const FOCUSABLE = [
  'a[href]',
  'button',
  'input:not([type="hidden"])',
  'select',
  'textarea',
  'summary',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])',
].join(', ');
const SURFACES = '[aria-modal="true"], [data-picker], [data-chrome-role="settings"]';

function shown(el, win) {
  if (el.closest('[hidden], [inert], [aria-hidden="true"]')) return false;
  if (el.getClientRects().length === 0) return false;
  const style = win.getComputedStyle(el);
  return style.visibility !== 'hidden' && style.display !== 'none';
}

/** The controls Tab stops at inside `root`, in document order. */
export function tabStops(root, win = root.ownerDocument?.defaultView ?? globalThis.window) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && !el.disabled && shown(el, win));
}

// The surface that owns the round: the last modal one shown, else the whole page.
function roundOf(doc) {
  if (!modalOpen(doc)) return doc.body;
  const win = doc.defaultView;
  const open = [...doc.querySelectorAll(SURFACES)].filter((el) => !el.hidden && el.getClientRects().length > 0);
  return open.at(-1) ?? doc.body ?? win;
}

/**
 * Keeps Tab's round inside the window; answers the detach function. The page's own round is
 * kept on the way in (capture), since a panel's field may keep its keys from the rest of the
 * page; a modal surface's on the way out, after the surface has had the key to itself.
 */
export function attachFocusRound(doc = globalThis.document) {
  const win = doc.defaultView;
  const onKeyDown = (modal) => (event) => {
    if (!isTabKey(event) || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
    if (modalOpen(doc) !== modal) return;
    const stops = tabStops(roundOf(doc), win);
    if (stops.length === 0) return;
    const at = stops.indexOf(doc.activeElement);
    // Only the two ends are turned: in between, and from the page itself, the engine's order
    // holds (and the board keeps a Tab it takes).
    let next = null;
    if (event.shiftKey && at === 0) next = stops.at(-1);
    else if (!event.shiftKey && at >= 0 && at === stops.length - 1) next = stops[0];
    else if (modal && at < 0) next = event.shiftKey ? stops.at(-1) : stops[0];
    if (!next) return;
    event.preventDefault();
    next.focus();
  };
  const page = onKeyDown(false);
  const modal = onKeyDown(true);
  win.addEventListener('keydown', page, true);
  win.addEventListener('keydown', modal);
  return () => {
    win.removeEventListener('keydown', page, true);
    win.removeEventListener('keydown', modal);
  };
}
