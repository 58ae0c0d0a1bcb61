import { describe, test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import * as P from '../../dist-app/src/storage/projects.js';
import { setDoor, openDoor } from '../../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';
import { createNativeSubstrate } from '../../dist-app/src/storage/native-substrate.js';
import { historyNameFor } from '../../dist-app/src/storage/history-log.js';
import { setExportWriter } from '../../dist-app/src/export/core.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { useEnvironment } from '../../dist-app/src/model/model.js';
import { fakePage } from './lib/fake_page.js';
import { fakeStoreFolder, settle, ATOMIC_REFUSAL } from './lib/fake_store_folder.js';
import { inThreadBoardWorker } from './lib/board_worker.js';
import { setWorkerMaker } from '../../dist-app/src/storage/board-writer.js';
import { faultOf, resetRegistry } from '../../dist-app/src/app/registry.js';

const quiet = { warn() {}, error() {} };
let page;
let warnings;

beforeEach(() => {
  setWorkerMaker(inThreadBoardWorker);
  page = fakePage();
  warnings = [];
  mock.method(console, 'warn', (...a) => warnings.push(a.join(' ')));
  mock.method(console, 'error', (...a) => warnings.push(a.join(' ')));
});
afterEach(() => {
  mock.restoreAll();
  mock.timers.reset();
  page.restore();
});

function memoryDoor(files = []) {
  const substrate = createMemorySubstrate(files);
  setDoor(openDoor({ substrate }));
  return substrate;
}

// A desktop door over fake native commands; `log` sees every native call.
function nativeDoor(log = []) {
  const folder = fakeStoreFolder();
  const inner = folder.call;
  folder.call = (command, args) => {
    log.push(command === 'store_write_atomic' ? `${command} ${args.name}` : command);
    return inner(command, args);
  };
  const substrate = createNativeSubstrate({ call: folder.call, console: quiet, cells: new Map(), stamps: new Map() });
  setDoor(openDoor({ substrate }));
  return { folder, substrate };
}

function listen(store, event) {
  const heard = [];
  store.on(event, (payload) => heard.push(payload));
  return heard;
}

function rename(store, id, text) {
  store.mutate('rename node', (d) => {
    d.nodes[id].text = text;
  });
}

describe('autosave', () => {
  test('two changes 300 ms apart give one save, 400 ms after the second', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const saved = listen(store, 'saved');
    const writes = () => folder.names('store_write_atomic').filter((n) => n === key).length;
    const before = writes();
    rename(store, 'n1', 'one');
    mock.timers.tick(300);
    rename(store, 'n1', 'two');
    mock.timers.tick(399);
    await settle();
    assert.equal(writes(), before);
    mock.timers.tick(1);
    await settle();
    assert.equal(writes(), before + 1);
    assert.equal(saved.length, 1);
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'two');
    assert.ok(folder.disk.get(key).startsWith('{\n  "identity"'));
    assert.ok(folder.disk.get(key).endsWith('}\n'));
    mock.timers.tick(10_000);
    await settle();
    assert.equal(writes(), before + 1, 'nothing more to write');
    detach();
  });

  test("a large board's token is worked out before its save; a change meanwhile is saved with it", async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const saved = listen(store, 'saved');
    const big = "a board's worth of text ".repeat(50_000);
    const landed = async (n) => {
      for (let i = 0; i < 500 && saved.length < n; i++) await settle(1);
      assert.equal(saved.length, n);
      await settle();
      return JSON.parse(folder.disk.get(key)).nodes.n1.text;
    };
    rename(store, 'n1', big);
    mock.timers.tick(400);
    assert.equal(saved.length, 0, 'the save waits for the token');
    assert.equal(await landed(1), big);
    rename(store, 'n1', `${big}1`);
    mock.timers.tick(400);
    rename(store, 'n1', `${big}2`);
    assert.equal(await landed(2), `${big}2`);
    // The session's token is the written text's: the next save is not refused as a disagreement.
    rename(store, 'n1', 'small again');
    mock.timers.tick(400);
    await settle();
    assert.equal(saved.length, 3);
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'small again');
    detach();
  });

  test('the page being hidden writes a pending change at once', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const substrate = memoryDoor();
    const { doc, meta } = P.createProject('Plan');
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    rename(store, 'n1', 'hidden');
    page.win.dispatchEvent(new Event('pagehide'));
    assert.equal(JSON.parse(substrate.read(`${meta.id}.vantrel.json`)).nodes.n1.text, 'hidden');
    detach();
  });

  test("a re-based change is saved only when it asks to be (a clip's still), and is no undo step either way", async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const substrate = memoryDoor();
    const { doc, meta } = P.createProject('Plan');
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const saved = () => JSON.parse(substrate.read(`${meta.id}.vantrel.json`)).nodes.n1.text;
    const before = saved();
    store.rebase('layout:down', (d) => {
      d.nodes.n1.text = 'laid out';
    });
    mock.timers.tick(2500);
    await settle();
    assert.equal(saved(), before, 'the first layout waits for the next edit');
    store.rebase(
      'video poster',
      (d) => {
        d.nodes.n1.text = 'with its still';
      },
      { save: true },
    );
    mock.timers.tick(2500);
    await settle();
    assert.equal(saved(), 'with its still');
    assert.equal(store.canUndo(), false);
    detach();
  });

  test('a native write that fails keeps the save pending; the retry writes the board', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, substrate } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const failed = listen(store, 'save-failed');
    folder.faults.atomic = (name) => (name === key ? ATOMIC_REFUSAL : null);
    rename(store, 'n1', 'kept');
    mock.timers.tick(400);
    await settle();
    assert.equal(failed.length, 1);
    assert.match(failed[0].message, /^This board could not be written: Is a directory/);
    assert.equal(failed[0].outcome.reason, 'rollback-write-failed');
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'New idea');
    assert.equal(substrate.takeWriteFailure(key), null, 'the autosave collected the failure it retries');
    // Still failing: tried again, reported once.
    mock.timers.tick(400);
    await settle();
    assert.equal(failed.length, 1);
    folder.faults.atomic = null;
    mock.timers.tick(800);
    await settle();
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'kept');
    assert.equal(failed.length, 1);
    // After a save that landed, the same failure is told again.
    folder.faults.atomic = (name) => (name === key ? ATOMIC_REFUSAL : null);
    rename(store, 'n1', 'again');
    mock.timers.tick(400);
    await settle();
    assert.equal(failed.length, 2);
    folder.faults.atomic = null;
    detach();
    await settle();
  });

  test('a refused save is recorded once in the fault registry and tried again with a growing pause, its text made off the main thread each time', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    resetRegistry();
    const { folder } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const failed = listen(store, 'save-failed');
    await settle();
    // every write of the board is refused, as a call too large for the port would be
    folder.faults.reject = (command, args) =>
      command === 'store_write_atomic' && args.name === key
        ? 'The native side sent a reply the page could not read.'
        : null;
    const start = folder.calls.length;
    rename(store, 'n1', 'kept');
    let t = 0;
    const tries = []; // when each write of the board was sent, and what it carried
    for (; t < 40_000; t += 100) {
      mock.timers.tick(100);
      await settle();
      for (const c of folder.calls
        .splice(start)
        .filter((c) => c.command === 'store_write_atomic' && c.args.name === key))
        tries.push({ t, text: typeof c.args.text, bytes: c.args.text?.buffer });
    }
    assert.ok(tries.length >= 5, JSON.stringify(tries));
    // no try writes the board out on the page's main thread: each carries the prepared bytes,
    // and with no change since, the same ones
    assert.ok(
      tries.every((x) => x.text === 'object'),
      JSON.stringify(tries),
    );
    assert.ok(
      tries.every((x) => x.bytes === tries[0].bytes),
      'the text made for the first try is sent again',
    );
    const gaps = tries.slice(1).map((x, i) => x.t - tries[i].t);
    assert.ok(
      gaps.every((g, i) => i === 0 || g >= gaps[i - 1]),
      `the pause grows: ${gaps}`,
    );
    assert.ok(Math.max(...gaps) <= P.RETRY_MAX_MS + 200 && gaps.at(-1) >= P.RETRY_MAX_MS, `up to its most: ${gaps}`);
    assert.equal(failed.length, 1, 'told once');
    const fault = faultOf(P.AUTOSAVE_FAULT);
    assert.equal(fault?.count, 1, 'recorded once');
    assert.equal(fault.message, failed[0].message);
    // the disk lets go: the next try lands
    folder.faults.reject = null;
    mock.timers.tick(P.RETRY_MAX_MS);
    await settle();
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'kept');
    detach();
    await settle();
  });

  test('"saved" is said only once a write landed: never while every write of the board and the state file fails', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const heard = [];
    for (const event of ['saved', 'save-failed']) store.on(event, () => heard.push(event));
    folder.faults.atomic = () => ATOMIC_REFUSAL;
    for (const text of ['one', 'two', 'three']) {
      rename(store, 'n1', text);
      mock.timers.tick(400);
      await settle();
      mock.timers.tick(10_000); // the retries, each failing
      await settle();
    }
    assert.deepEqual(heard, ['save-failed']);
    // An asked-for save while the disk refuses fails too, and is not left to refuse the next one.
    assert.equal((await P.saveProjectSettled(store.doc, 'Plan')).ok, false);
    folder.faults.atomic = null;
    const asked = await P.saveProjectSettled(store.doc, 'Plan');
    assert.deepEqual(asked, { ok: true, name: 'Plan' });
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'three');
    // The autosave's own retry lands and says so once.
    mock.timers.tick(10_000);
    await settle();
    assert.deepEqual(heard, ['save-failed', 'saved']);
    // A change made while a write is on its way is not called saved by that write's landing.
    // (The text is prepared off the main thread first: the write is on its way once that settled.)
    folder.close();
    rename(store, 'n1', 'four');
    mock.timers.tick(400);
    await settle();
    rename(store, 'n1', 'five');
    folder.open();
    await settle();
    assert.deepEqual(heard, ['save-failed', 'saved']);
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'four');
    mock.timers.tick(400);
    await settle();
    assert.deepEqual(heard, ['save-failed', 'saved', 'saved']);
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'five');
    detach();
    await settle();
  });

  test("leaving is held only by a board's own unsaved changes, not by a history or state write the disk refused", async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, substrate } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const history = historyNameFor(key);
    folder.faults.atomic = (name) =>
      name === key || name === history || name === 'vantrel-state.json' ? ATOMIC_REFUSAL : null;
    substrate.writeAtomicText(history, '{}\n');
    rename(store, 'n1', 'kept here');
    mock.timers.tick(400);
    await settle();
    const lost = P.lostWork(await P.flushForQuit());
    assert.equal(
      lost,
      'Your latest changes were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.',
      'one sentence, without the file on disk or the system error',
    );
    folder.faults.atomic = null;
    mock.timers.tick(10_000);
    await settle();
    const flushed = await P.flushForQuit();
    assert.deepEqual(
      flushed.map((f) => f.name),
      [history],
      "the history file's failure is still parked",
    );
    assert.equal(P.lostWork(flushed), null);
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'kept here');
    detach();
    await settle();
  });

  test('a refusal that retrying cannot mend is reported once and left for the next change', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const substrate = memoryDoor();
    const { doc, meta } = P.createProject('Plan');
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const failed = listen(store, 'save-failed');
    const disagreed = listen(store, 'disagreement');
    substrate.write(`${meta.id}.vantrel.json`, 'edited elsewhere');
    rename(store, 'n1', 'mine');
    mock.timers.tick(400);
    rename(store, 'n1', 'mine too');
    mock.timers.tick(400);
    mock.timers.tick(60_000);
    assert.equal(failed.length, 1);
    assert.equal(failed[0].outcome.reason, 'disagreement');
    assert.equal(disagreed.length, 1);
    assert.equal(disagreed[0].state, 'changed');
    assert.match(disagreed[0].text, /^This board changed outside Vantrel/);
    assert.equal(substrate.read(`${meta.id}.vantrel.json`), 'edited elsewhere');
    detach();
  });

  test('a board whose first write never landed is written afresh by the next save', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder } = nativeDoor();
    folder.faults.atomic = (name) =>
      name.endsWith('.vantrel.json') ? { ...ATOMIC_REFUSAL, reason: 'promote-failed', survivor: 'none' } : null;
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    assert.equal(folder.disk.has(key), false);
    folder.faults.atomic = null;
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    const failed = listen(store, 'save-failed');
    rename(store, 'n1', 'landed');
    mock.timers.tick(400);
    await settle();
    assert.equal(failed.length, 1, 'the parked failure is told first');
    mock.timers.tick(400);
    await settle();
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'landed');
    detach();
    await settle();
  });
});

