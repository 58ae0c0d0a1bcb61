import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBoardText, boardChanges, spliceOf } from '../../dist-app/src/storage/board-text.js';
import {
  createBoardWriter,
  SLICE_CARDS,
  textOfPrepared,
  isPreparedText,
} from '../../dist-app/src/storage/board-writer.js';
import { serialize } from '../../dist-app/src/storage/document.js';
import { tokenForText } from '../../dist-app/src/storage/token.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { makeNode, removeSubtree } from '../../dist-app/src/model/model.js';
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

// What a splice's edits make of the text they were made from, worked on its UTF-8 bytes as the
// native side works; the change as a text (spliceOf) or as its bytes (the writer's answer).
function applied(before, { edits, text, bytes }) {
  const old = Buffer.from(before, 'utf8');
  const add = bytes === undefined ? Buffer.from(text, 'utf8') : Buffer.from(bytes);
  const parts = [];
  let from = 0;
  let taken = 0;
  for (const [at, cut, length] of edits) {
    assert.ok(at >= from && at + cut <= old.length && taken + length <= add.length, 'in order, apart, inside');
    parts.push(old.subarray(from, at), add.subarray(taken, taken + length));
    from = at + cut;
    taken += length;
  }
  assert.equal(taken, add.length, 'every inserted byte placed');
  parts.push(old.subarray(from));
  return Buffer.concat(parts).toString('utf8');
}

test('a splice is the change alone, in whole characters, and makes the new text from the old', () => {
  const line = (i) => `      "id": "n${i}", "text": "card number ${i} of the board, long enough to be looked up"\n`;
  const long = Array.from({ length: 3000 }, (_, i) => line(i)).join('');
  const rev = (r) => `{\n  "rev": ${r},\n`;
  // [label, before, after, inserted text (or its most characters), edits at most]
  const cases = [
    ['one character changed', 'abcdef', 'abXdef', 'X', 1],
    ['nothing changed', 'same', 'same', '', 0],
    ['a tail added', 'abc', 'abcdef', 'def', 1],
    ['a head cut', 'xyzabc', 'abc', '', 1],
    ['all replaced', 'abc', 'xyz', 'xyz', 1],
    ['from nothing', '', 'new', 'new', 1],
    ['to nothing', 'old', '', '', 1],
    ['a repeat grown in the middle', 'aaaa', 'aaaaaa', 'aa', 1],
    // characters of two, three and four bytes that share their first bytes or code units
    ['é to è', '"café"', '"cafè"', 'è', 1],
    ['€ to ₭', 'a€b', 'a₭b', '₭', 1],
    ['😀 to 😁', 'x😀y', 'x😁y', '😁', 1],
    ['a wide character cut', 'a😀€b', 'a€b', '', 1],
    // the shape of a save: the revision at the top and one card far below
    [
      'the revision and a card far apart',
      rev(1) + long + line(5000) + long,
      rev(2) + long + line(5001).replace('card', 'kärd 😀') + long,
      null,
      2,
    ],
    [
      'cards side by side changed, and one far below: each change alone, not the file between',
      rev(1) + long + long,
      rev(2) + long.replace(/card number (100[0-3]) /g, 'kärd $1 ') + long.replace('number 2900 ', 'nummer 2900 '),
      1000,
      7,
    ],
    ['a block of lines gone', rev(1) + long + long.slice(0, 90000) + long, rev(1) + long + long, '', 1],
    ['a block of lines come in', rev(1) + long + long, rev(1) + long + long.slice(0, 90000) + long, null, 1],
  ];
  for (const [label, before, after, inserted, most] of cases) {
    const s = spliceOf(before, after);
    if (typeof inserted === 'number') assert.ok(s.text.length <= inserted, `${label}: ${s.text.length} characters`);
    else if (inserted !== null) assert.equal(s.text, inserted, label);
    assert.ok(s.edits.length <= most, `${label}: ${s.edits.length} edits`);
    assert.equal(applied(before, s), after, label);
  }
  // and for random edits of texts full of wide characters, some long enough to be looked up
  const rng = makeRng(77);
  const alphabet = ['a', 'b', 'é', 'è', '€', '₭', '😀', '😁', '"', '\n', line(1), line(2)];
  const word = (n) => Array.from({ length: n }, () => rng.pick(alphabet)).join('');
  for (let i = 0; i < 400; i++) {
    const chars = [...word(rng.int(300))];
    const before = chars.join('');
    for (let e = rng.int(5); e >= 0; e--) chars.splice(rng.int(chars.length + 1), rng.int(4), ...word(rng.int(4)));
    const after = chars.join('');
    assert.equal(applied(before, spliceOf(before, after)), after, `${before} -> ${after}`);
  }
});

