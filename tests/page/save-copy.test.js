// The seams over the save and open dialogs, the reveal, the remembered save folder, the native
// export writer and the bundle row, each against a fake bridge that records what it was asked.
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import * as S from '../../dist-app/src/storage/save-copy.js';
import { canReveal, revealPath } from '../../dist-app/src/storage/reveal.js';
import {
  folderOf,
  cleanSaveFolder,
  readSaveFolder,
  setSaveFolder,
  forgetSaveFolder,
} from '../../dist-app/src/storage/save-folder.js';
import { installNativeExportWriter, nativeExportWriter } from '../../dist-app/src/export/native-writer.js';
import { setExportWriter, writeExport } from '../../dist-app/src/export/core.js';
import { makeBundleRow, bundleQuestion } from '../../dist-app/src/export/bundle-row.js';
import { openDoor, setDoor } from '../../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';

// A bridge whose answers are a table by command; a function answer is called with the arguments.
function fakeBridge(answers) {
  const calls = [];
  globalThis.__VANTREL_BRIDGE__ = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      const a = answers[name];
      if (a instanceof Error || (a && a.reject !== undefined)) throw a.reject ?? a;
      return typeof a === 'function' ? a(args) : a;
    },
  };
  return calls;
}

let storage;
beforeEach(() => {
  storage = setDoor(openDoor({ substrate: createMemorySubstrate() }));
  forgetSaveFolder();
});
afterEach(() => {
  delete globalThis.__VANTREL_BRIDGE__;
  setExportWriter(null);
});

describe('the remembered save folder', () => {
  test('folderOf and the cleaning of a folder', () => {
    const cases = [
      ['D:\\report.pdf', 'D:\\'],
      ['/report.pdf', '/'],
      ['report.pdf', null],
      [' /home/ann/out/report.pdf ', '/home/ann/out'],
      ['C:\\Users\\ann\\a.md', 'C:\\Users\\ann'],
    ];
    for (const [path, folder] of cases) assert.equal(folderOf(path), folder, path);
    assert.equal(cleanSaveFolder('a'.repeat(4096)), 'a'.repeat(4096));
    for (const bad of ['a'.repeat(4097), 'a\tb', '  ', 7, null]) assert.equal(cleanSaveFolder(bad), null);
  });

  test('a set folder is kept in the state file and read back by a fresh page', () => {
    assert.equal(readSaveFolder(), null);
    assert.equal(setSaveFolder(' /home/ann/out '), '/home/ann/out');
    assert.equal(readSaveFolder(), '/home/ann/out');
    forgetSaveFolder();
    assert.equal(readSaveFolder(), '/home/ann/out');
    assert.equal(storage.state.load().state.exportFolder, '/home/ann/out');
  });
});

