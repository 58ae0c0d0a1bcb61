// Checkpoint retention, asking for checkpoints and confirmations, automatic checkpoints on a
// fake clock, and the camera store.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { createHistory } from '../../dist-app/src/history/history.js';
import { RETENTION, applyRetention, takeCheckpoint, requestConfirm } from '../../dist-app/src/history/snapshots.js';
import * as A from '../../dist-app/src/history/auto-snapshot.js';
import * as C from '../../dist-app/src/storage/camera-store.js';
import { openDoor } from '../../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';
import { STATE_FILE } from '../../dist-app/src/storage/names.js';

let restoreClock;
before(() => {
  restoreClock = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) });
});
after(() => restoreClock());

const quiet = { error: () => {} };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function board() {
  const doc = M.makeDoc('Snap');
  return { doc, store: createStore(doc, { console: quiet }), root: doc.roots[0] };
}

function edit(store, root, text) {
  store.mutate('edit', (d) => {
    d.nodes[root].text = text;
  });
}

// Intervals on a clock the test moves by hand.
function fakeClock(start = 0) {
  let t = start;
  const timers = new Map();
  let next = 1;
  return {
    now: () => t,
    setInterval: (fn, ms) => {
      timers.set(next, { fn, ms, at: t + ms });
      return next++;
    },
    clearInterval: (id) => timers.delete(id),
    advance(ms) {
      const end = t + ms;
      for (;;) {
        let soonest = null;
        for (const [id, timer] of timers)
          if (timer.at <= end && (!soonest || timer.at < soonest[1].at)) soonest = [id, timer];
        if (!soonest) break;
        t = soonest[1].at;
        soonest[1].at += soonest[1].ms;
        soonest[1].fn();
      }
      t = end;
    },
  };
}

describe('retention, checkpoint requests and confirmations', () => {
  test('the oldest past the cap are forgotten and named', () => {
    const { store, root } = board();
    const h = createHistory(store);
    for (let i = 1; i <= 5; i++) {
      edit(store, root, `v${i}`);
      h.mark(`m${i}`);
    }
    assert.equal(RETENTION.maxNamedPoints, 40);
    assert.deepEqual(
      applyRetention(h, { maxNamedPoints: 3 }).map((r) => r.name),
      ['m2', 'm1'],
    );
    assert.deepEqual(
      h.list().map((r) => r.name),
      ['m5', 'm4', 'm3'],
    );
    assert.deepEqual(applyRetention(h), []);
  });

  test('takeCheckpoint needs the panel listening', () => {
    const { store } = board();
    assert.throws(
      () => takeCheckpoint(store, 'x'),
      /^Error: No checkpoint was taken: the History panel is not mounted, so nothing is listening\.$/,
    );
    const asked = [];
    store.on('history-mark', (p) => asked.push(p));
    takeCheckpoint(store, 'quick');
    assert.deepEqual(asked, [{ name: 'quick' }]);
  });

  test("a confirmation goes to its listener, else to the page's confirm box", async () => {
    const { store } = board();
    const off = store.on('confirm-request', (req) => {
      assert.deepEqual([req.title, req.body, req.danger], ['Are you sure?', '', false]);
      req.resolve(true);
      req.resolve(false);
    });
    assert.equal(await requestConfirm(store, {}, null), true);
    off();
    const asked = [];
    const win = { confirm: (text) => (asked.push(text), false), document: null };
    assert.equal(await requestConfirm(store, { title: 'Write it?', body: 'Sure.' }, win), false);
    assert.deepEqual(asked, ['Write it?\n\nSure.']);
  });
});

