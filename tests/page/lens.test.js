// Lenses: cleaning and list rules, the store under "vantrel.lenses.v1" by board identity, the
// operations and their receipts, and what the mount says about them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanLens,
  cleanLensList,
  lensKey,
  withLens,
  withoutLens,
  findLens,
  LENS_NAME_CAP,
  LENS_QUERY_CAP,
  LENS_COUNT_CAP,
} from '../../dist-app/src/lens/lens-record.js';
import { createLensStore, LENS_STORAGE_KEY } from '../../dist-app/src/lens/lens-store.js';
import { createLensOps, LENS_SENTENCES, NAME_BOX } from '../../dist-app/src/lens/lens-ops.js';
import { mountLenses } from '../../dist-app/src/lens/index.js';

const ID = 'a'.repeat(32);
const OTHER = 'b'.repeat(32);

function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

function fakeStore(identity = ID) {
  const listeners = new Map();
  const emitted = [];
  return {
    doc: { identity: identity ? { id: identity, schemaVersion: 1 } : undefined, rev: 7, nodes: {}, roots: [] },
    emitted,
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
    emit(event, payload) {
      emitted.push([event, payload]);
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
  };
}

function fakeRuntime(query = '') {
  const r = { query, dim: false, opened: 0, matches: 3 };
  return Object.assign(r, {
    getQuery: () => r.query,
    setQuery: (t) => {
      r.query = t;
      r.opened += 1;
    },
    setDim: (on) => {
      r.dim = on;
    },
    matchCount: () => r.matches,
  });
}

const answering = (value) => async (request) => {
  answering.last = request;
  return value === null ? { ok: false, cancelled: true } : { ok: true, value };
};

describe('lens records', () => {
  test('cleaning caps and folds white space', () => {
    assert.deepEqual([LENS_NAME_CAP, LENS_QUERY_CAP, LENS_COUNT_CAP], [60, 400, 40]);
    assert.deepEqual(cleanLens({ name: '  Blocked \n\t work ', query: ' status:blocked  ' }), {
      name: 'Blocked work',
      query: 'status:blocked',
    });
    assert.equal(cleanLens({ name: 'x'.repeat(70), query: 'q' }).name, 'x'.repeat(60));
    assert.equal(cleanLens({ name: 'n', query: 'q'.repeat(450) }).query.length, 400);
    for (const raw of [null, 5, {}, { name: ' ', query: 'q' }, { name: 'n', query: '\n' }])
      assert.equal(cleanLens(raw), null);
    assert.equal(lensKey('  Blocked   WORK '), 'blocked work');
  });

  test('a list keeps the first of a key and at most 40', () => {
    const many = Array.from({ length: 45 }, (_, i) => ({ name: `L${i}`, query: 'q' }));
    assert.equal(cleanLensList(many).length, 40);
    assert.deepEqual(
      cleanLensList([{ name: 'A', query: '1' }, { name: 'a', query: '2' }, 'junk', { name: 'B', query: '3' }]),
      [
        { name: 'A', query: '1' },
        { name: 'B', query: '3' },
      ],
    );
    assert.deepEqual(cleanLensList('nope'), []);
  });

  test('with, without and find go by key', () => {
    const list = [
      { name: 'blocked work', query: 'is:blocked' },
      { name: 'Later', query: 'due:later' },
    ];
    assert.deepEqual(withLens(list, { name: 'Blocked  work', query: 'status:blocked' }), [
      { name: 'Later', query: 'due:later' },
      { name: 'Blocked work', query: 'status:blocked' },
    ]);
    assert.deepEqual(withoutLens(list, 'LATER'), [{ name: 'blocked work', query: 'is:blocked' }]);
    assert.deepEqual(findLens(list, ' later '), { name: 'Later', query: 'due:later' });
    assert.equal(findLens(list, 'none'), null);
  });
});

describe('the lens store', () => {
  test('files lists by board identity and keeps other boards', () => {
    const storage = memoryStorage({
      [LENS_STORAGE_KEY]: JSON.stringify({ [OTHER]: [{ name: 'Theirs', query: 'x' }] }),
    });
    const store = createLensStore({ identity: ID, storage });
    assert.deepEqual(store.read(), []);
    assert.deepEqual(store.add({ name: 'Mine', query: 'plan' }), { ok: true, list: [{ name: 'Mine', query: 'plan' }] });
    const all = JSON.parse(storage.getItem(LENS_STORAGE_KEY));
    assert.deepEqual(Object.keys(all).sort(), [ID, OTHER]);
    assert.deepEqual(createLensStore({ identity: OTHER, storage }).read(), [{ name: 'Theirs', query: 'x' }]);
  });

  test("forgetting the last lens removes the board's entry", () => {
    const storage = memoryStorage();
    const store = createLensStore({ identity: ID, storage });
    store.add({ name: 'Only', query: 'q' });
    assert.deepEqual(store.remove('only'), { ok: true, list: [] });
    assert.deepEqual(JSON.parse(storage.getItem(LENS_STORAGE_KEY)), {});
  });

  test('corrupt stored text reads as no lenses, and a write starts again', () => {
    for (const text of [
      '{',
      '[]',
      'null',
      '"x"',
      JSON.stringify({ [ID]: 'nope' }),
      JSON.stringify({ [ID]: { name: 'a' } }),
      'x'.repeat(5 * 1024 * 1024),
    ]) {
      const storage = memoryStorage({ [LENS_STORAGE_KEY]: text });
      const store = createLensStore({ identity: ID, storage });
      assert.deepEqual(store.read(), [], text.slice(0, 20));
      assert.equal(store.add({ name: 'n', query: 'q' }).ok, true);
      assert.deepEqual(store.read(), [{ name: 'n', query: 'q' }]);
    }
    const damaged = memoryStorage({
      [LENS_STORAGE_KEY]: JSON.stringify({ [ID]: [{ name: 'ok', query: 'q' }, 5, { name: '' }] }),
    });
    assert.deepEqual(createLensStore({ identity: ID, storage: damaged }).read(), [{ name: 'ok', query: 'q' }]);
  });

  test('refusals: no identity, no storage, a storage that fails', () => {
    assert.deepEqual(createLensStore({ identity: '', storage: memoryStorage() }).write([{ name: 'a', query: 'b' }]), {
      ok: false,
      reason: 'This board has no identity, so its lenses cannot be kept.',
    });
    assert.deepEqual(createLensStore({ identity: ID, storage: null }).write([]), {
      ok: false,
      reason: 'This machine has no local storage available.',
    });
    const full = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    assert.deepEqual(createLensStore({ identity: ID, storage: full }).add({ name: 'a', query: 'b' }), {
      ok: false,
      reason: 'The lens could not be saved: QuotaExceededError',
    });
    const unreadable = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
    };
    assert.deepEqual(createLensStore({ identity: ID, storage: unreadable }).read(), []);
  });
});

