// What the reload drivers share: reports to the shell log, the booted store, the disk as the
// native side reads it, and the round the window is in (kept across reloads).
import { throughPicker } from './e2e-picker.js';

export const bridge = window.__VANTREL_BRIDGE__;
export const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The booted store, through the board picker as a user passes it.
export async function store() {
  return (await throughPicker()).store;
}

// Milliseconds until the board file satisfies `test`, or null after `ms`.
export async function onDisk(name, test, ms) {
  const started = performance.now();
  while (performance.now() - started < ms) {
    const body = await bridge.invoke('store_read', { name });
    if (typeof body === 'string' && test(JSON.parse(body))) return performance.now() - started;
    await pause(20);
  }
  return null;
}

// Runs one page life of a driver: `body(store, round, name)`, its failure reported.
export async function drive(body) {
  try {
    const s = await store();
    const round = Number(sessionStorage.getItem('vantrel.e2e.round') || 0);
    await body(s, round, `${s.doc.identity.id}.vantrel.json`);
  } catch (error) {
    await report('failed', { message: String(error && error.message) });
  }
}

// The next round happens after the reload this starts.
export function reloadInto(round) {
  sessionStorage.setItem('vantrel.e2e.round', String(round));
  location.reload();
}
