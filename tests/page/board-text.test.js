import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBoardText, boardChanges } from '../../dist-app/src/storage/board-text.js';
import {
  createBoardWriter,
  SLICE_CARDS,
  textOfPrepared,
  isPreparedText,
} from '../../dist-app/src/storage/board-writer.js';
import { serialize } from '../../dist-app/src/storage/document.js';
import { tokenForText } from '../../dist-app/src/storage/token.js';
import { createStore } from '../../dist-app/src/store.js';
import { makeNode, removeSubtree } from '../../dist-app/src/model.js';
import { generateBoard, hostileBoards, makeRng } from './fixtures/board-gen.js';
import { inThreadBoardWorker } from './lib/board_worker.js';

// A copy told each change as a worker is (a structured copy of it), checked against the file
// text of the board as it stands.
function follower() {
  const copy = createBoardText();
  let seen = null;
  return (doc) => {
    const r = boardChanges(doc, seen);
    seen = r.seen;
    copy.apply(structuredClone(r.changes));
    return { text: copy.text(), changes: r.changes };
  };
}

test("the copy's text is the board file's text, byte for byte, for boards built to break naive code", () => {
  let checked = 0;
  for (const { name, doc } of [
    ...hostileBoards(5),
    { name: 'generated', doc: generateBoard({ seed: 3, size: 400, shapes: 5, companions: 9, memories: 7 }) },
  ]) {
    if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) continue; // not a board the store holds
    let want;
    try {
      want = serialize(doc);
      structuredClone(doc);
    } catch {
      continue; // a value too deep to write out or hand to a worker: the save writes it out itself
    }
    assert.equal(follower()(doc).text, want, name);
    checked += 1;
  }
  assert.ok(checked >= 5, `${checked} boards checked`);
});

test('through a long run of edits, undos and redos, the copy follows the store and is told only what changed', () => {
  const rng = makeRng(26);
  const store = createStore(generateBoard({ seed: 8, size: 300 }));
  const follow = follower();
  follow(store.doc);
  const ids = () => Object.keys(store.doc.nodes);
  const steps = {
    rename: () =>
      store.mutate('rename node', (d) => {
        d.nodes[rng.pick(ids())].text = `renamed ${rng.int(1e6)}`;
      }),
    move: () =>
      store.mutate('move node', (d) => {
        const n = d.nodes[rng.pick(ids())];
        n.x += 10;
      }),
    add: () =>
      store.mutate('add node', (d) => {
        makeNode(d, { parentId: rng.pick(ids()), text: 'new' });
      }),
    remove: () =>
      store.mutate('delete node', (d) => {
        removeSubtree(d, rng.pick(ids().filter((id) => d.nodes[id].kids.length === 0)));
      }),
    undo: () => store.undo(),
    redo: () => store.redo(),
    theme: () => {
      store.doc.settings.theme = rng.pick(['bright', 'contrast', 'signal']); // written outside the history
    },
  };
  const names = Object.keys(steps);
  for (let i = 0; i < 200; i++) {
    const step = rng.pick(names);
    steps[step]();
    const { text, changes } = follow(store.doc);
    assert.equal(text, serialize(store.doc), `step ${i}: ${step}`);
    // a look at each card, the size of the change sent
    if (step === 'rename' || step === 'move') assert.equal(changes.cards.length, 1, `step ${i}: ${step}`);
    assert.ok(
      changes.fields.some(([k]) => k === 'settings'),
      'the writable settings always go',
    );
    assert.ok(!changes.fields.some(([k]) => k === 'shapes'), 'a shared value that did not change does not');
  }
});

