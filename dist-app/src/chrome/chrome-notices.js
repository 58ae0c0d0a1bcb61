// The page's one voice to the user: short notices, the mode banner, the automatic-checkpoint
// countdown and confirmations. These work before the frame exists (the notice host is made on
// first use), so any module may speak from the start; the frame binds the notice surface of its
// layout once it is built.

import { dialog } from '../menu/menu-dialog.js';
import { make } from '../settings/settings-dom.js';
import { guard, recordFault } from '../app/registry.js';

export const NOTICE_MS = 4000;
export const NOTICE_FADE_MS = 200;
const NOTICE_KINDS = new Set(['ok', 'bad']);

// The layout authority the notice surface follows, once the frame has bound one.
let noticeLayout = null;

function pageDoc() {
  return globalThis.document ?? null;
}

/** The notice host, made on first use and reused while it is in the document. */
export function noticeHost(doc = pageDoc()) {
  if (!doc?.body) return null;
  let host = doc.getElementById('noticeHost');
  if (host && host.isConnected) return host;
  host = make(doc, 'div', 'notice-host', {
    id: 'noticeHost',
    'data-chrome-role': 'notice',
    'data-chrome-layer': 'notice',
    'aria-live': 'polite',
  });
  doc.body.append(host);
  bindNoticeHost(noticeLayout);
  return host;
}

// The surface is open exactly while the host holds something.
function syncNoticeSurface(host) {
  if (!noticeLayout?.has?.('notice')) return;
  noticeLayout.setOpen('notice', Boolean(host && host.childElementCount > 0));
}

/** Makes the `notice` surface of `layout` follow the host (null lets it go). */
export function bindNoticeHost(layout) {
  noticeLayout = layout && typeof layout.has === 'function' ? layout : null;
  const doc = pageDoc();
  const host = doc?.querySelector?.('#noticeHost');
  if (noticeLayout?.has('notice') && host) {
    noticeLayout.bind('notice', host);
    syncNoticeSurface(host);
  }
}

/** The text of any value, as a notice shows it. */
export function textOf(value) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  try {
    return String(value);
  } catch {
    return '';
  }
}

function removeNow(el) {
  const host = el.parentElement;
  el.remove();
  syncNoticeSurface(host);
}

/**
 * Shows a notice for 4 s (then a 200 ms fade). `kind` is "ok" or "bad"; `action` is
 * `{label, onAction}`, used only with a non-empty label and a function. Answers the element.
 */
export function notice(text, kind, action) {
  const doc = pageDoc();
  const host = noticeHost(doc);
  if (!host) return null;
  const el = make(doc, 'div', NOTICE_KINDS.has(kind) ? `notice notice-${kind}` : 'notice', { 'data-notice': '' });
  el.setAttribute('role', kind === 'bad' ? 'alert' : 'status');
  const label = action && typeof action.label === 'string' ? action.label.trim() : '';
  const usable = label !== '' && typeof action?.onAction === 'function';
  if (usable) {
    el.classList.add('has-action');
    const line = make(doc, 'span', 'notice-text');
    line.textContent = textOf(text);
    const button = make(doc, 'button', 'notice-action', { type: 'button', 'data-notice-action': '' });
    button.textContent = label;
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      clearTimeout(timer);
      clearTimeout(fade);
      removeNow(el);
      guard('chrome.notice-action', () => action.onAction(), undefined, { line: 'A notice action failed:' });
    });
    el.append(line, button);
  } else {
    el.textContent = textOf(text);
  }
  host.append(el);
  syncNoticeSurface(host);
  let fade = null;
  const timer = setTimeout(() => {
    el.classList.add('leaving');
    fade = setTimeout(() => removeNow(el), NOTICE_FADE_MS);
  }, NOTICE_MS);
  return el;
}

/** Replaces any mode banner with one whose leave button removes it and calls `onExit`. */
export function modeBanner(text, onExit) {
  const doc = pageDoc();
  const host = noticeHost(doc);
  if (!host) return null;
  for (const old of host.querySelectorAll('[data-mode-banner]')) old.remove();
  const el = make(doc, 'div', 'notice notice-mode', { 'data-notice': '', 'data-mode-banner': '', role: 'status' });
  const line = make(doc, 'span', 'notice-text');
  line.textContent = textOf(text);
  const leave = make(doc, 'button', 'notice-leave', {
    type: 'button',
    'data-mode-exit': '',
    title: 'Leave this mode',
    'aria-label': 'Leave this mode',
  });
  leave.textContent = '×';
  leave.addEventListener('click', (event) => {
    event.stopPropagation();
    removeNow(el);
    if (typeof onExit === 'function') guard('chrome.mode-exit', onExit, undefined, { line: 'Leaving a mode failed:' });
  });
  el.append(line, leave);
  host.append(el);
  syncNoticeSurface(host);
  return el;
}

/** Removes every mode banner. */
export function clearModeBanner() {
  const host = pageDoc()?.querySelector?.('#noticeHost');
  if (!host) return;
  for (const el of host.querySelectorAll('[data-mode-banner]')) el.remove();
  syncNoticeSurface(host);
}

/** The automatic-checkpoint countdown line: rounded, floored at 0; 0 removes it. */
export function snapshotCountdown(seconds) {
  const n = Math.max(0, Math.round(typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0));
  const doc = pageDoc();
  const existing = doc?.querySelector?.('#noticeHost [data-snapshot-countdown]');
  if (n === 0) {
    if (existing) removeNow(existing);
    return null;
  }
  const host = noticeHost(doc);
  if (!host) return null;
  const el = existing ?? make(doc, 'div', 'notice notice-countdown', { role: 'status' });
  el.setAttribute('data-snapshot-countdown', String(n));
  el.textContent = `Auto checkpoint in ${n} ${n === 1 ? 'second' : 'seconds'}`;
  if (host.firstElementChild !== el) host.prepend(el);
  syncNoticeSurface(host);
  return el;
}

/** A confirmation dialog; resolves true only when the user confirmed. */
export async function confirm({ title, body, danger, okLabel } = {}) {
  const asked = {
    title: typeof title === 'string' && title.trim() ? title : 'Are you sure?',
    body: typeof body === 'string' ? body : '',
    okLabel: typeof okLabel === 'string' && okLabel.trim() ? okLabel : 'OK',
  };
  try {
    const result = await (danger === true ? dialog.destructive(asked) : dialog.confirm(asked));
    return result?.ok === true;
  } catch (error) {
    recordFault('chrome.confirm', error, { line: 'A confirmation could not be shown:' });
    return false;
  }
}