function fakeQuitBridge(log, answer = () => null) {
  let handler = null;
  return {
    fire: () => handler && handler({ event: 'quit_requested', payload: null }),
    bridge: {
      listen(event, fn) {
        assert.equal(event, 'quit_requested');
        handler = fn;
        return () => (handler = null);
      },
      invoke(name) {
        log.push(name);
        return Promise.resolve().then(() => answer(name));
      },
    },
  };
}

// The scene every quit test starts from: a board autosaving to a native folder, the quit
// handshake attached to a fake bridge whose calls `answer(name)` answers, and what the page says
// when it holds the window open. `end()` takes it all down.
async function quitScene({ answer, handshake } = {}) {
  const log = [];
  const { folder } = nativeDoor(log);
  const { doc, meta } = P.createProject('Plan');
  const store = createStore(doc);
  const detach = P.attachAutosave(store, { name: meta.name });
  await settle();
  const held = [];
  const stop = P.onQuitHeld((h) => held.push(h.text));
  const quit = fakeQuitBridge(log, answer);
  const off = P.attachQuitHandshake(quit.bridge, handshake);
  return {
    log,
    folder,
    store,
    meta,
    key: `${meta.id}.vantrel.json`,
    held,
    quit,
    quits: () => log.filter((l) => l.startsWith('quit')),
    end() {
      stop();
      off();
      detach();
    },
  };
}

