import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useMemoryStorage } from '../lib/memory-storage.js';
import {
  normaliseCatalog,
  readSeatCatalog,
  readCatalogFailure,
  refreshSeatCatalog,
  catalogForSeat,
  describeRead,
  reviewChoice,
  failureLines,
  effortsForModel,
  modelHasFast,
  CATALOG_KEY_PREFIX,
  CATALOG_FAILURE_KEY_PREFIX,
} from '../../../dist-app/src/ai/seat-catalog.js';

const holder = useMemoryStorage(beforeEach, afterEach);
const good = {
  ok: true,
  seat: 'codex',
  source: 'codex debug models',
  fetchedAt: 'not a date',
  models: [{ id: 'gpt-5.5', efforts: ['low', 'high'], fast: true }],
  looked: [],
};

describe('normalising a model list', () => {
  test('refused and nameless rows are dropped with one note; repeats keep the first silently', () => {
    const refused = ['A1', 'B2', 'C3', 'D4', 'E5', 'F6'].map((id) => ({ id }));
    const got = normaliseCatalog(
      {
        notes: ['n', 'n', ' '],
        models: [
          { id: 'gpt-5.5', label: 'first' },
          { id: 'gpt-5.5', label: 'second' },
          ...refused,
          { id: '' },
          { id: 'ok-1', defaultEffort: 'high', efforts: ['low', 'medium', 'low'] },
        ],
      },
      'codex',
    );
    assert.deepEqual(
      got.models.map((m) => [m.id, m.label]),
      [
        ['gpt-5.5', 'first'],
        ['ok-1', 'ok-1'],
      ],
    );
    assert.deepEqual(got.models[1].efforts, ['low', 'medium']);
    assert.equal(got.models[1].defaultEffort, '');
    assert.deepEqual(got.notes, [
      'n',
      'Dropped from this seat\'s model list: 6 model ids this build cannot store — "A1", "B2", "C3", "D4", and 2 more; and 1 row that named no model at all. Those models are not offered here.',
    ]);
    assert.equal(got.seat, 'codex');
    assert.deepEqual(got.current, { model: '', effort: '', fast: false });
    assert.equal(normaliseCatalog('nope', 'codex'), null);
  });
});

describe('reading a fresh list', () => {
  const now = () => 1234;
  test('a good read replaces the list and clears the failure; bad reads keep it and record why', async () => {
    assert.equal((await refreshSeatCatalog('codex', async () => good, { now })).ok, true);
    assert.equal(readSeatCatalog('codex').models[0].id, 'gpt-5.5');
    const cases = [
      [
        async () => {
          throw new Error('bridge gone');
        },
        'This app could not ask the machine for the model list (bridge gone).',
        [],
      ],
      [
        async () => ({ ok: false, looked: ['/a', '/b'] }),
        'The model list could not be read, and no reason was given.',
        ['/a', '/b'],
      ],
      [async () => ({ ok: false, reason: 'codex is missing' }), 'codex is missing', []],
      [
        async () => ({ ok: true, models: [{ id: 'GPT' }], looked: ['/x'] }),
        'The model list came back empty, or in a shape this app could not read. The list already in force has been kept.',
        ['/x'],
      ],
    ];
    for (const [call, reason, looked] of cases) {
      const got = await refreshSeatCatalog(' codex ', call, { now });
      assert.deepEqual(got.failure, { reason, looked, atMs: 1234 });
      assert.equal(got.catalog.models[0].id, 'gpt-5.5', 'the list in force stays');
      assert.deepEqual(readCatalogFailure('codex'), got.failure);
    }
    await refreshSeatCatalog('codex', async () => good, { now });
    assert.equal(holder.store.map.has(`${CATALOG_FAILURE_KEY_PREFIX}codex`), false);
    assert.deepEqual(failureLines({ reason: 'r', looked: ['/a'] }), ['r', 'It looked here:', '/a']);
  });
  test('no program, and unreadable stored text', async () => {
    const got = await refreshSeatCatalog('  ', async () => assert.fail('no call'));
    assert.equal(got.failure.reason, 'No program was chosen, so there was nothing to read.');
    holder.store.setItem(`${CATALOG_KEY_PREFIX}claude`, '{not json');
    assert.equal(readSeatCatalog('claude'), null);
    assert.deepEqual(catalogForSeat('claude', { models: [{ id: 'opus' }] }).fromSeed, true);
    assert.deepEqual(catalogForSeat('claude', null), { catalog: null, fromSeed: false });
  });
});

describe('sentences about the list', () => {
  const codex = normaliseCatalog(good, 'codex');
  test('describeRead', () => {
    assert.equal(describeRead(null), 'No model list has been read on this machine yet');
    assert.equal(describeRead({ models: [], source: '', fetchedAt: '' }), 'The stored model list');
    assert.equal(describeRead(codex), 'The model list read from codex debug models on not a date');
  });
  test('reviewChoice', () => {
    const cases = [
      [
        { model: 'gpt-5.5', effort: 'ultra' },
        [
          '"gpt-5.5" does not offer the effort "ultra". It offers low, high. Codex does not refuse a level a model cannot take — it forwards it to the API as you typed it.',
        ],
      ],
      [
        { model: 'nope-1', effort: 'ultra', fast: true },
        [
          'The model list read from codex debug models on not a date has no model called "nope-1". Nothing has been changed for you — that is still what will start. Check the spelling, or update the list.',
        ],
      ],
      [{ model: 'gpt-5.5', effort: 'low', fast: true }, []],
      [{ model: '', effort: 'zzz' }, []],
    ];
    for (const [choice, problems] of cases)
      assert.deepEqual(reviewChoice(codex, choice), { ok: problems.length === 0, problems });
    const other = normaliseCatalog({ seat: 'x', models: [{ id: 'm-1', deprecated: { replacedBy: '' } }] });
    assert.deepEqual(reviewChoice(other, { model: 'm-1', effort: 'low', fast: true }).problems, [
      '"m-1" is deprecated — a newer model replaces it.',
      '"m-1" takes no effort setting at all, and "low" is still stored against it. the program will not tell you it ignored the level.',
      '"m-1" has no fast mode, so the speed switch does nothing for it.',
    ]);
    assert.deepEqual(effortsForModel(codex, ' gpt-5.5 '), ['low', 'high']);
    assert.equal(effortsForModel(codex, 'x'), null);
    assert.equal(modelHasFast(codex, 'gpt-5.5'), true);
  });
});
