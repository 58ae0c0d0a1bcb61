// A large file stored through the page's own media store into the native one, in the real
// window: how long the page's thread was ever held while the file was encoded and sent (against
// the longest hold of an idle stretch as long), how long it took, and what came back. The size is
// in size.txt; the test reads the app's peak memory at "store-ready" and after "stored".
import { putBytes } from './src/media/media-store.js';
import { report, sleep } from './e2e-kit.js';

const bridge = window.__VANTREL_BRIDGE__;
bridge.listen('quit_requested', () => bridge.invoke('quit_application'));

// The longest time between two ticks of a 5 ms timer, from now until the answer is asked for.
function holdMeter() {
  let last = performance.now();
  let longest = 0;
  const id = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 5);
  return () => {
    clearInterval(id);
    return Math.round(Math.max(longest, performance.now() - last));
  };
}

// An MP4 head, so both sides sniff a video, then zeros.
const HEAD = new Uint8Array([
  0, 0, 0, 24, 102, 116, 121, 112, 105, 115, 111, 109, 0, 0, 2, 0, 105, 115, 111, 109, 109, 112, 52, 49,
]);

try {
  const size = Number((await (await fetch('size.txt')).text()).trim());
  const file = new File([HEAD, new Uint8Array(size - HEAD.length)], 'big.mp4', { type: 'video/mp4' });
  await sleep(1000);
  const idle = holdMeter();
  await sleep(4000);
  const idleHold = idle();
  await report('store-ready', { idleHold });
  await sleep(1000);
  const held = holdMeter();
  const t0 = performance.now();
  const receipt = await putBytes(file, 'video/mp4');
  const ms = Math.round(performance.now() - t0);
  await report('stored', { ms, hold: held(), idleHold, receipt });
} catch (error) {
  await report('failed', { message: String(error?.stack ?? error) });
}