describe('autosave keeps what was typed', () => {
  test('commits 200 ms apart save no later than 2 s after the first unsaved one', async () => {
    mock.timers.enable({ apis: ['setTimeout', 'Date'] });
    const { folder } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const detach = P.attachAutosave(store);
    const landed = [];
    for (let t = 0; t <= 5000; t += 200) {
      rename(store, 'n1', `at ${t}`);
      mock.timers.tick(200);
      await settle();
      if (folder.disk.has(key)) landed.push(JSON.parse(folder.disk.get(key)).nodes.n1.text);
    }
    const texts = [...new Set(landed)].filter((x) => x.startsWith('at '));
    // The first commit at 0 ms is saved by 2 s, and the burst keeps saving every 2 s.
    assert.deepEqual(texts.slice(0, 2), ['at 1800', 'at 3800']);
    detach();
  });

  test("a rename committed through the store stays; the store's document is not touched behind its back", async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const substrate = memoryDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    store.mutate('rename board', (d) => {
      d.settings.name = 'Renamed';
    });
    mock.timers.tick(400);
    rename(store, 'n1', 'later');
    mock.timers.tick(400);
    assert.equal(JSON.parse(substrate.read(key)).settings.name, 'Renamed');
    store.mutate('clear name', (d) => {
      d.settings.name = '';
    });
    const before = store.doc;
    mock.timers.tick(400);
    assert.equal(
      JSON.parse(substrate.read(key)).settings.name,
      'Plan',
      'a board with no name of its own is saved under the given one',
    );
    assert.equal(store.doc, before);
    assert.equal(store.doc.settings.name, '', "the store's document keeps its own name");
    detach();
  });

  test('a board file holding another identity is saved back into that file', () => {
    const file = '00112233445566778899aabbccddeeff';
    const inside = 'ffeeddccbbaa99887766554433221100';
    const made = P.createProject('Template').doc;
    const copy = { ...made, identity: { id: inside, schemaVersion: 1 }, settings: { ...made.settings, name: 'Copy' } };
    const original = { ...copy, settings: { ...copy.settings, name: 'Original' } };
    const substrate = memoryDoor([
      [`${file}.vantrel.json`, `${JSON.stringify(copy, null, 2)}\n`],
      [`${inside}.vantrel.json`, `${JSON.stringify(original, null, 2)}\n`],
    ]);
    const opened = P.openProject(file);
    assert.equal(opened.identity.id, inside);
    assert.equal(P.sessionFor(inside).key, `${file}.vantrel.json`);
    assert.equal(P.sessionFor(file), null);
    opened.nodes.n1.text = 'edited';
    P.saveProject(opened);
    assert.equal(JSON.parse(substrate.read(`${file}.vantrel.json`)).nodes.n1.text, 'edited');
    assert.equal(JSON.parse(substrate.read(`${inside}.vantrel.json`)).settings.name, 'Original');
    const state = JSON.parse(substrate.read('vantrel-state.json'));
    assert.equal(state.activeIdentity, inside);
    assert.equal(state.activeKey, `${file}.vantrel.json`);
    assert.deepEqual(
      state.recents.filter((r) => r.identity === inside).map((r) => r.key),
      [`${file}.vantrel.json`],
    );
    assert.deepEqual(P.deleteProject(file), { ok: false, reason: 'attached' });
    assert.equal(P.checkAtActivation(opened).state, 'unchanged');
    // Opened again, through the recent list, it is the same board at the same file.
    assert.equal(P.openProject(file).nodes.n1.text, 'edited');
  });

  test('a save the native side refuses over another copy reports the disagreement once and writes nothing', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, substrate } = nativeDoor();
    const { doc, meta } = P.createProject('Plan');
    const key = `${meta.id}.vantrel.json`;
    await settle();
    const store = createStore(doc);
    const failed = listen(store, 'save-failed');
    const disagreed = listen(store, 'disagreement');
    const detach = P.attachAutosave(store);
    const theirs = folder.disk.get(key).replace('"New idea"', '"theirs"');
    folder.disk.set(key, theirs);
    rename(store, 'n1', 'mine');
    mock.timers.tick(400);
    await settle();
    assert.equal(folder.disk.get(key), theirs);
    assert.equal(substrate.read(key), theirs, "the page's memory follows the disk");
    assert.deepEqual(
      failed.map((f) => f.message),
      [
        'This board changed outside Vantrel, so your save was refused and nothing was overwritten. Export a copy from the top bar before you go further.',
      ],
    );
    assert.deepEqual(
      disagreed.map((d) => d.state),
      ['changed'],
    );
    rename(store, 'n1', 'mine again');
    mock.timers.tick(10000);
    await settle();
    assert.equal(folder.disk.get(key), theirs, 'later saves are refused too');
    assert.equal(failed.length, 1, 'said once');
    assert.equal(store.doc.nodes.n1.text, 'mine again');
    detach();
  });
});

