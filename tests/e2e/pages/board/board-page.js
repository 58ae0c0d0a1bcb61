// The board test page: a store over a fixture board (or a large generated one), the renderer
// and the resize grips, exposed on `window.boardTest` for Chromium and reported through the
// bridge ("e2e" page problems) for the real window, which can only press keys and read the
// shell log. Options come from the address (?cards=5000&tiers) or from board-config.json.
import { createStore } from './src/store/store.js';
import { createRenderer } from './src/render/render.js';
import * as registry from './src/app/registry.js';
import { attachResize } from './src/interaction/resize.js';
import { createSizeStyle, followSizes } from './src/interaction/size-style.js';
import { fixtureBoard, gridBoard } from './fixture.js';
import { report } from './e2e-kit.js';

async function config() {
  const params = new URLSearchParams(location.search);
  const out = {
    cards: Number(params.get('cards') || 0),
    // the most shells drawn as elements (else as many as the renderer's own budget)
    shells: Number(params.get('shells') || 0),
    empty: params.has('empty'),
    tiers: params.has('tiers'),
    bench: params.has('bench'),
  };
  try {
    const res = await fetch('board-config.json');
    if (res.ok) Object.assign(out, await res.json());
  } catch {
    // no file: the address decides
  }
  return out;
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));

function percentiles(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const r = (v) => Math.round(v * 100) / 100;
  return {
    frames: sorted.length,
    p50: r(at(0.5)),
    p95: r(at(0.95)),
    p99: r(at(0.99)),
    max: r(sorted[sorted.length - 1]),
  };
}

// A scripted pan with pointer events on the empty board, then wheel zooms, for `ms`:
// the intervals between animation frames while it runs. `first` runs as the pan starts (a
// jump of scale whose cost the first frames carry).
async function benchPan(renderer, ms = 10000, first = () => {}) {
  const vp = renderer.viewport;
  const r = vp.getBoundingClientRect();
  const x0 = r.left + 8;
  const y0 = r.top + 8;
  const intervals = [];
  let last = await frame();
  const end = last + ms;
  const fire = (type, x, y, extra = {}) =>
    vp.dispatchEvent(
      new PointerEvent(type, {
        bubbles: true,
        pointerId: 7,
        button: 0,
        buttons: type === 'pointerup' ? 0 : 1,
        clientX: x,
        clientY: y,
        ...extra,
      }),
    );
  let t = 0;
  const panned = [];
  const zoomed = [];
  // the renderer's own time of each frame's draw (script only), beside the frame intervals
  const drawn = [];
  const draws = () => renderer.stats().draws;
  let seen = draws();
  const noteDraw = () => {
    const s = renderer.stats();
    if (s.draws !== seen) drawn.push(s.drawMs);
    seen = s.draws;
  };
  first();
  fire('pointerdown', x0, y0);
  while (performance.now() < end - ms / 3) {
    t += 1;
    fire('pointermove', x0 + 300 * Math.sin(t / 40), y0 + 200 * Math.sin(t / 57));
    const now = await frame();
    noteDraw();
    panned.push(now - last);
    last = now;
  }
  fire('pointerup', x0, y0);
  while (performance.now() < end) {
    t += 1;
    vp.dispatchEvent(
      new WheelEvent('wheel', {
        bubbles: true,
        cancelable: true,
        deltaY: 40 * Math.sin(t / 20),
        clientX: r.left + r.width / 2,
        clientY: r.top + r.height / 2,
      }),
    );
    const now = await frame();
    noteDraw();
    zoomed.push(now - last);
    last = now;
  }
  return {
    ...percentiles([...panned, ...zoomed]),
    pan: percentiles(panned),
    zoom: percentiles(zoomed),
    draw: percentiles(drawn.length ? drawn : [0]),
  };
}

// One-card edits: from the change to the end of the next drawn frame. Every edit writes a
// text no card had before, so none is an empty change.
let edits = 0;
async function benchEdit(store, renderer, count = 40) {
  const ids = Object.keys(store.doc.nodes);
  const times = [];
  for (let i = 0; i < count; i++) {
    await frame();
    const id = ids[(i * 7919) % ids.length];
    const t0 = performance.now();
    store.mutate('rename node', (d) => {
      d.nodes[id].text = `edited ${(edits += 1)}`;
    });
    if (!renderer.stats().pending) throw new Error('an edit that asked for no frame');
    await frame();
    times.push(performance.now() - t0);
  }
  return percentiles(times);
}

