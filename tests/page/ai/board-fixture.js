// Boards and executors for the board tool tests: a real store on a small board, a shared lock
// store on a clock the test moves, and a timer list the test fires by hand.
import * as M from '../../../dist-app/src/model/model.js';
import { normalizeBoard } from '../../../dist-app/src/model/cleaners.js';
import { makeRecord } from '../../../dist-app/src/model/schema.js';
import { createStore } from '../../../dist-app/src/store/store.js';
import { createLockStore } from '../../../dist-app/src/ai/locks.js';
import { createJournal } from '../../../dist-app/src/ai/journal.js';
import { createBoardTools } from '../../../dist-app/src/ai/tools.js';

const ID = '0123456789abcdef0123456789abcdef';

export function boardOf(rows, extra = {}) {
  const nodes = {};
  let x = 0;
  for (const [id, parentId, fields] of rows) {
    nodes[id] = {
      ...makeRecord(fields?.type ?? 'concept'),
      parentId,
      text: id.toUpperCase(),
      x: (x += 300),
      y: 0,
      ...fields,
    };
  }
  const doc = normalizeBoard({ identity: { id: ID, schemaVersion: 1 }, nodes, ...extra }).doc;
  M.hydrateDoc(doc);
  return doc;
}

// n1 > n5 > n7; n1 > n6; n2 is a second root.
export const TREE = [
  ['n1', null],
  ['n5', 'n1'],
  ['n6', 'n1'],
  ['n7', 'n5'],
  ['n2', null],
];

export function fakeTimers() {
  const pending = [];
  return {
    set(fn, ms) {
      const handle = { fn, ms };
      pending.push(handle);
      return handle;
    },
    clear(handle) {
      const i = pending.indexOf(handle);
      if (i >= 0) pending.splice(i, 1);
    },
    fire() {
      const all = pending.splice(0);
      for (const h of all) h.fn();
      return all.length;
    },
    get size() {
      return pending.length;
    },
  };
}

export function world(rows = TREE, extra = {}) {
  let clock = 1_000_000;
  const restore = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) + clock });
  const now = () => clock;
  const timers = fakeTimers();
  const store = createStore(boardOf(rows, extra), { now: () => Date.UTC(2024, 0, 1) + clock });
  const events = [];
  const emit = store.emit;
  store.emit = (name, payload) => {
    events.push([name, payload]);
    return emit(name, payload);
  };
  const locks = createLockStore({ now, timers });
  const journal = createJournal({ now: () => clock });
  const seat = (owner, authorKind = 'ai', more = {}) =>
    createBoardTools(store, { locks, journal, owner, authorKind, now, wallNow: () => clock, ...more });
  const call = async (tools, name, input = {}) => (await tools.executeWaveAsync([{ id: 'c1', name, input }]))[0];
  return {
    store,
    locks,
    journal,
    timers,
    events,
    seat,
    call,
    restore,
    advance(ms) {
      clock += ms;
    },
    get now() {
      return clock;
    },
  };
}