describe('lens operations', () => {
  function setup({
    query = 'status:blocked',
    identity = ID,
    ask = answering('Blocked work'),
    storage = memoryStorage(),
  } = {}) {
    const store = fakeStore(identity);
    const runtime = fakeRuntime(query);
    const lenses = createLensStore({ identity, storage });
    return { store, runtime, lenses, storage, ops: createLensOps({ store, lenses, runtime, ask }) };
  }

  test('saving asks for a name and answers a full receipt', async () => {
    const { ops, lenses } = setup();
    const r = await ops.save();
    assert.deepEqual(answering.last, { ...NAME_BOX });
    assert.deepEqual(NAME_BOX, {
      title: 'Name this lens',
      body: 'A lens is a saved search. Applying one dims everything it does not match.',
      value: '',
      placeholder: 'blocked work',
      okLabel: 'Save lens',
    });
    assert.deepEqual(r, {
      ok: true,
      action: 'save',
      name: 'Blocked work',
      query: 'status:blocked',
      reason: '',
      count: 1,
      identity: ID,
      revAtOpen: 7,
      revAtWrite: 7,
    });
    assert.deepEqual(lenses.read(), [{ name: 'Blocked work', query: 'status:blocked' }]);
  });

  test('saving "Blocked  work" over "blocked work" keeps one lens, last', async () => {
    const storage = memoryStorage();
    createLensStore({ identity: ID, storage }).write([
      { name: 'blocked work', query: 'is:blocked' },
      { name: 'Later', query: 'due:later' },
    ]);
    const { ops, lenses } = setup({ storage, ask: answering('Blocked  work'), query: 'status:blocked' });
    const r = await ops.save();
    assert.equal(r.ok, true);
    assert.equal(r.count, 2);
    assert.deepEqual(lenses.read(), [
      { name: 'Later', query: 'due:later' },
      { name: 'Blocked work', query: 'status:blocked' },
    ]);
  });

  test('refusals in the words the user reads', async () => {
    for (const [options, seed, reason] of [
      [{ query: '' }, undefined, 'There is nothing in the search box to save.'],
      [{ query: '   ' }, undefined, 'There is nothing in the search box to save.'],
      [{ query: '' }, '  ', 'There is nothing in the search box to save.'],
      [{ identity: '' }, undefined, 'This board has no identity, so a lens cannot be filed against it.'],
      [{ ask: answering(null) }, undefined, 'cancelled'],
      [
        {
          ask: async () => {
            throw new Error('gone');
          },
        },
        undefined,
        'cancelled',
      ],
      [{ ask: answering(' \t ') }, undefined, 'A lens needs a name.'],
    ]) {
      const { ops, lenses } = setup(options);
      const r = await ops.save(seed);
      assert.equal(r.ok, false);
      assert.equal(r.reason, reason, JSON.stringify(options));
      assert.deepEqual(lenses.read(), []);
    }
  });

  test('a seed query wins over the field', async () => {
    const { ops, lenses } = setup({ query: 'field text' });
    await ops.save('  due:today ');
    assert.deepEqual(lenses.read(), [{ name: 'Blocked work', query: 'due:today' }]);
  });

  test('the board changing while the name box is open refuses the save', async () => {
    const store = fakeStore();
    const runtime = fakeRuntime('plan');
    const lenses = createLensStore({ identity: ID, storage: memoryStorage() });
    const ask = async () => {
      store.doc = { ...store.doc, identity: { id: OTHER, schemaVersion: 1 } };
      return { ok: true, value: 'Mine' };
    };
    const r = await createLensOps({ store, lenses, runtime, ask }).save();
    assert.equal(r.reason, 'The board changed while the name box was open, so the lens was not saved.');
    assert.deepEqual(lenses.read(), []);
  });

  test('a 41st lens is refused with a sentence; renaming one at the cap still saves', async () => {
    const storage = memoryStorage();
    createLensStore({ identity: ID, storage }).write(
      Array.from({ length: 40 }, (_, i) => ({ name: `L${i}`, query: `q${i}` })),
    );
    const { ops, lenses } = setup({ storage, ask: answering('One more') });
    const r = await ops.save();
    assert.deepEqual([r.ok, r.reason], [false, LENS_SENTENCES.full]);
    assert.equal(r.reason, 'This board already keeps 40 lenses, so this one was not saved. Forget one first.');
    assert.equal(lenses.read().length, 40);
    assert.equal(findLens(lenses.read(), 'One more'), null);
    const again = await createLensOps({
      store: fakeStore(),
      lenses,
      runtime: fakeRuntime('new query'),
      ask: answering('l3'),
    }).save();
    assert.equal(again.ok, true);
    assert.equal(lenses.read().length, 40);
    assert.deepEqual(lenses.read().at(-1), { name: 'l3', query: 'new query' });
  });

  test('apply, clear and remove', () => {
    const { ops, lenses, runtime } = setup({ query: '' });
    lenses.write([
      { name: 'Blocked', query: 'is:blocked' },
      { name: 'Due', query: 'due:today' },
    ]);
    assert.deepEqual(ops.apply('blocked'), {
      ok: true,
      action: 'apply',
      name: 'Blocked',
      query: 'is:blocked',
      reason: '',
      count: 3,
      dim: true,
    });
    assert.deepEqual([runtime.query, runtime.dim], ['is:blocked', true]);
    assert.deepEqual(ops.apply('nope'), {
      ok: false,
      action: 'apply',
      name: 'nope',
      query: '',
      reason: 'There is no lens by that name.',
    });
    assert.deepEqual(ops.clear(), { ok: true, action: 'clear', name: '', query: 'is:blocked', reason: '', dim: false });
    assert.deepEqual([runtime.query, runtime.dim], ['', false]);
    assert.deepEqual(ops.remove('DUE'), {
      ok: true,
      action: 'remove',
      name: 'Due',
      query: 'due:today',
      reason: '',
      count: 1,
    });
    assert.equal(ops.remove('Due').reason, 'There is no lens by that name.');
    assert.deepEqual(ops.list(), [{ name: 'Blocked', query: 'is:blocked' }]);
  });
});