test('after its copy is filled the writer answers each text with its change since the text before', async () => {
  const writer = createBoardWriter({ makeWorker: () => inThreadBoardWorker(), later: (fn) => setImmediate(fn) });
  const store = createStore(generateBoard({ seed: 6, size: 1500 }));
  writer.prime(store.doc);
  for (let i = 0; i < 1000; i++) await new Promise((r) => setImmediate(r));
  await new Promise((r) => setTimeout(r, 20));
  let before = serialize(store.doc);
  for (const text of ['renamed once', 'renamed with ü and 😀', '']) {
    store.mutate('rename node', (d) => {
      d.nodes.n9.text = text;
    });
    const prepared = await writer.prepare(store.doc);
    const want = serialize(store.doc);
    assert.equal(textOfPrepared(prepared), want);
    const { splice } = prepared;
    assert.ok(splice, 'a change since the text before');
    assert.equal(splice.base, tokenForText(before));
    assert.equal(splice.token, prepared.token);
    assert.ok(splice.bytes instanceof ArrayBuffer, 'the change travels as bytes');
    assert.ok(splice.bytes.byteLength < 200, `the change alone: ${splice.bytes.byteLength} bytes`);
    assert.equal(applied(before, splice), want, 'the change makes the new text from the old, byte for byte');
    before = want;
  }
  // a text made but never written (the board changed again meanwhile): the next change is
  // made from the copy on disk, named by its token
  const onDisk = before;
  for (const text of ['typed, then typed again before the save', 'the text the save writes']) {
    store.mutate('rename node', (d) => {
      d.nodes.n9.text = text;
    });
    const prepared = await writer.prepare(store.doc, tokenForText(onDisk));
    assert.equal(prepared.splice.base, tokenForText(onDisk));
    assert.equal(applied(onDisk, prepared.splice), serialize(store.doc));
  }
  // a copy the writer no longer has: no change, the bytes
  const gone = await writer.prepare(store.doc, tokenForText('a text it never made'));
  assert.equal(gone.splice, undefined);
  assert.equal(textOfPrepared(gone), serialize(store.doc));
  // a writer that made no text before answers none
  const fresh = createBoardWriter({ makeWorker: () => inThreadBoardWorker() });
  assert.equal((await fresh.prepare(store.doc)).splice, undefined);
});