const cfg = await config();
const doc = cfg.cards > 0 || cfg.empty ? gridBoard(cfg.cards) : fixtureBoard();
const host = document.getElementById('app');
const store = createStore(doc, {});
const lodOptions = {
  ...(cfg.tiers ? { floorNodes: 0 } : {}),
  ...(cfg.shells > 0 ? { shellBudget: cfg.shells } : {}),
};
const renderer = createRenderer(store, host, { lod: lodOptions });
// the sheet follows the cards each change touches, as the app's does
const sizeStyle = createSizeStyle(document);
followSizes(store, sizeStyle);
const detachResize = attachResize({ store, renderer, hostEl: host, sizeStyle });
const events = [];
for (const name of ['camera', 'drag-preview', 'size-preview']) store.on(name, (p) => events.push({ name, p }));
renderer.drawNow();
renderer.fit();
renderer.drawNow();

// The stages the real window steps through on the key "n": the fixture fitted, then zoomed
// into its shell and dot tiers.
const stages = [
  () => renderer.fit(),
  () => renderer.setCamera({ scale: 0.15, x: 200, y: 200 }),
  () => renderer.setCamera({ scale: 0.06, x: 300, y: 250 }),
];
let stage = 0;
addEventListener('keydown', async (event) => {
  if (event.key !== 'n') return;
  stage = (stage + 1) % stages.length;
  stages[stage]();
  renderer.drawNow();
  await frame();
  report('stage', { stage, stats: renderer.stats() });
});

window.boardTest = {
  store,
  renderer,
  registry,
  events,
  detachResize,
  sizeStyle,
  benchPan: (ms) => benchPan(renderer, ms),
  benchEdit: (n) => benchEdit(store, renderer, n),
};
await frame();
report('ready', { width: innerWidth, height: innerHeight, stats: renderer.stats(), faults: registry.faultList() });
// Reading zoom: scale 1 at the middle of the board; whole: the board fitted.
function zoomTo(kind) {
  if (kind === 'whole') renderer.fit();
  else {
    const r = renderer.viewport.getBoundingClientRect();
    const span = (key) =>
      Object.values(store.doc.nodes).reduce(
        ([lo, hi], n) => [Math.min(lo, n[key]), Math.max(hi, n[key])],
        [Infinity, -Infinity],
      );
    const [x0, x1] = span('x');
    const [y0, y1] = span('y');
    const mid = { x: (x0 + x1) / 2, y: (y0 + y1) / 2 };
    renderer.setCamera({ scale: 1, x: r.width / 2 - mid.x, y: r.height / 2 - mid.y });
  }
  renderer.drawNow();
}

async function bench(zooms = ['reading', 'whole'], ms = 10000) {
  const out = { cards: Object.keys(store.doc.nodes).length, idle: null, runs: [] };
  const idle = [];
  let last = await frame();
  for (let i = 0; i < 60; i++) {
    const now = await frame();
    idle.push(now - last);
    last = now;
  }
  out.idle = percentiles(idle);
  for (const zoom of zooms) {
    // Fit then drag: from reading zoom the board is fitted as the pan starts, as a user
    // presses the fit key and drags at once.
    const fitDrag = zoom === 'fit-drag';
    zoomTo(fitDrag ? 'reading' : zoom);
    await frame();
    await frame();
    const mounted = renderer.stats().mounted;
    const edit = fitDrag || !out.cards ? null : await benchEdit(store, renderer);
    zoomTo(fitDrag ? 'reading' : zoom);
    await frame();
    const pan = await benchPan(renderer, ms, fitDrag ? () => renderer.fit() : () => {});
    out.runs.push({ zoom, mounted, pan, edit });
  }
  return out;
}
window.boardTest.bench = bench;
// The shell log keeps 500 characters of a report: the figures go one run at a time, each
// as [p50, p95, p99, frames, longest].
if (cfg.bench) {
  const out = await bench(cfg.zooms, cfg.benchMs ?? 10000);
  const brief = (p) => (p ? [p.p50, p.p95, p.p99, p.frames, p.max] : null);
  report('bench-idle', { cards: out.cards, idle: brief(out.idle) });
  for (const run of out.runs) {
    report('bench-run', {
      zoom: run.zoom,
      mounted: run.mounted,
      all: brief(run.pan),
      pan: brief(run.pan.pan),
      wheel: brief(run.pan.zoom),
      edit: brief(run.edit),
      draw: brief(run.pan.draw),
    });
  }
  report('bench-done', { runs: out.runs.length });
}