describe('the lens mount', () => {
  test('receipts: the active lens, notices, and a dismissed box says nothing', async () => {
    const store = fakeStore();
    const runtime = fakeRuntime('status:blocked');
    let answer = 'Blocked';
    const mount = mountLenses({
      store,
      runtime,
      ask: async () => (answer === null ? { ok: false } : { ok: true, value: answer }),
      storage: memoryStorage(),
    });
    const notices = () => store.emitted.filter(([e]) => e === 'notice').map(([, p]) => [p.kind, p.text]);
    await mount.ops.save();
    assert.deepEqual(notices(), [['ok', 'Lens "Blocked" saved.']]);
    answer = null;
    await mount.ops.save();
    assert.equal(notices().length, 1);
    mount.ops.apply('blocked');
    assert.equal(mount.activeName(), 'Blocked');
    mount.ops.apply('missing');
    assert.deepEqual(notices().at(-1), ['bad', 'There is no lens by that name.']);
    assert.equal(mount.activeName(), 'Blocked');
    mount.ops.remove('Blocked');
    assert.equal(mount.activeName(), null);
    runtime.query = '';
    await mount.ops.save();
    assert.deepEqual(notices().at(-1), ['bad', 'There is nothing in the search box to save.']);
    mount.destroy();
  });
});
