// The page as the real client of the window's call port, while a test floods that port from
// outside. It stores a small picture and reports where the media port serves it and which port
// its calls go to; then, each time the test writes a new round into round.txt ("<name> <count>"),
// it times that many calls through the call port (a call with a bytes argument travels there)
// and reports the times. "done" ends it.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
bridge.listen('quit_requested', () => bridge.invoke('quit_application'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A 1 by 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

async function portCall() {
  const t0 = performance.now();
  const stamp = await bridge.invoke('build_stamp', { pad: new Uint8Array(16) });
  if (typeof stamp !== 'string') throw new Error('the call port answered no stamp');
  return performance.now() - t0;
}

try {
  const stored = await bridge.invoke('media_store_bytes', { base64: PNG, declaredMime: 'image/png', fence: null });
  await portCall();
  const used = performance.getEntriesByType('resource').find((e) => /\/call\/build_stamp$/.test(e.name));
  if (!used) throw new Error('no call went through the call port');
  await report('ready', { callPort: Number(new URL(used.name).port), stream: bridge.streamUrl(stored.assetRef) });
  let last = '';
  for (;;) {
    const round = (await (await fetch('round.txt', { cache: 'no-store' })).text()).trim();
    if (round === 'done') break;
    if (round !== '' && round !== last) {
      last = round;
      const [name, count] = round.split(' ');
      const times = [];
      const failures = [];
      for (let i = 0; i < Number(count); i++) {
        try {
          times.push(Math.round(await portCall()));
        } catch (error) {
          failures.push(String(error?.message ?? error));
        }
      }
      await report('round', { round: name, times, failures });
    }
    await sleep(100);
  }
} catch (error) {
  await report('failed', { message: String(error?.stack ?? error) });
}
