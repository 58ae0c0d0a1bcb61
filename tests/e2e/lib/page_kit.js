// Page side of what test scripts in the real window share: reports through the bridge ("e2e"
// page problems) that the test reads from the shell log, a sleep, and a poll with a time-out.
// A report never throws into the page: one that cannot be sent is missed by the test, which
// then fails on its own time-out. Test pages get this file beside their own as "e2e-kit.js".
export const bridge = window.__VANTREL_BRIDGE__;

export const report = (name, extra = {}) =>
  bridge?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) }).catch(() => {});

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy; throws after `ms`.
export async function until(probe, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what} timed out`);
    await sleep(50);
  }
}

// The centre of an element on screen, or null while it is hidden, detached or has no size.
export function centreOf(el) {
  if (!el || el.closest('[hidden]') || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}

// The rows of the open menu as [text, x, y], at most 12: what a test clicks by name.
export function openMenuOptions() {
  return [...document.querySelectorAll('.menu-surface:not([hidden]) .menu-option')]
    .map((el) => [el.textContent.slice(0, 24), centreOf(el)])
    .filter(([, c]) => c)
    .slice(0, 12)
    .map(([t, c]) => [t, c.x, c.y]);
}

// Calls `look` 150 ms after the page last changed, scrolled or (with `input`) took typing.
export function watchPage(look, { input = false } = {}) {
  let timer = null;
  const soon = () => {
    clearTimeout(timer);
    timer = setTimeout(look, 150);
  };
  new MutationObserver(soon).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  document.addEventListener('scroll', soon, true);
  if (input) document.addEventListener('input', soon, true);
  return soon;
}
