// The window's floors, what this engine and X server take whatever the board:
// - a pan: one opaque box as large as the view and the board's margin, moved 2 px a frame by its
//   layer's transform, as a drag moves the board; nothing is laid out or drawn again;
// - a zoom: a screen of card-like boxes with a line of text each, scaled about the view's middle
//   by their layer's transform on every frame, as the wheel scales the board; every pixel of the
//   view and every glyph is drawn again at the new scale, and nothing else is done.
const box = document.getElementById('box');
const world = document.getElementById('world');
const cards = document.getElementById('cards');
box.style.width = `${innerWidth + 640}px`;
box.style.height = `${innerHeight + 640}px`;
const report = (detail) =>
  window.__VANTREL_BRIDGE__
    ?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name: 'engine-floor', ...detail }) })
    .catch(() => {});
const SECONDS = 3;
const CARDS = 150; // about what the wheel's frames show in the shell tier

// Runs `move(frame)` on every animation frame for SECONDS; the frame intervals' figures.
async function frames(move) {
  const gaps = [];
  let first = null;
  let last = null;
  let n = 0;
  await new Promise((done) => {
    const step = (t) => {
      first ??= t;
      if (last !== null) gaps.push(t - last);
      last = t;
      move((n += 1));
      if (t - first < SECONDS * 1000) requestAnimationFrame(step);
      else done();
    };
    requestAnimationFrame(step);
  });
  const sorted = gaps.slice(1).sort((a, b) => a - b);
  const at = (q) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))]);
  return { frames: sorted.length, p50: at(0.5), p95: at(0.95), longest: Math.round(sorted.at(-1)) };
}

await new Promise((resolve) => setTimeout(resolve, 1500));
report({ step: 'start' });
const pan = await frames((n) => {
  world.style.transform = `translate(${(2 * n) % 300}px, ${n % 150}px)`;
});
report({ step: 'panned', ...pan });
world.remove();
// a grid of cards over the view and a margin, so a zoom out never shows an empty edge
const cols = Math.ceil(Math.sqrt(CARDS * 1.6));
const rows = Math.ceil(CARDS / cols);
for (let i = 0; i < CARDS; i++) {
  const card = document.createElement('div');
  card.className = 'card';
  card.textContent = `Card ${i + 1}: a short text`;
  card.style.left = `${((i % cols) * (innerWidth + 400)) / cols - 200}px`;
  card.style.top = `${(Math.floor(i / cols) * (innerHeight + 300)) / rows - 150}px`;
  cards.append(card);
}
const [mx, my] = [innerWidth / 2, innerHeight / 2];
const zoom = await frames((n) => {
  const s = 1 + 0.3 * Math.sin(n / 10);
  cards.style.transform = `translate(${mx * (1 - s)}px, ${my * (1 - s)}px) scale(${s})`;
});
report({ step: 'done', ...zoom, cards: CARDS });
