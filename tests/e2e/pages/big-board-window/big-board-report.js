// Test page: the real page over a large board in the store folder. It passes the picker as soon
// as the list shows, says when the board was first drawn (wall-clock milliseconds, to set
// against the moment the app was started), and keeps the page's own frame record: every
// animation frame's time while the key Scroll Lock has switched recording on, reported with the
// longest interval, the percentiles and the five longest frames with the renderer's own time in
// each when it is switched off, beside the same figures over every recording of the run so far
// (a session recorded in parts). The desktop runs drive it with real input and read it from the
// shell log. A bench that lays "big-board-config.json" beside
// it with {autosaves: N} (and `refused`: the bench makes the store folder refuse writes) and the
// bench's autosave-busy.js has N renames timed after the first draw and reported, with the spans it timed (for the bench to cost by the thread's work);
// with {keyPaint: true} a card is picked and shown at reading scale, and each Tab and Enter
// that changes the board reports when the frame after the change was drawn. The key Pause
// reports a card and a point of bare board near the view's middle, the key F9 the view and the
// faults (see below).
import { throughPicker } from './e2e-picker.js';

const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge?.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) }).catch(() => {});
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const wall = () => Math.round(performance.timeOrigin + performance.now());

let frames = null; // while recording: the frames' times
let draws = null; // and the renderer's own time in each (its last draw's, when it drew)
let states = null; // and its tier, mounted cards and plan counts when it drew
const session = []; // the intervals of every recording so far
// While recording, the last wheel notch and the last frame after it that left the screen short
// of what it shows at rest: cards on screen waiting for their elements, or the tiles, where they
// draw, not showing all of the screen.
let lastWheel = null;
let unsettled = null;
let wheelDraws = 0; // the renderer's draws when the last notch came
addEventListener(
  'wheel',
  (event) => {
    if (!frames) return;
    lastWheel = event.timeStamp;
    wheelDraws = globalThis.vantrel?.renderer?.stats?.().draws ?? 0;
  },
  { capture: true, passive: true },
);
function tick(t) {
  if (frames) {
    frames.push(t);
    const s = globalThis.vantrel?.renderer?.stats?.();
    // the screen is complete once every card on it is drawn as at rest, told by a frame the
    // renderer drew after the notch (unless the notch asked for none: a view at its end)
    if (lastWheel !== null && s && (!s.complete || (s.draws <= wheelDraws && s.pending))) unsettled = t;
    const drew = s && s.draws !== draws.seen;
    draws.push(drew ? s.drawMs : 0);
    // what the renderer did in the frame, short (the shell log cuts a long report): its tier,
    // cards mounted, and the plan's mounts, rebuilds, promotions, demotions and unmounts
    const pl = s?.plan ?? {};
    // and where its time went: the plan (p, building b cards), reading their sizes (m), lines (l);
    // short, as the shell log keeps 500 characters of a report
    const sp = globalThis.vantrel?.renderer?.frameSplit?.() ?? {};
    const ms = (v) => Math.round(v ?? 0);
    states.push(
      drew
        ? `${s.tier} ${s.mounted} +${pl.mount}/${pl.rebuild}/${pl.promote}/${pl.demote} -${pl.unmount} p${ms(sp.plan)}b${sp.built ?? 0}m${ms(sp.measure)}l${ms(sp.lines)}`
        : '',
    );
    draws.seen = s?.draws;
  }
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);

const SLOW_MS = 33.4; // two intervals of a 60 Hz display
const gapsOf = (times) => times.slice(1).map((t, i) => t - times[i]);

function figures(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0);
  const r = (v) => Math.round(v * 10) / 10;
  return { frames: gaps.length, p50: r(at(0.5)), p95: r(at(0.95)), longest: r(sorted.at(-1) ?? 0) };
}

