// The board picker's pure pieces and its imports over a memory store: names from file names, the
// row's meta line, the selection, board files that cannot be read, and imports that fail.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  boardNameFromFile,
  rowMeta,
  rowApart,
  timeStamp,
  keptSelection,
  steppedSelection,
  missingNotice,
  importThroughShell,
  importFromFile,
  landImport,
} from '../../dist-app/src/storage/picker.js';
import * as P from '../../dist-app/src/storage/projects.js';
import { setDoor, openDoor } from '../../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';
import { makeDoc } from '../../dist-app/src/model/model.js';

beforeEach(() => {
  mock.method(console, 'warn', () => {});
});
afterEach(() => mock.restoreAll());

test('names from file names: bundles, board files, plain JSON, any case, and nothing left', () => {
  const table = [
    ['Plan.VANTREL.JSON', 'Plan'],
    ['trip.vanbundle', 'trip'],
    ['Trip.VanBundle', 'Trip'],
    ['notes.json', 'notes'],
    ['/home/a/Boards/Roadmap.vantrel.json', 'Roadmap'],
    ['C:\\Users\\a\\Garden.json', 'Garden'],
    ['.vantrel.json', 'Imported board'],
    ['  .json', 'Imported board'],
    ['board.txt', 'board.txt'],
  ];
  for (const [file, want] of table) assert.equal(boardNameFromFile(file), want, file);
});

test('the row text "{nodes} nodes · opened {when} · created {when}", with "—" for a missing or unreadable time', () => {
  const now = new Date(2026, 4, 20, 15, 0);
  const today = new Date(2026, 4, 20, 9, 5).toISOString();
  const earlier = new Date(2025, 0, 3, 12, 0).toISOString();
  assert.equal(timeStamp(null, now), '—');
  assert.equal(timeStamp('not a time', now), '—');
  assert.equal(timeStamp(today, now), new Date(today).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }));
  assert.equal(
    timeStamp(earlier, now),
    new Date(earlier).toLocaleDateString([], { day: 'numeric', month: 'short', year: 'numeric' }),
  );
  assert.equal(
    rowMeta({ nodeCount: 12, lastOpenedAt: today, createdAt: null }, now),
    `12 nodes · opened ${timeStamp(today, now)} · created —`,
  );
  assert.equal(rowMeta({}, now), '0 nodes · opened — · created —');
});

test('selection: kept while listed, else the first row; arrows move one row and stop at the ends', () => {
  const rows = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  assert.equal(keptSelection(rows, 'b'), 'b');
  assert.equal(keptSelection(rows, 'gone'), 'a');
  assert.equal(keptSelection([], 'a'), null);
  assert.equal(steppedSelection(rows, 'a', -1), 'a', 'Arrow Up on the first row keeps it');
  assert.equal(steppedSelection(rows, 'a', 1), 'b');
  assert.equal(steppedSelection(rows, 'c', 1), 'c');
  assert.equal(steppedSelection(rows, null, 1), 'a');
  assert.equal(steppedSelection([], null, 1), null);
});

test('the missing-files notice counts one file or more', () => {
  assert.equal(
    missingNotice(1),
    '1 file in that bundle could not be restored, so the card that uses it will be empty. The rest of the board came through.',
  );
  assert.equal(
    missingNotice(3),
    '3 files in that bundle could not be restored, so the cards that use them will be empty. The rest of the board came through.',
  );
});

// ---------------------------------------------------------------- over a memory store

const ID = (c) => c.repeat(32);
function memoryDoor(files) {
  const substrate = createMemorySubstrate(files);
  setDoor(openDoor({ substrate }));
  return substrate;
}
const boardText = (id, name) => {
  const doc = makeDoc(name);
  doc.identity = { id, schemaVersion: 1 };
  doc.settings.name = name;
  return `${JSON.stringify(doc, null, 2)}\n`;
};

test('a board file that cannot be read is listed with its sentence and opening it writes nothing', () => {
  const newer = JSON.parse(boardText(ID('c'), 'From the future'));
  newer.identity.schemaVersion = 2;
  const files = [
    [`${ID('a')}.vantrel.json`, boardText(ID('a'), 'Good')],
    [`${ID('b')}.vantrel.json`, '{"identity": {"id": "bbb'],
    [`${ID('c')}.vantrel.json`, JSON.stringify(newer)],
    [`${ID('d')}.vantrel.json`, '{"roots": []}'],
  ];
  const substrate = memoryDoor(files);
  const before = new Map(files.map(([name]) => [name, substrate.read(name)]));
  const rows = P.listProjects();
  assert.equal(rows.length, 4);
  const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
  assert.equal(byId[ID('a')].problem, undefined);
  assert.equal(
    byId[ID('b')].problem,
    'This board file is damaged and cannot be read as a board. It has been left exactly as it is.',
  );
  assert.match(
    byId[ID('c')].problem,
    /^That board was written by a newer version of Vantrel \(schema 2, this build reads 1\)\. It was left untouched\.$/,
  );
  assert.equal(
    byId[ID('d')].problem,
    'That file has no board identity, so it is not a Vantrel board. It has been left exactly as it is.',
  );
  for (const c of ['b', 'c', 'd']) {
    const opened = P.openProjectOutcome(ID(c));
    assert.equal(opened.ok, false);
    assert.equal(opened.sentence, byId[ID(c)].problem, c);
  }
  for (const [name, text] of before) assert.equal(substrate.read(name), text, `${name} is byte for byte as it was`);
});