test("a writer that follows the store looks at the cards each step named, and its bytes stay the whole board's", async () => {
  const rng = makeRng(2026);
  const store = createStore(generateBoard({ seed: 12, size: 400 }));
  const sent = []; // the cards each message to the worker carried
  const writer = createBoardWriter({
    makeWorker: () => {
      const worker = inThreadBoardWorker();
      const post = worker.postMessage;
      worker.postMessage = (m) => {
        sent.push((m.changes ?? []).reduce((n, c) => n + (c.cards?.length ?? 0), 0));
        post(m);
      };
      return worker;
    },
    later: (fn) => setImmediate(fn),
  });
  writer.follow(store);
  // the disk as the native side keeps it: each save's change laid on the copy before it
  let disk = serialize(store.doc);
  writer.prime(store.doc, { token: tokenForText(disk), text: disk });
  const ids = () => Object.keys(store.doc.nodes);
  const leaf = () => rng.pick(ids().filter((id) => store.doc.nodes[id].kids.length === 0));
  const steps = {
    rename: () =>
      store.mutate('rename node', (d) => {
        d.nodes[rng.pick(ids())].text = rng.pick(['renamed', 'ünïcode 😀', '', `n ${rng.int(1e6)}`]);
      }),
    move: () =>
      store.mutate('move node', (d) => {
        d.nodes[rng.pick(ids())].x += 7;
      }),
    add: () =>
      store.mutate('add node', (d) => {
        makeNode(d, { parentId: rng.pick(ids()), text: 'new' });
      }),
    remove: () => store.mutate('delete node', (d) => removeSubtree(d, leaf())),
    // a card taken out and put back: it goes last in the order of the cards
    reinsert: () =>
      store.mutate('reinsert node', (d) => {
        const id = leaf();
        const card = { ...d.nodes[id] };
        delete d.nodes[id];
        d.nodes[id] = card;
      }),
    undo: () => store.undo(),
    redo: () => store.redo(),
    // a change with no step: the next look takes the board whole
    rebase: () =>
      store.rebase('lay out', (d) => {
        d.nodes[rng.pick(ids())].y += 3;
      }),
    theme: () => {
      store.doc.settings.theme = rng.pick(['bright', 'contrast', 'signal']); // written outside the history
    },
  };
  const names = Object.keys(steps);
  for (let i = 0; i < 160; i++) {
    const burst = [];
    for (let k = rng.int(4); k >= 0; k--) {
      const step = rng.pick(names);
      burst.push(step);
      steps[step]();
    }
    sent.length = 0;
    const prepared = await writer.prepare(store.doc, tokenForText(disk));
    const want = serialize(store.doc);
    assert.equal(textOfPrepared(prepared), want, `burst ${i}: ${burst}`);
    assert.ok(prepared.splice, `burst ${i}: a change from the copy on disk`);
    assert.equal(prepared.splice.base, tokenForText(disk));
    disk = applied(disk, prepared.splice);
    assert.equal(disk, want, `burst ${i}: ${burst}: the disk byte for byte`);
    if (burst.every((s) => s === 'rename' || s === 'move')) {
      assert.ok(sent.reduce((a, b) => a + b, 0) <= burst.length, `burst ${i}: only the cards named travel`);
    }
  }
  // a board that is not the followed store's is looked at whole
  const other = generateBoard({ seed: 13, size: 50 });
  assert.equal(textOfPrepared(await writer.prepare(other)), serialize(other));
  store.mutate('rename node', (d) => {
    d.nodes[ids()[3]].text = 'back to the store';
  });
  assert.equal(textOfPrepared(await writer.prepare(store.doc)), serialize(store.doc));
});

test('the first change is made from the file as it was read, even where the board was changed as it opened', async () => {
  const store = createStore(generateBoard({ seed: 14, size: 300 }));
  // the file on disk: the board before it was laid out as it opened, written by another hand
  const read = serialize(store.doc).replace('"rev": ', '"rev":  ');
  store.rebase('lay out', (d) => {
    for (const id of Object.keys(d.nodes).slice(0, 5)) d.nodes[id].x += 40;
  });
  const writer = createBoardWriter({ makeWorker: () => inThreadBoardWorker(), later: (fn) => setImmediate(fn) });
  writer.follow(store);
  writer.prime(store.doc, { token: tokenForText(read), text: read });
  store.mutate('rename node', (d) => {
    d.nodes[Object.keys(d.nodes)[7]].text = 'the first rename';
  });
  const first = await writer.prepare(store.doc, tokenForText(read));
  assert.equal(first.splice?.base, tokenForText(read));
  assert.equal(applied(read, first.splice), serialize(store.doc));
  assert.ok(first.splice.bytes.byteLength < read.length / 10, 'the change, not the board');
  // a copy named by a token that is not its own is never a text the change is made from
  const wrong = createBoardWriter({ makeWorker: () => inThreadBoardWorker() });
  wrong.prime(store.doc, { token: 'sha256:0', text: 42 });
  assert.equal((await wrong.prepare(store.doc, 'sha256:0')).splice, undefined);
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
