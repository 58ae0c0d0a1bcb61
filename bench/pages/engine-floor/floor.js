// The window's floor for a pan: one opaque box as large as the view and the board's margin,
// moved 2 px a frame by its layer's transform, as a drag moves the board. Nothing is laid out
// or drawn again; what a frame costs is the engine's own for moving the whole view.
const box = document.getElementById('box');
const world = document.getElementById('world');
box.style.width = `${innerWidth + 640}px`;
box.style.height = `${innerHeight + 640}px`;
const report = (detail) =>
  window.__VANTREL_BRIDGE__
    ?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name: 'engine-floor', ...detail }) })
    .catch(() => {});
const SECONDS = 3;
await new Promise((resolve) => setTimeout(resolve, 1500));
report({ step: 'start' });
const gaps = [];
let first = null;
let last = null;
let x = 0;
await new Promise((done) => {
  const step = (t) => {
    first ??= t;
    if (last !== null) gaps.push(t - last);
    last = t;
    x += 2;
    world.style.transform = `translate(${x % 300}px, ${Math.round(x / 2) % 150}px)`;
    if (t - first < SECONDS * 1000) requestAnimationFrame(step);
    else done();
  };
  requestAnimationFrame(step);
});
const sorted = gaps.slice(1).sort((a, b) => a - b);
const at = (q) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))]);
report({ step: 'done', frames: sorted.length, p50: at(0.5), p95: at(0.95), longest: Math.round(sorted.at(-1)) });