describe('save and open dialogs', () => {
  test('without the bridge every seam is refused in words', async () => {
    assert.equal(S.canSaveCopy(), false);
    assert.equal(canReveal(), false);
    const cases = [
      [
        () => S.saveCopyAs({ base64: 'AA==' }, 'a'),
        'Choosing where a file goes needs the desktop build; a browser has no save picker to open.',
      ],
      [
        () => S.saveArchiveAs([{}], 'a'),
        'Writing an archive of your files needs the desktop build; a browser has no save picker to open.',
      ],
      [
        () => S.chooseBoardToOpen(),
        'Choosing a board file needs the desktop build; a browser has no open picker to open.',
      ],
      [() => S.readChosenText('/a'), 'Reading a board file by path needs the desktop build.'],
      [
        () => revealPath('/a'),
        'Showing a file in its folder needs the desktop build; a browser has no file manager to open.',
      ],
      [() => revealPath('  '), 'There is no path to show.'],
    ];
    for (const [run, message] of cases) await assert.rejects(run(), { message });
    assert.equal(installNativeExportWriter(), false);
  });

  test('a copy asks where, remembers the folder, then writes the stored file over the bytes', async () => {
    const calls = fakeBridge({
      choose_save_path: ' /home/ann/out/photo.png ',
      save_asset_copy: ({ path }) => ({ path, byteLength: 3 }),
    });
    const receipt = await S.saveCopyAs({ ref: 'sha256:ab', base64: 'AAAA' }, '  ');
    assert.deepEqual(receipt, { path: '/home/ann/out/photo.png', byteLength: 3 });
    assert.deepEqual(calls, [
      ['choose_save_path', { suggestedName: 'attachment', startDir: null }],
      ['save_asset_copy', { assetRef: 'sha256:ab', path: '/home/ann/out/photo.png' }],
    ]);
    assert.equal(readSaveFolder(), '/home/ann/out');
    calls.length = 0;
    await S.saveCopyAs({ base64: 'AAAA' }, 'b.bin');
    assert.deepEqual(calls[0], ['choose_save_path', { suggestedName: 'b.bin', startDir: '/home/ann/out' }]);
    assert.equal(calls[1][0], 'save_bytes_copy');
  });

  test('a cancelled dialog writes nothing; nothing to copy is refused before asking', async () => {
    for (const answer of [null, '   ', 5]) {
      const calls = fakeBridge({ choose_save_path: answer });
      assert.equal(await S.saveCopyAs({ base64: 'AAAA' }, 'a'), null);
      assert.equal(await S.saveArchiveAs([{ name: 'x' }], 'a'), null);
      assert.deepEqual(
        calls.map((c) => c[0]),
        ['choose_save_path', 'choose_save_path'],
      );
    }
    const calls = fakeBridge({});
    await assert.rejects(S.saveCopyAs({}, 'a'), { message: 'There was nothing to copy.' });
    await assert.rejects(S.saveArchiveAs([], 'a'), { message: 'There was nothing to put in the archive.' });
    assert.deepEqual(calls, []);
  });

  test('the folder is remembered even when the write then fails; rejections keep their words', async () => {
    fakeBridge({
      choose_save_path: '/mnt/usb/a.txt',
      save_bytes_copy: { reject: 'The copy could not be written: disk full' },
    });
    await assert.rejects(S.saveCopyAs({ base64: 'AAAA' }, 'a.txt'), {
      message: 'The copy could not be written: disk full',
    });
    assert.equal(readSaveFolder(), '/mnt/usb');
    const cases = [
      [{ reject: 42 }, () => S.readChosenText('/a'), 'That board file could not be read.'],
      [{ reject: { message: 'Nope.' } }, () => S.chooseBoardToOpen(), 'Nope.'],
      [{ reject: 0 }, () => revealPath('/a'), 'That file could not be shown.'],
      [{ reject: null }, () => S.saveArchiveAs([{}], 'a'), 'That archive could not be written.'],
    ];
    for (const [answer, run, message] of cases) {
      fakeBridge({
        read_chosen_text: answer,
        choose_board_to_open: answer,
        reveal_in_folder: answer,
        choose_save_path: answer,
      });
      await assert.rejects(run(), { message });
    }
  });

  test('opening and revealing send trimmed paths', async () => {
    const calls = fakeBridge({
      choose_board_to_open: '  /b/trip.vanbundle ',
      reveal_in_folder: null,
      read_chosen_text: '{}',
    });
    setSaveFolder('/b');
    assert.equal(await S.chooseBoardToOpen(), '/b/trip.vanbundle');
    assert.equal(await revealPath(' /b/trip.vanbundle '), null);
    assert.equal(await S.readChosenText('/b/trip.vanbundle'), '{}');
    assert.deepEqual(calls, [
      ['choose_board_to_open', { startDir: '/b' }],
      ['reveal_in_folder', { path: '/b/trip.vanbundle' }],
      ['read_chosen_text', { path: '/b/trip.vanbundle' }],
    ]);
    assert.equal(canReveal(), true);
  });
});