addEventListener(
  'keydown',
  (event) => {
    if (event.key !== 'ScrollLock') return;
    event.stopPropagation();
    event.preventDefault();
    if (!frames) {
      frames = [];
      draws = [];
      states = [];
      lastWheel = null;
      unsettled = null;
      report('recording', { at: wall() });
      return;
    }
    const gaps = gapsOf(frames);
    // the five longest frames, each with the renderer's script time in the frame that ended it
    const worst = gaps
      .map((g, i) => [Math.round(g), Math.round(draws[i + 1]), states[i + 1]])
      .sort((a, b) => b[0] - a[0])
      .slice(0, 5);
    session.push(...gaps);
    // the frames over two frame intervals, counted by the tier the renderer drew them in ('-':
    // it drew nothing in them): what sets the p95 of a wheel
    const over = {};
    gaps.forEach((g, i) => {
      if (g <= SLOW_MS) return;
      const tier = states[i + 1].split(' ')[0] || '-';
      over[tier] = (over[tier] ?? 0) + 1;
    });
    // from the last notch to the first frame that showed the screen complete (-1: none did)
    const complete = lastWheel === null ? undefined : frames.find((t) => t > (unsettled ?? lastWheel));
    const settle = lastWheel === null ? undefined : complete === undefined ? -1 : Math.round(complete - lastWheel);
    frames = null;
    // and, when none did, what the last frame still waited for
    const s = globalThis.vantrel?.renderer?.stats?.();
    const waiting =
      settle === -1 && s ? `${s.motion} ${s.building ? 'building' : ''} ${s.tiles?.ready ? '' : 'tiles'}` : undefined;
    report('frames', { ...figures(gaps), session: figures(session), worst, over, settle, waiting });
  },
  true,
);

// The key Pause reports the card element nearest the view's middle that a click at its centre
// reaches (that centre, in the page's pixels), a point of bare board near the middle and the
// selected card's text: the memory bench pans from that point, clicks that card, renames it
// with real keys, and checks the name held.
addEventListener(
  'keydown',
  (event) => {
    if (event.key !== 'Pause') return;
    event.stopPropagation();
    event.preventDefault();
    const app = globalThis.vantrel;
    const v = app.renderer.viewport.getBoundingClientRect();
    const [mx, my] = [v.left + v.width / 2, v.top + v.height / 2];
    let near = null;
    let seen = 0;
    for (const el of app.renderer.viewport.querySelectorAll('.node[data-id]')) {
      const r = el.getBoundingClientRect();
      seen++;
      if (r.width < 40 || r.left < v.left || r.right > v.right || r.top < v.top || r.bottom > v.bottom) continue;
      const c = [r.left + r.width / 2, r.top + r.height / 2];
      // not under a bar or a panel: a click there reaches the card
      if (!el.contains(document.elementFromPoint(c[0], c[1]))) continue;
      const d = Math.hypot(c[0] - mx, c[1] - my);
      if (!near || d < near.d) near = { d, id: el.dataset.id, x: Math.round(c[0]), y: Math.round(c[1]) };
    }
    // and a point of bare board near the middle, where a drag pans
    let empty = null;
    for (let r = 0; r < 400 && !empty; r += 20) {
      for (let a = 0; a < 8 && !empty; a++) {
        const p = [Math.round(mx + r * Math.cos((a * Math.PI) / 4)), Math.round(my + r * Math.sin((a * Math.PI) / 4))];
        const hit = document.elementFromPoint(p[0], p[1]);
        if (hit && app.renderer.viewport.contains(hit) && !hit.closest('.node')) empty = p;
      }
    }
    const [selected] = app.store.selection ?? [];
    report('card-near-middle', {
      ...near,
      seen,
      empty,
      selected,
      text: selected ? app.store.doc.nodes[selected]?.text : null,
    });
  },
  true,
);

// The key F9 reports the view as it stands: whether the board is at rest and drawn, the fitted
// board's rectangle and the board's viewport on the page, the scale, the tiles' level, the top
// bar's node count (its text, and whether its box holds it) and the faults recorded so far.
addEventListener(
  'keydown',
  (event) => {
    if (event.key !== 'F9') return;
    event.stopPropagation();
    event.preventDefault();
    const r = globalThis.vantrel?.renderer;
    if (!r) return;
    const s = r.stats();
    const v = r.viewport.getBoundingClientRect();
    const { x, y, scale } = r.camera;
    const b = r.contentBounds();
    const round = (n) => Math.round(n * 10) / 10;
    const count = document.querySelector('[data-chrome-key="node-count"]');
    import('./src/app/registry.js').then(({ faultList }) =>
      report('view', {
        rest: s.tiles.ready && s.motion === 'idle' && !s.building && !s.pending,
        tier: s.tier,
        scale,
        dpr: devicePixelRatio,
        level: s.tiles.level,
        view: [v.left, v.top, v.right, v.bottom].map(round),
        board: [
          v.left + x + b.minX * scale,
          v.top + y + b.minY * scale,
          v.left + x + b.maxX * scale,
          v.top + y + b.maxY * scale,
        ].map(round),
        count: [count?.textContent ?? '', Boolean(count && count.scrollWidth <= count.clientWidth)],
        faults: faultList().map((f) => [f.scope, f.count]),
      }),
    );
  },
  true,
);