test('the order of the cards is sent only when the copy could not tell it itself', () => {
  const doc = generateBoard({ seed: 9, size: 50 });
  const follow = follower();
  follow(doc);
  const ids = Object.keys(doc.nodes);
  const cases = [
    ['a card goes', () => delete doc.nodes[ids[10]], false],
    [
      'it comes back where it was',
      () => {
        const back = {};
        for (const id of ids)
          back[id] = id === ids[10] ? generateBoard({ seed: 9, size: 50 }).nodes[id] : doc.nodes[id];
        doc.nodes = back;
      },
      true,
    ],
    ['a card comes in last', () => (doc.nodes.n999 = { ...doc.nodes[ids[0]], id: 'n999' }), false],
    ['the board is emptied', () => (doc.nodes = {}), false],
  ];
  for (const [label, change, ordered] of cases) {
    change();
    const { text, changes } = follow(doc);
    assert.equal(text, serialize(doc), label);
    assert.equal(Boolean(changes.order), ordered, label);
  }
});

test('the writer answers the file bytes and token of the board, filling its copy in slices first', async () => {
  let worker = null;
  const writer = createBoardWriter({
    makeWorker: () => (worker = inThreadBoardWorker()),
    later: (fn) => setImmediate(fn),
  });
  const store = createStore(generateBoard({ seed: 4, size: 2500 }));
  assert.ok(writer.usable());
  writer.prime(store.doc);
  const slices = Math.ceil(2500 / SLICE_CARDS);
  assert.equal(worker.posted, 0, 'each slice in a task of its own, none at once');
  for (let i = 0; i < 1000 && worker.posted < slices; i++) await new Promise((r) => setImmediate(r));
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(worker.posted, slices, 'one message a slice');
  store.mutate('rename node', (d) => {
    d.nodes.n7.text = 'after the copy was filled';
  });
  const prepared = await writer.prepare(store.doc);
  assert.ok(isPreparedText(prepared));
  const want = serialize(store.doc);
  assert.equal(textOfPrepared(prepared), want);
  assert.equal(prepared.token, tokenForText(want));
  assert.equal(prepared.length, Buffer.byteLength(want));
  assert.equal(worker.posted, slices + 1, 'the save sent the change alone');
});

test('the worker answers the bytes alone, never a Blob of them, which the window kept for every save', async () => {
  const answers = [];
  const writer = createBoardWriter({
    makeWorker: () => {
      const worker = inThreadBoardWorker();
      return {
        postMessage: (m) => worker.postMessage(m),
        terminate() {},
        set onmessage(fn) {
          worker.onmessage = (event) => {
            answers.push(event.data);
            fn(event);
          };
        },
        set onerror(fn) {
          worker.onerror = fn;
        },
      };
    },
  });
  const store = createStore(generateBoard({ seed: 5, size: 30 }));
  const prepared = await writer.prepare(store.doc);
  assert.equal(textOfPrepared(prepared), serialize(store.doc));
  const answer = answers.at(-1);
  assert.ok(answer.bytes instanceof ArrayBuffer);
  assert.equal(
    Object.values(answer).some((v) => v instanceof Blob),
    false,
  );
});

test('a writer whose worker fails or cannot take the board is given up, and says so', async () => {
  const failing = createBoardWriter({
    makeWorker: () => {
      const w = {
        postMessage: ({ seq }) =>
          setImmediate(() => w.onmessage({ data: { seq, ok: false, message: 'out of memory' } })),
        terminate() {},
      };
      return w;
    },
  });
  const doc = generateBoard({ seed: 1, size: 10 });
  await assert.rejects(failing.prepare(doc), /out of memory/);
  assert.equal(failing.usable(), false);
  await assert.rejects(failing.prepare(doc), /not available/);
  // a value no structured copy takes (a function): the worker cannot hold this board
  const cloning = createBoardWriter({ makeWorker: () => ({ postMessage: (m) => structuredClone(m), terminate() {} }) });
  const odd = { ...doc, settings: { ...doc.settings, hook: () => 1 } };
  await assert.rejects(cloning.prepare(odd), /could not be handed/);
  assert.equal(cloning.usable(), false);
  const none = createBoardWriter({
    makeWorker: () => {
      throw new Error('no workers here');
    },
  });
  assert.equal(none.usable(), false);
});