describe('the native export writer', () => {
  test('an export goes as its bytes themselves, which the bridge carries for the Base64 argument', async () => {
    const bytes = new Uint8Array(100000).map((_, i) => (i * 31 + 7) & 255);
    let sent = null;
    fakeBridge({
      choose_save_path: '/out/Plan.md',
      save_bytes_copy: ({ base64, path }) => ((sent = base64), { path, byteLength: 100000 }),
    });
    assert.equal(installNativeExportWriter(), true);
    const out = await writeExport({ name: 'Plan.md', mime: 'text/markdown', bytes });
    assert.deepEqual(out, { name: 'Plan.md', bytes: 100000, via: 'saved', path: '/out/Plan.md' });
    assert.ok(sent instanceof Blob, 'never read or encoded by the page');
    assert.deepEqual(Buffer.from(await sent.arrayBuffer()), Buffer.from(bytes));
  });

  test('a cancelled dialog answers via cancelled', async () => {
    fakeBridge({ choose_save_path: null });
    assert.deepEqual(await nativeExportWriter(new Blob(['hi']), 'a.txt'), {
      name: 'a.txt',
      bytes: 2,
      via: 'cancelled',
    });
  });
});

describe('the bundle row', () => {
  const REF = (c) => `sha256:${c.repeat(64)}`;
  const doc = () => ({
    identity: { schemaVersion: 1, id: '0123456789abcdef0123456789abcdef' },
    rev: 4,
    settings: { name: 'Trip' },
    nodes: {
      a: { id: 'a', type: 'image', payload: { assetRef: REF('a') } },
      b: { id: 'b', type: 'pdf', payload: { assetRef: REF('b') } },
    },
  });
  const infos = { [REF('a')]: { ref: REF('a'), kind: 'image', mime: 'image/png', byteLength: 1572864 } };

  test('asks with the file count, the size and the missing files, then writes where the dialog answered', async () => {
    const store = { doc: doc() };
    const asked = [];
    const written = [];
    const row = makeBundleRow({
      assetInfo: async (ref) => infos[ref] ?? null,
      canSaveCopy: () => true,
      saveArchiveAs: async (entries, name) => (
        written.push([name, entries.map((e) => e.name)]),
        { path: `/out/${name}`, byteLength: 999, missing: [] }
      ),
    });
    const out = await row.run({ store, confirm: async (q) => (asked.push(q), true) });
    assert.deepEqual(asked, [
      {
        title: 'Write a bundle of "Trip"?',
        body:
          'The bundle carries the whole board and a copy of 1 file (1.5 MB) in one file. Anyone you send it to gets those files. ' +
          '1 referenced file is missing from this machine and will be listed as missing.',
      },
    ]);
    assert.deepEqual(written, [['Trip.vanbundle', ['manifest.json', 'board.json', `media/${'a'.repeat(64)}`]]]);
    assert.deepEqual(out, { name: 'Trip.vanbundle', bytes: 999, via: 'saved', path: '/out/Trip.vanbundle' });
  });

  test('declined, or the board changed meanwhile: nothing is written', async () => {
    const store = { doc: doc() };
    let writes = 0;
    const row = makeBundleRow({
      assetInfo: async () => null,
      canSaveCopy: () => true,
      saveArchiveAs: async () => (writes++, null),
    });
    assert.deepEqual(await row.run({ store, confirm: async () => false }), { via: 'cancelled' });
    const changing = async () => ((store.doc = { ...store.doc, rev: 5 }), true);
    await assert.rejects(row.run({ store, confirm: changing }), {
      message: 'The board changed while that dialog was open, so no bundle was written — open Export again.',
    });
    assert.equal(writes, 0);
  });

  test('without the native side the bundle is built in the page and written as a zip export', async () => {
    let sent = null;
    const row = makeBundleRow({
      assetInfo: async (ref) => infos[ref] ?? null,
      getAsset: async (ref) => ({ ref, kind: 'image', mime: 'image/png', bytes: new Uint8Array([1, 2, 3]) }),
      canSaveCopy: () => false,
      writeExport: async (e) => ((sent = e), { name: e.name, via: 'download' }),
    });
    await row.run({ store: { doc: doc() }, confirm: async () => true });
    assert.equal(sent.name, 'Trip.vanbundle');
    assert.equal(sent.mime, 'application/zip');
    assert.deepEqual([...sent.bytes.subarray(0, 4)], [0x50, 0x4b, 0x03, 0x04]);
    assert.equal(
      bundleQuestion(doc(), { entries: [1, 2, 3, 4], bytes: 0, missing: [] }).body.includes('2 files (0.0 MB)'),
      true,
    );
  });
});