describe('automatic checkpoints', () => {
  function setup(pref) {
    const storage = openDoor({ substrate: createMemorySubstrate() });
    if (pref) A.setAutoSnapshotPreference(pref, storage);
    const { store, root } = board();
    const clock = fakeClock();
    const taken = [];
    const counts = [];
    store.on('snapshot-countdown', (e) => counts.push(e.seconds));
    const stop = A.startAutoSnapshots({ store, take: (name) => taken.push(name), storage, ...clock });
    return { storage, store, root, clock, taken, counts, stop };
  }

  test('an hour without change takes nothing; one edit takes exactly one, after a 15 to 1 countdown', () => {
    const s = setup({ enabled: true, everyMinutes: 10, warnSeconds: 15 });
    s.clock.advance(60 * 60000);
    assert.deepEqual(s.taken, []);
    assert.deepEqual(s.counts, []);
    edit(s.store, s.root, 'changed');
    s.clock.advance(10 * 60000);
    assert.equal(s.taken.length, 1);
    assert.match(s.taken[0], /^auto \d/);
    assert.deepEqual(s.counts, [15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]);
    s.clock.advance(30 * 60000);
    assert.equal(s.taken.length, 1);
    assert.equal(A.startAutoSnapshots({ store: s.store, take: () => {} }), s.stop, 'one timer set per store');
    s.stop();
  });

  test('switching off mid-countdown withdraws it; a shorter interval restarts the wait; no lead, no countdown', () => {
    const s = setup({ enabled: true, everyMinutes: 10, warnSeconds: 15 });
    edit(s.store, s.root, 'a');
    s.clock.advance(10 * 60000 - 5000);
    assert.equal(s.counts.at(-1), 5);
    A.setAutoSnapshotPreference({ enabled: false }, s.storage);
    assert.equal(s.counts.at(-1), 0);
    s.clock.advance(60 * 60000);
    assert.deepEqual(s.taken, []);
    A.setAutoSnapshotPreference({ enabled: true, everyMinutes: 2, warnSeconds: 0 }, s.storage);
    assert.equal(s.stop.everyMs, 2 * 60000);
    edit(s.store, s.root, 'b');
    const shown = s.counts.length;
    s.clock.advance(2 * 60000);
    assert.equal(s.taken.length, 1);
    assert.equal(s.counts.length, shown, 'no countdown without a lead');
    s.stop();
  });

  test('a failing take becomes a bad notice; bad starts are refused; cleaning', () => {
    const storage = openDoor({ substrate: createMemorySubstrate() });
    const { store, root } = board();
    const clock = fakeClock();
    const notices = [];
    store.on('notice', (n) => notices.push(n));
    const stop = A.startAutoSnapshots(store, {
      take: (name) => takeCheckpoint(store, name),
      storage,
      everyMinutes: 1,
      ...clock,
    });
    edit(store, root, 'a');
    clock.advance(60000);
    assert.deepEqual(notices, [
      { text: 'No checkpoint was taken: the History panel is not mounted, so nothing is listening.', kind: 'bad' },
    ]);
    stop();
    assert.throws(() => A.startAutoSnapshots({}), /^Error: startAutoSnapshots needs \{ store, take \}\.$/);
    assert.throws(
      () => A.startAutoSnapshots({ store }),
      /^Error: startAutoSnapshots needs a take function; it calls nothing else\.$/,
    );
    assert.deepEqual(A.cleanAutoSnapshot({ enabled: 0, everyMinutes: 0.2, warnSeconds: 500 }), {
      enabled: false,
      everyMinutes: 10,
      warnSeconds: 120,
    });
    assert.deepEqual(A.cleanAutoSnapshot({ everyMinutes: 2.4, warnSeconds: -1 }), {
      enabled: true,
      everyMinutes: 2,
      warnSeconds: 15,
    });
  });

  test('a refused state file is not rewritten by a preference change', () => {
    const newer = `${JSON.stringify({ schemaVersion: 9 })}\n`;
    const substrate = createMemorySubstrate([[STATE_FILE, newer]]);
    const storage = openDoor({ substrate });
    assert.equal(A.setAutoSnapshotPreference({ everyMinutes: 3 }, storage).everyMinutes, 3);
    assert.equal(substrate.read(STATE_FILE), newer);
    assert.equal(A.readAutoSnapshotPreference(storage).everyMinutes, 3);
  });
});

describe('the camera store', () => {
  const ID = '0123456789abcdef0123456789abcdef';
  const OTHER = 'fedcba9876543210fedcba9876543210';

  test('the last camera of a burst is saved for recent boards; restored only when it shows the board', async () => {
    const substrate = createMemorySubstrate();
    const storage = openDoor({ substrate });
    const loaded = storage.state.load();
    storage.state.save({ ...loaded.state, cameras: { [OTHER]: { x: 1, y: 1, scale: 1 } } });
    const { store } = board();
    const detach = C.attachCameraStore({ store, identity: ID, storage, delayMs: 10, console: quiet, doc: null });
    store.emit('camera', { x: 5, y: 6, scale: 2 });
    store.emit('camera', { x: NaN, y: 0, scale: 1 });
    store.emit('camera', { x: 7, y: 8, scale: 0.5 });
    await sleep(30);
    const state = JSON.parse(substrate.read(STATE_FILE));
    assert.deepEqual(
      state.cameras,
      { [ID]: { x: 7, y: 8, scale: 0.5 } },
      'a board not in the recent list loses its camera',
    );
    store.emit('camera', { x: 9, y: 9, scale: 1 });
    detach();
    assert.deepEqual(C.savedCameraFor(ID, storage), { x: 9, y: 9, scale: 1 }, 'detaching flushes');

    const set = [];
    const renderer = (shows) => ({ cameraShows: () => shows, setCamera: (c) => set.push(c) });
    assert.equal(C.restoreCamera({ renderer: renderer(false), identity: ID, storage }), false);
    assert.equal(C.restoreCamera({ renderer: renderer(true), identity: ID, storage }), true);
    assert.deepEqual(set, [{ x: 9, y: 9, scale: 1 }]);
    assert.equal(C.restoreCamera({ renderer: renderer(true), identity: OTHER, storage }), false);
  });

  test('a refused state file keeps cameras in memory and is left as found', async () => {
    const newer = `${JSON.stringify({ schemaVersion: 9 })}\n`;
    const substrate = createMemorySubstrate([[STATE_FILE, newer]]);
    const storage = openDoor({ substrate });
    const { store } = board();
    const detach = C.attachCameraStore({ store, identity: ID, storage, delayMs: 5, console: quiet, doc: null });
    store.emit('camera', { x: 1, y: 2, scale: 3 });
    await sleep(20);
    detach();
    assert.equal(substrate.read(STATE_FILE), newer);
    assert.deepEqual(C.savedCameraFor(ID, storage), { x: 1, y: 2, scale: 3 });
  });
});
