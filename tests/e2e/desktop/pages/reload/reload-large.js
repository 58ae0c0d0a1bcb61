// Loaded beside the real page (a copy of dist-app with this script added): on boards of growing
// size, changes a long note, waits until the board is on disk and its history write is queued,
// edits a card and reloads at once. After each reload it reports what the page shows and what
// the disk held as the page started, then how the next save went.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) => bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
const ROUNDS = [34000, 34000, 200000, 200000, 5000000, 5000000];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function store() {
  for (let i = 0; i < 1200; i++) {
    if (globalThis.vantrel && globalThis.vantrel.store) return globalThis.vantrel.store;
    await pause(25);
  }
  throw new Error('the store never came');
}

async function onDisk(name, test, ms) {
  const started = performance.now();
  while (performance.now() - started < ms) {
    const body = await bridge.invoke('store_read', { name });
    if (typeof body === 'string' && test(JSON.parse(body))) return performance.now() - started;
    await pause(20);
  }
  return null;
}

try {
  const s = await store();
  const round = Number(sessionStorage.getItem('vantrel.e2e.round') || 0);
  const name = `${s.doc.identity.id}.vantrel.json`;
  if (round > 0) {
    const want = `before reload ${round}`;
    const atStart = JSON.parse(await bridge.invoke('store_read', { name })).nodes.n1.text;
    await report('reloaded', { round, page: s.doc.nodes.n1.text, disk: atStart, want });
    const failed = [];
    s.on('save-failed', (f) => failed.push(f.message));
    const text = `after reload ${round}`;
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = text;
    });
    await report('saved', { round, ms: await onDisk(name, (doc) => doc.nodes.n1.text === text, 5000), failed });
  }
  if (round < ROUNDS.length) {
    sessionStorage.setItem('vantrel.e2e.round', String(round + 1));
    const body = `round ${round + 1} `.padEnd(ROUNDS[round], 'note ');
    let queued = false;
    s.on('history-saved', () => (queued = true));
    s.mutate('long note', (d) => {
      d.nodes.n1.body = body;
    });
    if ((await onDisk(name, (doc) => doc.nodes.n1.body === body, 20000)) === null) throw new Error(`round ${round + 1}: the long note never reached the disk`);
    for (let i = 0; i < 250 && !queued; i++) await pause(20);
    s.mutate('edit card', (d) => {
      d.nodes.n1.text = `before reload ${round + 1}`;
    });
    location.reload();
  } else {
    await report('done');
  }
} catch (error) {
  await report('failed', { message: String(error && error.message) });
}