(async () => {
  const app = await throughPicker({ ms: 400000 });
  const booted = wall();
  await frame();
  const drawn = wall();
  await frame();
  const r = app.renderer.viewport.getBoundingClientRect();
  report('first-draw', {
    at: drawn,
    origin: Math.round(performance.timeOrigin),
    booted,
    painted: wall(),
    cards: Object.keys(app.store.doc.nodes).length,
    viewport: { left: r.left, top: r.top, width: r.width, height: r.height },
    // a few of the renderer's figures: the shell log keeps 500 characters of a report
    stats: (({ tier, mounted, parked }) => ({ tier, mounted, parked }))(app.renderer.stats()),
  });
  // The open's steps (the page's marks, ms since the page's origin) and the longest fetch of an
  // answer frame from the native side.
  const steps = Object.fromEntries(
    performance.getEntriesByType('mark').map((m) => [m.name.replace(/^open:/, ''), Math.round(m.startTime)]),
  );
  const fetched = performance
    .getEntriesByType('resource')
    .filter((e) => e.name.includes('/frame/'))
    .map((e) => [Math.round(e.startTime), Math.round(e.responseEnd), e.decodedBodySize || e.transferSize || 0])
    .sort((a, b) => b[1] - b[0] - (a[1] - a[0]))
    .slice(0, 2);
  report('open-steps', { steps, fetched });
  const config = await fetch('big-board-config.json').then(
    (r) => (r.ok ? r.json() : {}),
    () => ({}),
  );
  if (config.keyPaint) {
    // a card in the middle of the board that the board shows (none of its branch folded), as a
    // person picks one, selected and shown at reading scale: real keys then add children to it
    // and name them, and each Tab and Enter reports when the frame after its change was drawn
    // (wall-clock, for the bench to set against the moment it sent the key)
    const nodes = app.store.doc.nodes;
    const ids = Object.keys(nodes);
    const shown = (id) => {
      for (let at = nodes[id]?.parentId; at != null; at = nodes[at]?.parentId) if (nodes[at]?.collapsed) return false;
      return true;
    };
    const id = ids.slice(Math.floor(ids.length / 2)).find((c) => shown(c) && !nodes[c].collapsed) ?? ids[0];
    app.store.setSelection([id]);
    app.renderer.setCamera({ scale: 1 });
    app.renderer.revealSelection([id]);
    // and where the time went, in ms from the key's event: the two frames (each after the
    // renderer's work in it) and the renderer's own time in each
    let pending = null;
    let since = 0;
    addEventListener(
      'keydown',
      (event) => {
        if (event.key !== 'Tab' && event.key !== 'Enter') return;
        pending = event.key;
        since = performance.now();
      },
      true,
    );
    const drawn = () => app.renderer.stats().draws;
    app.store.on('change', () => {
      const key = pending;
      const from = since;
      pending = null;
      if (!key) return;
      const d0 = drawn();
      requestAnimationFrame(() => {
        const f1 = Math.round(performance.now() - from);
        const r1 = drawn() !== d0 ? Math.round(app.renderer.stats().drawMs) : 0;
        const d1 = drawn();
        requestAnimationFrame(() => {
          const f2 = Math.round(performance.now() - from);
          const r2 = drawn() !== d1 ? Math.round(app.renderer.stats().drawMs) : 0;
          report('key-paint', { key, painted: wall(), f1, r1, f2, r2 });
        });
      });
    });
    await frame();
    await frame();
    report('key-paint-ready', { selected: id });
  }
  if (config.autosaves > 0) {
    const { autosaveBusy } = await import('./autosave-busy.js');
    // whole milliseconds: a report keeps 500 characters
    const { spans, ...f } = await autosaveBusy({ rounds: config.autosaves, refused: Boolean(config.refused) });
    report('autosave-spans', spans);
    report('autosave-busy', Object.fromEntries(Object.entries(f).map(([k, v]) => [k, v.map(Math.round)])));
  }
})();