test('an import that fails anywhere saves nothing; one that lands is stored under a new identity, named after its file', async () => {
  const substrate = memoryDoor([]);
  const files = () => substrate.list('').filter((n) => n.endsWith('.vantrel.json'));
  const shell = (text, path) => ({ chooseBoardToOpen: async () => path, readChosenText: async () => text });
  await assert.rejects(importThroughShell(shell('{ not json', '/x/Plan.VANTREL.JSON')), /not JSON/);
  await assert.rejects(importThroughShell(shell('{"identity": 3}', '/x/Plan.json')), /not a Vantrel board/);
  assert.equal(await importThroughShell(shell('', null)), null, 'a closed dialog ends quietly');
  await assert.rejects(
    importFromFile(
      {
        name: 'b.json',
        text: async () => {
          throw new Error('io');
        },
      },
      {},
    ),
    /That file could not be read\./,
  );
  assert.deepEqual(files(), []);

  const text = boardText(ID('e'), 'Inside name');
  const first = await landImport(await importThroughShell(shell(text, '/home/u/Plan.VANTREL.JSON')));
  const second = await landImport(await importFromFile({ name: 'Plan.VANTREL.JSON', text: async () => text }, {}));
  assert.equal(first.meta.name, 'Plan');
  assert.equal(first.doc.settings.name, 'Plan');
  assert.notEqual(first.meta.id, second.meta.id, 'the same file twice gives two boards');
  assert.notEqual(first.meta.id, ID('e'));
  assert.deepEqual(files().sort(), [`${first.meta.id}.vantrel.json`, `${second.meta.id}.vantrel.json`].sort());
  assert.equal(JSON.parse(substrate.read(`${first.meta.id}.vantrel.json`)).settings.name, 'Plan');
});

test('a bundle whose manifest names a file it does not carry fails the import and saves nothing', async () => {
  const substrate = memoryDoor([]);
  const manifest = {
    format: 'vantrel-bundle',
    version: 1,
    board: 'board.json',
    assets: [{ path: 'media/x', ref: 'sha256:x', byteLength: 3 }],
    missing: [],
  };
  const seams = {
    chooseBoardToOpen: async () => '/b/trip.vanbundle',
    readArchiveHead: async () => ({ manifest: JSON.stringify(manifest), board: boardText(ID('f'), 'Trip') }),
    restoreArchiveAssets: async () => ({ restored: [], failed: [] }),
    bundleModule: () => import('../../dist-app/src/export/bundle.js'),
  };
  await assert.rejects(importThroughShell(seams), /names "media\/x" in its manifest but does not carry it/);
  assert.deepEqual(substrate.list(''), []);
  // Files that failed to restore still bring the board, with the count for the boot to show.
  const failing = {
    ...seams,
    restoreArchiveAssets: async () => ({ restored: [], failed: [{ name: 'media/x', reason: 'no room' }] }),
  };
  const imported = await importThroughShell({ ...failing, chooseBoardToOpen: async () => 'C:\\b\\trip.vanbundle' });
  assert.equal(imported.name, 'trip');
  assert.equal(imported.trouble, missingNotice(1));
});

test('rows that would read alike say what sets them apart', () => {
  const now = new Date('2026-03-04T12:00:00');
  const today = '2026-03-04T09:30:00';
  const cases = [
    ['a board with a name of its own says nothing more', { file: 'a.vantrel.json', changedAt: today }, false, ''],
    [
      'a board sharing its name names its last change and its file',
      { file: 'a.vantrel.json', changedAt: today },
      true,
      `changed ${timeStamp(today, now)} · file a.vantrel.json`,
    ],
    [
      'a board never changed says so with the dash',
      { file: 'b.vantrel.json', changedAt: null },
      true,
      'changed — · file b.vantrel.json',
    ],
    [
      'an unreadable file names its file, named alike or not',
      { file: 'c.vantrel.json', problem: 'damaged' },
      false,
      'file c.vantrel.json',
    ],
  ];
  for (const [what, row, twins, want] of cases) assert.equal(rowApart(row, twins, now), want, what);
});