describe('the quit', () => {
  test("two quit requests give one quit_application, after the board's last change is written", async () => {
    const { log, folder, store, meta, quit, quits, end } = await quitScene();
    log.length = 0;
    rename(store, 'n1', 'last words');
    quit.fire();
    quit.fire();
    await settle(10);
    assert.deepEqual(quits(), ['quit_application']);
    const board = log.indexOf(`store_write_atomic ${meta.id}.vantrel.json`);
    assert.ok(board >= 0 && board < log.indexOf('quit_application'), log.join(', '));
    assert.equal(JSON.parse(folder.disk.get(`${meta.id}.vantrel.json`)).nodes.n1.text, 'last words');
    end();
  });

  test('a refused quit_application re-arms the handshake', async () => {
    memoryDoor();
    const log = [];
    let refuse = true;
    const quit = fakeQuitBridge(log, (name) => {
      if (name === 'quit_application' && refuse)
        throw { code: 'quit-in-progress', sentence: 'Vantrel is already shutting down.' };
      return null;
    });
    const off = P.attachQuitHandshake(quit.bridge);
    quit.fire();
    await settle();
    assert.ok(warnings.includes('Vantrel could not close: Vantrel is already shutting down.'));
    refuse = false;
    quit.fire();
    await settle();
    assert.deepEqual(log, ['quit_application', 'quit_application']);
    off();
  });

  test('when the last change does not land, the window stays open and says so; closing again quits', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, store, key, held, quit, quits, end } = await quitScene();
    const asked = listen(store, 'confirm-request');
    folder.faults.atomic = (name) => (name === key ? ATOMIC_REFUSAL : null);
    rename(store, 'n1', 'precious');
    quit.fire();
    await settle(10);
    assert.deepEqual(quits(), ['quit_hold']);
    assert.equal(held.length, 1);
    // Plain lines only: what happened and what to do.
    const plain =
      'Your latest changes were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.';
    assert.deepEqual(held[0].split('\n'), [
      'Vantrel could not save your latest changes, so the window stays open; close it again to quit without them.',
      plain,
    ]);
    // The person is asked, never told it was saved, in the one plain sentence: the store's own
    // sentence, with its paths and the system's error, goes to the log.
    assert.deepEqual(
      asked.map((a) => [a.title, a.okLabel, a.danger]),
      [['Quit without your latest changes?', 'Quit without them', true]],
    );
    assert.equal(asked[0].body, plain);
    assert.ok(warnings.some((w) => w.startsWith('Vantrel is closing with a write that did not land: ')));
    // The disk recovers: the next close writes the change and quits.
    folder.faults.atomic = null;
    quit.fire();
    await settle(10);
    assert.deepEqual(quits(), ['quit_hold', 'quit_application']);
    assert.equal(JSON.parse(folder.disk.get(key)).nodes.n1.text, 'precious');
    end();
  });

  test('a change made while the quit flush runs holds the window open and says so in words', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { store, held, quit, quits, end } = await quitScene();
    quit.fire();
    rename(store, 'n1', 'typed while closing');
    await settle(10);
    assert.deepEqual(quits(), ['quit_hold']);
    assert.deepEqual(held, [
      'Vantrel could not save your latest changes, so the window stays open; close it again to quit without them.\nIts latest changes came in while Vantrel was closing.',
    ]);
    end();
    await settle();
  });

  test('a quit the native side will not hold is confirmed at once, and nobody is told the window stays', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, store, held, quit, quits, end } = await quitScene({
      answer: (name) => {
        if (name === 'quit_hold')
          throw {
            code: 'quit-not-holdable',
            sentence: 'Vantrel was asked to stop, so it cannot keep its window open.',
          };
        return null;
      },
    });
    const notices = listen(store, 'notice');
    folder.faults.atomic = (name) => (name.endsWith('.vantrel.json') ? ATOMIC_REFUSAL : null);
    rename(store, 'n1', 'lost to a stop signal');
    quit.fire();
    await settle(10);
    assert.deepEqual(quits(), ['quit_hold', 'quit_application']);
    assert.deepEqual(held, []);
    assert.deepEqual(notices, []);
    assert.ok(
      warnings.includes(
        'Vantrel could not keep its window open: Vantrel was asked to stop, so it cannot keep its window open.',
      ),
    );
    end();
  });

  test('answering the question: Cancel keeps the window open, "Quit without them" quits', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const log = [];
    const { folder } = nativeDoor(log);
    const { doc, meta } = P.createProject('Plan');
    const store = createStore(doc);
    const detach = P.attachAutosave(store, { name: meta.name });
    await settle();
    const asked = listen(store, 'confirm-request');
    folder.faults.atomic = (name) => (name.endsWith('.vantrel.json') ? ATOMIC_REFUSAL : null);
    rename(store, 'n1', 'unsaved');
    for (const [answer, quits] of [
      [false, []],
      [true, ['quit_application']],
    ]) {
      log.length = 0;
      asked.length = 0;
      const quit = fakeQuitBridge(log);
      const off = P.attachQuitHandshake(quit.bridge);
      quit.fire();
      await settle(10);
      assert.deepEqual(
        log.filter((l) => l.startsWith('quit')),
        ['quit_hold'],
      );
      assert.equal(asked.length, 1);
      asked[0].resolve(answer);
      await settle(10);
      assert.deepEqual(
        log.filter((l) => l === 'quit_application'),
        quits,
        `answer ${answer}`,
      );
      off();
    }
    detach();
  });

  test('closing again while the write still fails quits without it', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, store, quit, quits, end } = await quitScene();
    folder.faults.atomic = (name) => (name.endsWith('.vantrel.json') ? ATOMIC_REFUSAL : null);
    rename(store, 'n1', 'lost');
    quit.fire();
    await settle(10);
    quit.fire();
    await settle(10);
    assert.deepEqual(quits(), ['quit_hold', 'quit_application']);
    end();
  });

  test('a disk that does not answer in time holds the window open', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    const { folder, store, held, quit, quits, end } = await quitScene({ handshake: { flushMs: 50 } });
    folder.close();
    rename(store, 'n1', 'slow');
    quit.fire();
    await settle();
    mock.timers.tick(50);
    await settle();
    assert.deepEqual(quits(), ['quit_hold']);
    assert.deepEqual(held, [
      'Vantrel could not save your latest changes, so the window stays open; close it again to quit without them.\nThe disk did not answer within 50 ms.',
    ]);
    assert.ok(warnings.includes('Vantrel could not finish its shutdown flush: the disk did not answer within 50 ms'));
    folder.open();
    await settle();
    end();
  });
});

