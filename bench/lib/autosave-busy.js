// Runs in the page (Chromium's page.evaluate, or imported by a window test page): how long the
// page's main thread is busy for one rename of a card and for the autosave that follows it, on
// the board the page has open. A steady stream of messages on a channel sees the main thread:
// every gap longer than 2 ms between two messages is time something else held it, and the gaps
// are summed over a span. Per round:
//   commit   the span from the rename's call until 250 ms after it (its own render and paint);
//   save     from there until the board is saved ("saved" heard) and 20 ms more;
//   idle     a span as long as the save's with nothing asked of the page: the baseline, what the
//            machine and the page's own frames cost in the same round;
//   paint    from the rename's call to the frame after the one that drew it (the rename's key to
//            its paint, less the key's own way to the page).
// The order of save and idle alternates round by round. Self-contained: it is handed to
// page.evaluate as it is. Answers {commit, save, idle, longest, waits, paint} (lists, one per round) and `spans`: each
// span's start and end, wall-clock milliseconds from `spans.origin`.
// `arg`: the rounds, or {rounds, refused}. With `refused`, the store folder refuses every write
// (the bench makes it so once the board is open): a first rename is made until a refusal is
// heard, and each round's save span is then REFUSED_SPAN_MS long, the try its rename asks for
// and the retries that fall in it, never "saved".
export async function autosaveBusy(arg) {
  const { rounds, refused = false } = typeof arg === 'number' ? { rounds: arg } : arg;
  const REFUSED_SPAN_MS = 5000;
  const store = globalThis.vantrel.store;
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const probe = () => {
    const gaps = [];
    const channel = new MessageChannel();
    let last = performance.now();
    let on = true;
    channel.port1.onmessage = () => {
      const t = performance.now();
      if (t - last > 2) gaps.push(t - last);
      last = t;
      if (on) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    return () => {
      on = false;
      channel.port1.close();
      return { busy: gaps.reduce((a, b) => a + b, 0), longest: gaps.reduce((a, b) => Math.max(a, b), 0) };
    };
  };
  const ids = Object.keys(store.doc.nodes);
  const id = ids[Math.floor(ids.length / 2)];
  const out = { commit: [], save: [], idle: [], longest: [], waits: [], paint: [] };
  // the spans as wall-clock milliseconds from `origin`, for a bench that costs them itself
  const origin = Math.round(performance.timeOrigin + performance.now());
  const wall = () => Math.round(performance.timeOrigin + performance.now()) - origin;
  out.spans = { origin, commit: [], save: [], idle: [] };
  await pause(1500); // the writer's copy of the board is filled in the background first
  if (refused) {
    // until the folder refuses: a rename whose save fails (told once)
    let heard = false;
    const off = store.on('save-failed', () => (heard = true));
    for (let i = 0; !heard; i++) {
      if (i >= 30) throw new Error('no save was refused');
      store.mutate('rename node', (d) => {
        d.nodes[id].text = `refused ${i}`;
      });
      for (let t = 0; t < 3000 && !heard; t += 100) await pause(100);
    }
    off();
  }
  for (let i = 0; i < rounds; i++) {
    const save = async () => {
      await pause(800);
      const saved = refused
        ? null
        : new Promise((resolve) => {
            const off = store.on('saved', () => {
              off();
              resolve();
            });
          });
      const t0 = performance.now();
      const w0 = wall();
      let stop = probe();
      store.mutate('rename node', (d) => {
        d.nodes[id].text = `bench ${i} ${Math.random().toString(36).slice(2, 8)}`;
      });
      const painted = new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0))),
      );
      await pause(250);
      out.paint.push(await painted);
      out.commit.push(stop().busy);
      const w1 = wall();
      out.spans.commit.push(w0, w1);
      const t1 = performance.now();
      stop = probe();
      if (refused) await pause(REFUSED_SPAN_MS);
      else await saved;
      await pause(20);
      const s = stop();
      out.save.push(s.busy);
      out.spans.save.push(w1, wall());
      out.longest.push(s.longest);
      out.waits.push(performance.now() - t1);
      return performance.now() - t0;
    };
    const idle = async () => {
      await pause(800);
      const stop = probe();
      const w = wall();
      await pause(Math.max(100, out.waits.at(-1) ?? 500));
      out.idle.push(stop().busy);
      out.spans.idle.push(w, wall());
    };
    if (i % 2 === 0) {
      await save();
      await idle();
    } else {
      // the idle span takes the length of the save before it
      await idle();
      await save();
    }
  }
  return out;
}
