// A user's session with a big board in Chromium through the page host, for the pan bench: the
// real page opens a seeded board (bench/lib/big-board.mjs), Fit (the key 0), 40 wheel notches
// toward the reading zoom at the middle of the view, 40 ms apart, a pan there (a drag of 3 s on
// bare board), 40 notches back out. Chromium's own mouse and keys give the input. The page keeps
// its frame record (the intervals between animation frames) over each step, from its first
// input to 1 s after its last (3 s after a wheel's, or once the screen is complete); figures:
// p50, p95, the longest and the renderer's own time in each frame. "The screen complete" is the
// first frame after the last notch in which every card in view is drawn as it is at rest (the
// renderer's `complete`: no card on screen waits for its element, and where the tiles draw they
// show everything on screen). The faults recorded in the session are read at its end.
import { startHost } from '../../tests/e2e/lib/page_host.js';
import { openBoard } from '../../tests/e2e/lib/picker.js';
import { writeBigBoard } from './big-board.mjs';

export const WHEEL_STEPS = ['in', 'pan', 'out'];
const NOTCHES = 40;
const NOTCH_MS = 40;

// In the page: the frame record, switched on and off by the bench.
function recorder() {
  const rec = { on: false, times: [], draw: [], lastWheel: null, drawsAt: 0, complete: null };
  addEventListener(
    'wheel',
    (e) => {
      if (rec.on) {
        rec.lastWheel = e.timeStamp;
        // only a frame the renderer drew after the notch tells what the notch left (unless it
        // asked for none: a view at its end)
        rec.drawsAt = globalThis.vantrel.renderer.stats().draws;
        rec.complete = null;
      }
    },
    { capture: true, passive: true },
  );
  const tick = (t) => {
    if (rec.on) {
      const r = globalThis.vantrel.renderer;
      const s = r.stats();
      rec.times.push(t);
      rec.draw.push(s.drawMs);
      if (rec.lastWheel !== null && rec.complete === null && (s.draws > rec.drawsAt || !s.pending) && s.complete)
        rec.complete = t - rec.lastWheel;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  globalThis.benchRecord = {
    start() {
      Object.assign(rec, { on: true, times: [], draw: [], lastWheel: null, drawsAt: 0, complete: null });
    },
    complete: () => rec.complete,
    stop() {
      rec.on = false;
      const gaps = rec.times.slice(1).map((t, i) => t - rec.times[i]);
      const sorted = [...gaps].sort((a, b) => a - b);
      const at = (p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0);
      const r = (v) => Math.round(v * 10) / 10;
      const draws = [...rec.draw].sort((a, b) => a - b);
      return {
        frames: gaps.length,
        p50: r(at(0.5)),
        p95: r(at(0.95)),
        longest: r(sorted.at(-1) ?? 0),
        drawP95: r(draws[Math.floor(0.95 * (draws.length - 1))] ?? 0),
        complete: rec.complete === null ? null : Math.round(rec.complete),
        gaps,
      };
    },
  };
}

/** One session over a board of `cards`: {in, pan, out, wheel (in and out together), faults}. */
export async function wheelSession(browser, cards, { width = 1280, height = 800 } = {}) {
  const host = await startHost({ args: ['--max-body-bytes', String(64 << 20)] });
  const page = await browser.newPage();
  try {
    writeBigBoard(host.home, cards);
    await page.setViewportSize({ width, height });
    await openBoard(page, host.url, { ms: 300000 });
    await page.evaluate(recorder);
    const atRest = () => {
      const s = globalThis.vantrel.renderer.stats();
      return s.motion === 'idle' && !s.building && !s.pending && s.tiles.ready;
    };
    await page.keyboard.press('0');
    await page.waitForFunction(atRest, null, { timeout: 120000 });
    await page.waitForTimeout(1000);
    const mid = await page.evaluate(() => {
      const r = globalThis.vantrel.renderer.viewport.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const steps = {};
    const wheel = async (step, dy) => {
      await page.mouse.move(mid.x, mid.y);
      await page.evaluate(() => globalThis.benchRecord.start());
      for (let i = 0; i < NOTCHES; i++) {
        await page.mouse.wheel(0, dy);
        await page.waitForTimeout(NOTCH_MS);
      }
      const until = Date.now() + 3000;
      while (Date.now() < until && (await page.evaluate(() => globalThis.benchRecord.complete())) === null)
        await page.waitForTimeout(50);
      await page.waitForTimeout(200);
      steps[step] = await page.evaluate(() => globalThis.benchRecord.stop());
      await page.waitForFunction(atRest, null, { timeout: 60000 });
    };
    await wheel('in', -100);
    // a point of bare board near the middle, where a drag pans
    const bare = await page.evaluate(({ x, y }) => {
      const vp = globalThis.vantrel.renderer.viewport;
      for (let r = 0; r < 400; r += 10)
        for (let a = 0; a < 16; a++) {
          const p = { x: x + r * Math.cos((a * Math.PI) / 8), y: y + r * Math.sin((a * Math.PI) / 8) };
          const hit = document.elementFromPoint(p.x, p.y);
          if (hit && vp.contains(hit) && !hit.closest('.node')) return p;
        }
      return { x, y };
    }, mid);
    await page.mouse.move(bare.x, bare.y);
    await page.evaluate(() => globalThis.benchRecord.start());
    await page.mouse.down();
    const frames = 180;
    for (let i = 1; i <= frames; i++) {
      const k = Math.sin((Math.PI * 2 * i) / frames);
      await page.mouse.move(bare.x + 220 * k, bare.y + 90 * Math.sin((Math.PI * i) / frames));
      await page.waitForTimeout(16);
    }
    await page.mouse.up();
    await page.waitForTimeout(1000);
    steps.pan = await page.evaluate(() => globalThis.benchRecord.stop());
    await page.waitForFunction(atRest, null, { timeout: 60000 });
    await wheel('out', 100);
    const both = [...steps.in.gaps, ...steps.out.gaps].sort((a, b) => a - b);
    const p95 = Math.round(both[Math.min(both.length - 1, Math.floor(0.95 * both.length))] * 10) / 10;
    const faults = await page.evaluate(async () =>
      (await import('/src/app/registry.js')).faultList().map((f) => [f.scope, f.count]),
    );
    for (const s of Object.values(steps)) delete s.gaps;
    return { ...steps, wheel: { p95, frames: both.length }, faults };
  } finally {
    await page.close();
    await host.stop();
  }
}