describe('boards', () => {
  test('create, list newest first, open, and rename through saving', () => {
    let clock = Date.parse('2025-01-01T00:00:00Z');
    const restoreClock = useEnvironment({ now: () => (clock += 1000) });
    const substrate = memoryDoor();
    const a = P.createProject('  Alpha ');
    const b = P.createProject('');
    assert.equal(a.meta.name, 'Alpha');
    assert.equal(b.meta.name, 'Untitled board');
    assert.equal(a.doc.settings.name, 'Alpha');
    const rows = P.listProjects();
    assert.deepEqual(
      rows.map((r) => r.id),
      [b.meta.id, a.meta.id],
    );
    assert.deepEqual(Object.keys(rows[0]), [
      'id',
      'name',
      'createdAt',
      'lastOpenedAt',
      'nodeCount',
      'file',
      'changedAt',
    ]);
    assert.equal(rows[1].nodeCount, 1);
    const opened = P.openProject(a.meta.id);
    assert.equal(opened.settings.name, 'Alpha');
    assert.equal(P.listProjects()[0].id, a.meta.id);
    const state = JSON.parse(substrate.read('vantrel-state.json'));
    assert.equal(state.activeIdentity, a.meta.id);
    assert.equal(state.activationCounter, P.sessionFor(a.meta.id).activation);
    assert.equal(P.saveProject(opened, ' Beta '), 'Beta');
    assert.equal(P.projectName(a.meta.id), 'Beta');
    assert.equal(P.saveProject(opened), 'Beta');
    assert.equal(P.checkAtActivation(opened).state, 'unchanged');
    assert.equal(P.doorKind(), 'memory');
    assert.deepEqual(P.storageStatus(), { kind: 'memory', sentence: null, desktop: false });
    assert.throws(() => P.saveProject({ settings: {} }), {
      message: 'That board has no identity, so there is nowhere to save it.',
    });
    restoreClock();
  });

  test('opening what cannot be opened answers null and says why on the console', () => {
    const newer = 'fedcba9876543210fedcba9876543210';
    memoryDoor([[`${newer}.vantrel.json`, JSON.stringify({ identity: { id: newer, schemaVersion: 2 } })]]);
    assert.equal(P.openProject('not an id'), null);
    assert.equal(P.openProject('0123456789abcdef0123456789abcdef'), null);
    assert.equal(P.openProject(newer), null);
    assert.deepEqual(warnings, [
      'Vantrel: That board was written by a newer version of Vantrel (schema 2, this build reads 1). It was left untouched.',
    ]);
  });

  test('a save refused by the disk check throws its sentence with the outcome', () => {
    const substrate = memoryDoor();
    const { doc, meta } = P.createProject('Plan');
    substrate.write(`${meta.id}.vantrel.json`, 'changed elsewhere');
    assert.throws(
      () => P.saveProject(doc),
      (e) => e.outcome.reason === 'disagreement' && e.message.startsWith('This board changed outside Vantrel'),
    );
  });

  test('deleting the attached board is refused; deleting another removes its files but keeps its chat logs', () => {
    const substrate = memoryDoor();
    const other = P.createProject('Other');
    const mine = P.createProject('Mine');
    const base = `${other.meta.id}.vantrel.json`;
    for (const name of [
      historyNameFor(other.meta.id),
      `${base}.vantrel-savelock`,
      `${base}.vantrel-rejected-0123456789abcdef`,
      `${base}.chatlog-1.json`,
    ]) {
      substrate.write(name, 'x');
    }
    assert.deepEqual(P.deleteProject(mine.meta.id), { ok: false, reason: 'attached' });
    const out = P.deleteProject(other.meta.id);
    assert.equal(out.ok, true);
    assert.equal(out.removed.length, 4);
    assert.deepEqual(substrate.list(base), [`${base}.chatlog-1.json`]);
    assert.deepEqual(
      P.listProjects().map((r) => r.id),
      [mine.meta.id],
    );
    assert.equal(
      JSON.parse(substrate.read('vantrel-state.json')).recents.some((r) => r.identity === other.meta.id),
      false,
    );
    assert.deepEqual(P.deleteProject(other.meta.id), { ok: false, reason: 'absent' });
    assert.deepEqual(P.deleteProject('x'), { ok: false, reason: 'absent' });
  });

  test('importing keeps the content, gives a new identity and drops the fork source', () => {
    memoryDoor();
    const { doc } = P.createProject('Source');
    const text = JSON.stringify({ ...doc, identity: { ...doc.identity, forkOf: 'fedcba9876543210fedcba9876543210' } });
    const imported = P.importDoc(text);
    assert.notEqual(imported.identity.id, doc.identity.id);
    assert.deepEqual(imported.identity, { id: imported.identity.id, schemaVersion: 1 });
    assert.equal(imported.nodes.n1.text, 'New idea');
    assert.throws(() => P.importDoc('{'), { message: 'That file is not JSON, so it is not a Vantrel board.' });
    assert.throws(() => P.importDoc('{"roots":[]}'), {
      message: 'That file is not a Vantrel board: it has no identity envelope.',
    });
  });

  test('the board asked for at the next start is kept in the session storage, once', () => {
    const store = new Map();
    globalThis.sessionStorage = {
      setItem: (k, v) => store.set(k, v),
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      removeItem: (k) => store.delete(k),
    };
    try {
      assert.equal(P.requestOpenOnBoot('nope'), false);
      assert.equal(P.requestOpenOnBoot('0123456789abcdef0123456789abcdef'), true);
      assert.equal(store.get('vantrel.open-on-boot'), '0123456789abcdef0123456789abcdef');
      assert.equal(P.takeRequestedOpen(), '0123456789abcdef0123456789abcdef');
      assert.equal(P.takeRequestedOpen(), null);
    } finally {
      delete globalThis.sessionStorage;
    }
    assert.equal(P.requestOpenOnBoot('0123456789abcdef0123456789abcdef'), false);
  });

  test('exporting a board hands two-space JSON to the export writer under a cleaned name', async () => {
    memoryDoor();
    const { doc } = P.createProject('Plan');
    let got;
    setExportWriter(async (blob, name, options) => {
      got = { name, type: options.mime, text: await blob.text() };
      return { name, bytes: blob.size, via: 'saved' };
    });
    try {
      await P.exportDoc(doc, 'my/plan: v2');
    } finally {
      setExportWriter(null);
    }
    assert.equal(got.name, 'my_plan_ v2.vantrel.json');
    assert.equal(got.type, 'application/json');
    assert.equal(got.text, `${JSON.stringify(doc, null, 2)}\n`);
  });
});
