import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore, SETTLE_AT_ONCE, SETTLE_SLICE } from '../../dist-app/src/store/store.js';
import {
  cloneValue,
  deepEqual,
  diffDoc,
  applyDelta,
  classifyOp,
  sideOf,
  NON_HISTORIC_KEYS,
} from '../../dist-app/src/store/change.js';
import { normalizeBoard } from '../../dist-app/src/model/cleaners.js';
import { applyTheme, applyBrightness } from '../../dist-app/src/theme/theme-apply.js';
import { generateBoard, makeRng, deepValue } from './fixtures/board-gen.js';

let restoreClock;
let clock = 0;
before(() => {
  restoreClock = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) + clock });
});
after(() => restoreClock());

// Every test leaves the page-wide limits as it found them.
afterEach(() => createStore(M.makeDoc('x')).log.setLimits({ undoDepth: 100, logCap: 2000 }));

const quiet = { error: () => {} };

function fresh(size = 20, seed = 1) {
  return createStore(normalizeBoard(generateBoard({ seed, size, fanout: 3, depth: 4, shapes: 3 })).doc, {
    console: quiet,
  });
}

function record(store, ...events) {
  const seen = [];
  for (const event of events) store.on(event, (payload) => seen.push([event, payload]));
  return seen;
}

// The document without the keys undo never touches, with its top-level keys
// in one order; everything below keeps its own order.
function content(doc) {
  const out = {};
  for (const key of Object.keys(doc).sort()) if (!NON_HISTORIC_KEYS.includes(key)) out[key] = doc[key];
  return JSON.stringify(out);
}

describe('commits', () => {
  test('one commit: one step, rev up by one, change then history', () => {
    const store = fresh();
    const seen = record(store, 'change', 'history');
    const rev = store.doc.rev;
    store.mutate('rename node', (doc) => M.setField(doc, 'n2', 'text', 'new'));
    assert.equal(store.doc.rev, rev + 1);
    assert.equal(store.doc.nodes.n2.text, 'new');
    assert.deepEqual(
      seen.map(([e]) => e),
      ['change', 'history'],
    );
    const [, payload] = seen[0];
    assert.equal(payload.label, 'rename node');
    assert.equal(payload.rev, rev + 1);
    assert.equal(payload.seq, 1);
    assert.deepEqual(payload.counts, { added: 0, changed: 1, removed: 0, moved: 0, fields: 0, reordered: 0, total: 1 });
    assert.equal(seen[1][1], payload);
    assert.equal(store.log.all().length, 1);
    assert.equal(store.canUndo(), true);
  });

  test('a new value built around values read in the commit holds no view of them', () => {
    const store = fresh();
    store.mutate('tag', (doc) => {
      doc.nodes.n2.attach = [{ name: 'a', href: '', kind: 'path', size: 0 }];
    });
    const before = content(store.doc);
    store.mutate('add row', (doc) => {
      const card = doc.nodes.n2;
      card.attach = [...card.attach, { name: 'b', href: '', kind: 'path', size: 0 }];
      doc.nodes.n3.attach = { list: card.attach, first: card.attach[0] };
    });
    const after = content(store.doc);
    assert.deepEqual(
      store.doc.nodes.n2.attach.map((r) => r.name),
      ['a', 'b'],
    );
    assert.equal(Object.getPrototypeOf(store.doc.nodes.n3.attach.first), Object.prototype);
    assert.equal(JSON.stringify(store.doc.nodes.n3.attach.list), JSON.stringify(store.doc.nodes.n2.attach));
    store.undo();
    assert.equal(content(store.doc), before);
    store.redo();
    assert.equal(content(store.doc), after);
  });

  test('a step holds only what changed: one card of a large board', () => {
    const store = fresh(2000);
    store.mutate('rename node', (doc) => M.setField(doc, 'n1500', 'text', 'x'));
    const entry = store.log.entryOf(store.log.head());
    assert.deepEqual(Object.keys(entry.delta.nodes), ['n1500']);
    assert.deepEqual(Object.keys(entry.delta.fields), []);
    assert.equal(entry.delta.order, undefined);
    assert.equal(
      entry.delta.nodes.n1500.before.text,
      entry.delta.nodes.n1500.after.text === 'x' ? entry.delta.nodes.n1500.before.text : null,
    );
    assert.equal(entry.delta.nodes.n1500.after.text, 'x');
  });

  test('nested commits are refused with the sentence; the outer one still lands', () => {
    const store = fresh();
    let inner;
    store.mutate('outer', (doc) => {
      M.setField(doc, 'n2', 'text', 'outer');
      try {
        store.mutate('inner', () => {});
      } catch (error) {
        inner = error;
      }
    });
    assert.equal(inner.message, 'mutate("inner") was called from inside another mutator. One commit at a time.');
    assert.equal(store.doc.nodes.n2.text, 'outer');
    assert.equal(store.log.all().length, 1);
    assert.throws(() => store.mutate('x', 5), { message: 'mutate("x") needs a mutator function or a whole document.' });
  });

  test('a throwing mutator leaves document, rev and events untouched; the error goes on', () => {
    const store = fresh();
    const seen = record(store, 'change', 'history', 'selection');
    const before = content(store.doc);
    const rev = store.doc.rev;
    const boom = new Error('boom');
    assert.throws(
      () =>
        store.mutate('break', (doc) => {
          M.setField(doc, 'n2', 'text', 'changed');
          M.makeNode(doc, { parentId: 'n1', text: 'new' });
          M.removeSubtree(doc, 'n3');
          doc.settings.name = 'changed';
          doc.ordSeq += 100;
          throw boom;
        }),
      boom,
    );
    assert.equal(content(store.doc), before);
    assert.equal(store.doc.rev, rev);
    assert.deepEqual(seen, []);
    assert.equal(store.log.all().length, 0);
    assert.equal(store.log.baselineIsInStep(), true);
    // The ordinal counter is not history: what the change wrote stays.
    assert.ok(store.doc.ordSeq >= 100);
  });

  test('makeNode under a missing parent inside a commit leaves no step behind', () => {
    const store = fresh();
    const before = content(store.doc);
    assert.throws(() => store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'ghost' })), /no such node/);
    assert.equal(content(store.doc), before);
  });

  test('a commit that changes nothing, or only non-historic keys, records nothing', () => {
    const store = fresh();
    const seen = record(store, 'change');
    const rev = store.doc.rev;
    store.mutate('nothing', () => {});
    store.mutate('same text', (doc) => M.setField(doc, 'n1', 'text', doc.nodes.n1.text));
    store.mutate('counters', (doc) => {
      doc.ordSeq += 5;
      doc.camera = { x: 1, y: 2, scale: 1 };
    });
    assert.equal(store.doc.rev, rev);
    assert.deepEqual(seen, []);
    assert.equal(store.log.all().length, 0);
  });

  test('writes through store.doc inside a mutator are part of the step', () => {
    const store = fresh();
    store.mutate('closure', () => {
      store.doc.nodes.n4.text = 'via store.doc';
    });
    assert.equal(store.doc.nodes.n4.text, 'via store.doc');
    store.undo();
    assert.notEqual(store.doc.nodes.n4.text, 'via store.doc');
  });

  test('a mutator that walks every card and changes some is recorded whole', () => {
    const store = fresh(50);
    store.mutate('tidy board', (doc) => {
      for (const id of Object.keys(doc.nodes)) doc.nodes[id].x = 7;
    });
    const entry = store.log.entryOf(store.log.head());
    assert.equal(entry.counts.moved, Object.keys(store.doc.nodes).filter((id) => entry.delta.nodes[id]).length);
    store.undo();
    assert.ok(Object.values(store.doc.nodes).some((n) => n.x !== 7));
  });

  test('cards reached through Object.values or a spread are tracked too', () => {
    const store = fresh(30);
    store.mutate('values', (doc) => {
      for (const node of Object.values(doc.nodes)) if (node.id === 'n9') node.text = 'via values';
    });
    store.mutate('spread', (doc) => {
      const copy = { ...doc.nodes };
      copy.n8.body = 'via spread';
    });
    assert.deepEqual(
      store.log.all().map((e) => Object.keys(e.delta.nodes)),
      [['n9'], ['n8']],
    );
    store.undo();
    store.undo();
    assert.notEqual(store.doc.nodes.n9.text, 'via values');
    assert.equal(store.doc.nodes.n8.body === 'via spread', false);
  });

  test('a move stamps updatedAt and still counts as a move, not a content change', () => {
    const store = fresh();
    clock += 1000;
    store.mutate('move node', (doc) => {
      const n = doc.nodes.n2;
      n.x += 10;
      n.updatedAt = M.nowIso();
    });
    const entry = store.log.entryOf(store.log.head());
    assert.equal(entry.counts.moved, 1);
    assert.equal(entry.counts.changed, 0);
    assert.deepEqual(store.log.durable().entries, []);
  });

  test('whole-document replacement keeps the live object, the revision and the larger ordinal counter', () => {
    const store = fresh();
    const live = store.doc;
    const next = cloneValue(live);
    next.nodes = { only: { ...live.nodes.n1, id: 'only', kids: [], parentId: null } };
    next.roots = ['only'];
    next.rev = 999;
    next.ordSeq = 1;
    delete next.companions;
    const ordSeq = live.ordSeq;
    store.mutate('restore checkpoint', next);
    assert.equal(store.doc, live);
    assert.deepEqual(Object.keys(live.nodes), ['only']);
    assert.equal(live.ordSeq, ordSeq);
    assert.notEqual(live.rev, 999);
    assert.equal('companions' in live, false);
    store.undo();
    assert.ok(live.nodes.n1);
    assert.ok(Array.isArray(live.companions));
  });

  test('a whole document that shares the live cards replaces nothing away', () => {
    const store = fresh();
    const cards = JSON.stringify(store.doc.nodes);
    assert.equal(store.mutate('same board', store.doc), null);
    assert.equal(JSON.stringify(store.doc.nodes), cards);
    store.mutate('rename board', { ...store.doc, settings: { ...store.doc.settings, name: 'renamed' } });
    assert.equal(JSON.stringify(store.doc.nodes), cards);
    assert.equal(store.doc.settings.name, 'renamed');
    assert.deepEqual(store.log.entryOf(store.log.head()).counts.total, 1);
  });

  test('a broken clock or an unreadable label never leaves a change without a step', () => {
    const late = createStore(M.makeDoc('x'), { now: () => NaN });
    late.mutate('rename node', (doc) => M.setField(doc, 'n1', 'text', 'a'));
    assert.equal(late.log.entryOf(1).at, '1970-01-01T00:00:00.000Z');
    const broken = createStore(M.makeDoc('x'), {
      now: () => {
        throw new Error('no clock');
      },
    });
    const before = content(broken.doc);
    assert.throws(() => broken.mutate('rename node', (doc) => M.setField(doc, 'n1', 'text', 'b')), /no clock/);
    assert.equal(content(broken.doc), before);
    const store = createStore(M.makeDoc('x'));
    const odd = {
      toString() {
        throw new Error('unreadable');
      },
    };
    store.mutate(odd, (doc) => M.setField(doc, 'n1', 'text', 'c'));
    store.mutate(Symbol('s'), (doc) => M.setField(doc, 'n1', 'text', 'd'));
    assert.deepEqual(
      store.log.all().map((e) => e.label),
      ['[object Object]', 'Symbol(s)'],
    );
    assert.throws(() => store.mutate(odd, 5), {
      message: 'mutate("[object Object]") needs a mutator function or a whole document.',
    });
    store.undo();
    store.undo();
    assert.equal(store.doc.nodes.n1.text, 'New idea');
    assert.equal(store.log.baselineIsInStep(), true);
  });

  test('cards named like Object.prototype members can be edited and undone', () => {
    const doc = normalizeBoard(
      JSON.parse('{"nodes": {"__proto__": {"text": "p"}, "constructor": {"text": "c", "parentId": "__proto__"}}}'),
    ).doc;
    const store = createStore(doc);
    store.mutate('rename node', (d) => M.setField(d, '__proto__', 'text', 'renamed'));
    store.mutate('remove', (d) => M.removeSubtree(d, 'constructor'));
    assert.equal(doc.nodes.__proto__.text, 'renamed');
    assert.equal(Object.hasOwn(doc.nodes, 'constructor'), false);
    store.undo();
    store.undo();
    assert.equal(doc.nodes.__proto__.text, 'p');
    assert.equal(doc.nodes.constructor.parentId, '__proto__');
    assert.equal(Object.getPrototypeOf(doc.nodes), null);
  });
});

describe('undo and redo', () => {
  test('after 101 commits, 100 undos; the oldest step stays in the log', () => {
    const store = fresh();
    for (let i = 0; i < 101; i++) store.mutate(`edit ${i}`, (doc) => M.setField(doc, 'n2', 'text', `t${i}`));
    let undos = 0;
    while (store.undo()) undos += 1;
    assert.equal(undos, 100);
    assert.equal(store.canUndo(), false);
    assert.equal(store.doc.nodes.n2.text, 't0');
    assert.equal(store.log.all().length, 101);
    assert.equal(store.log.chain().length, 100);
    assert.equal(store.log.entryOf(1).label, 'edit 0');
  });

  test('commit, undo, commit: the undone step cannot be redone but stays in the log', () => {
    const store = fresh();
    store.mutate('a', (doc) => M.setField(doc, 'n2', 'text', 'a'));
    store.undo();
    store.mutate('b', (doc) => M.setField(doc, 'n2', 'text', 'b'));
    assert.equal(store.canRedo(), false);
    assert.equal(store.redo(), false);
    assert.deepEqual(store.log.chain(), [2]);
    assert.equal(store.log.entryOf(1).label, 'a');
    assert.equal(store.log.entryOf(2).parent, null);
  });

  test('undo and redo payloads and revisions', () => {
    const store = fresh();
    const seen = record(store, 'change');
    store.mutate('rename node', (doc) => M.setField(doc, 'n2', 'text', 'x'));
    const rev = store.doc.rev;
    assert.equal(store.undo(), true);
    assert.equal(store.redo(), true);
    assert.equal(store.undo(), true);
    assert.equal(store.undo(), false);
    assert.deepEqual(
      seen.slice(1).map(([, p]) => p),
      [
        { label: 'undo', rev: rev + 1, seq: 1, undid: 'rename node' },
        { label: 'redo', rev: rev + 2, seq: 1, redid: 'rename node' },
        { label: 'undo', rev: rev + 3, seq: 1, undid: 'rename node' },
      ],
    );
  });

  test('undoing a new card frees its id but not its ordinal', () => {
    const store = createStore(M.makeDoc('x'));
    store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'n1' }));
    assert.equal(store.doc.nodes.n2.ord, 2);
    store.undo();
    assert.equal(store.doc.nodes.n2, undefined);
    store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'n1' }));
    assert.equal(store.doc.nodes.n2.ord, 3);
    assert.equal(store.doc.ordSeq, 4);
  });

  test('undo of a deleted branch puts every card back in its place in the map', () => {
    const store = fresh(200);
    const before = JSON.stringify(store.doc.nodes);
    store.mutate('delete branch', (doc) => M.removeSubtree(doc, 'n3'));
    // The step names the cards taken out and what came before each, not every id.
    const { delta, counts } = store.log.entryOf(1);
    assert.equal(delta.order, undefined);
    assert.ok(delta.moves.every(([kind]) => kind === '-'));
    assert.equal(delta.moves.length, counts.removed);
    assert.equal(counts.reordered, 0);
    store.undo();
    assert.equal(JSON.stringify(store.doc.nodes), before);
    store.redo();
    store.undo();
    assert.equal(JSON.stringify(store.doc.nodes), before);
  });

  test('a card added at the end records no list of every id', () => {
    const store = fresh(500);
    store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'n1' }));
    const entry = store.log.entryOf(1);
    assert.equal(entry.delta.order, undefined);
    assert.equal(entry.counts.added, 1);
    const before = Object.keys(store.doc.nodes);
    store.undo();
    store.redo();
    assert.deepEqual(Object.keys(store.doc.nodes), before);
  });

  test('cards deleted or made out of map order come back in their places', () => {
    const store = createStore(M.makeDoc('x'));
    store.mutate('add', (doc) => {
      M.makeNode(doc, { parentId: 'n1' });
      M.makeNode(doc, { parentId: 'n1' });
    });
    const start = Object.keys(store.doc.nodes);
    // The last two cards, the later one first.
    store.mutate('delete', (doc) => {
      M.removeSubtree(doc, 'n3');
      M.removeSubtree(doc, 'n2');
    });
    store.undo();
    assert.deepEqual(Object.keys(store.doc.nodes), start);
    store.redo();
    assert.deepEqual(Object.keys(store.doc.nodes), ['n1']);
    store.undo();
    // A mutator that looks up a card before making it, then makes two.
    store.mutate('add two', (doc) => {
      assert.equal(doc.nodes.n5, undefined);
      M.makeNode(doc, {});
      M.makeNode(doc, {});
    });
    const made = Object.keys(store.doc.nodes);
    assert.deepEqual(made, [...start, 'n4', 'n5']);
    store.undo();
    assert.deepEqual(Object.keys(store.doc.nodes), start);
    store.redo();
    assert.deepEqual(Object.keys(store.doc.nodes), made);
  });
});

describe('theme and brightness stay outside the history', () => {
  test('a picked theme and brightness survive undo and redo of the steps around them', () => {
    const store = createStore(M.makeDoc('x'));
    store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'n1' }));
    applyTheme('contrast', store.doc, null);
    applyBrightness(1.5, store.doc, null);
    assert.equal(store.log.baselineIsInStep(), true);
    // Making a card writes the settings (the id counter), so its step holds them.
    store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'n1' }));
    const settings = store.log.entryOf(2).delta.fields.settings;
    assert.equal(settings.before.theme, 'contrast');
    assert.equal(settings.after.theme, 'contrast');
    applyTheme('bright', store.doc, null);
    while (store.undo());
    assert.equal(store.doc.settings.theme, 'bright');
    assert.equal(store.doc.settings.appBrightness, 1.5);
    assert.equal(store.doc.settings.nextId, 2);
    applyTheme('signal', store.doc, null);
    while (store.redo());
    assert.equal(store.doc.settings.theme, 'signal');
    assert.equal(store.doc.settings.nextId, 4);
    assert.equal(store.log.baselineIsInStep(), true);
  });

  test('a failed commit after a theme pick keeps the pick', () => {
    const store = createStore(M.makeDoc('x'));
    applyTheme('bright', store.doc, null);
    assert.throws(() =>
      store.mutate('fails', (doc) => {
        M.makeNode(doc, {});
        throw new Error('x');
      }),
    );
    assert.equal(store.doc.settings.theme, 'bright');
    assert.equal(store.doc.settings.nextId, 2);
  });
});

describe('selections', () => {
  test('deleting a selected card sends the smaller selection before change', () => {
    const store = fresh();
    store.setSelection(['n2', 'n3', 'ghost']);
    assert.deepEqual([...store.selection], ['n2', 'n3']);
    const seen = record(store, 'selection', 'change');
    store.mutate('delete', (doc) => M.removeSubtree(doc, 'n3'));
    assert.deepEqual(
      seen.map(([e]) => e),
      ['selection', 'change'],
    );
    assert.deepEqual([...seen[0][1]], ['n2']);
  });

  test('a card selection clears the shape selection; shape selection payload', () => {
    const store = fresh();
    const seen = record(store, 'shape-selection', 'selection');
    store.setShapeSelection(['INS1', 'INS9', 2]);
    assert.deepEqual(seen.pop(), ['shape-selection', { id: 'INS1', ids: ['INS1'] }]);
    store.setSelection(['n1']);
    assert.deepEqual(
      seen.map(([e]) => e),
      ['shape-selection', 'selection'],
    );
    assert.deepEqual(seen[0][1], { id: null, ids: [] });
    store.setShapeSelection(['INS1', 'INS2']);
    assert.deepEqual([...store.selection], ['n1']);
    assert.deepEqual(store.shapeSelection, ['INS1', 'INS2']);
  });
});

describe('page bus', () => {
  test('a listener that throws is logged and does not stop the others', () => {
    const logged = [];
    const store = createStore(M.makeDoc('x'), { console: { error: (...args) => logged.push(args) } });
    const calls = [];
    store.on('ping', () => calls.push(1));
    store.on('ping', () => {
      throw new Error('bad listener');
    });
    store.on('ping', () => calls.push(3));
    store.emit('ping', {});
    assert.deepEqual(calls, [1, 3]);
    assert.equal(logged[0][0], 'RororedAdi: a listener for "ping" threw:');
    assert.equal(logged[0][1].message, 'bad listener');
  });

  test('listeners added or removed during an emit do not change that emit', () => {
    const store = createStore(M.makeDoc('x'));
    const calls = [];
    let off;
    store.on('e', () => {
      calls.push('a');
      store.on('e', () => calls.push('late'));
      off();
    });
    off = store.on('e', () => calls.push('b'));
    store.emit('e');
    assert.deepEqual(calls, ['a', 'b']);
    calls.length = 0;
    store.emit('e');
    assert.deepEqual(calls, ['a', 'late']);
    assert.equal(store.hasListener('e'), true);
    assert.equal(store.hasListener('none'), false);
    store.emit('__proto__', 1);
  });

  test('a listener of change may commit', () => {
    const store = createStore(M.makeDoc('x'));
    let once = false;
    store.on('change', () => {
      if (once) return;
      once = true;
      store.mutate('follow-up', (doc) => M.setField(doc, 'n1', 'body', 'follow'));
    });
    store.mutate('first', (doc) => M.setField(doc, 'n1', 'text', 'first'));
    assert.equal(store.doc.nodes.n1.body, 'follow');
    assert.equal(store.log.all().length, 2);
  });
});

describe('the log', () => {
  test("limits are the page's: one change holds for every store, present and later", () => {
    const a = fresh();
    const b = fresh();
    for (let i = 0; i < 10; i++) b.mutate(`e${i}`, (doc) => M.setField(doc, 'n2', 'text', `t${i}`));
    assert.deepEqual(a.log.setLimits({ undoDepth: 3, logCap: 1 }), { undoDepth: 3, logCap: 3 });
    assert.equal(b.log.chain().length, 3);
    assert.equal(b.log.all().length, 3);
    assert.equal(b.log.stats().evicted, 7);
    assert.equal(fresh().log.UNDO_DEPTH, 3);
    assert.deepEqual(a.log.setLimits({ undoDepth: 9999, logCap: 'x' }), { undoDepth: 5000, logCap: 5000 });
    assert.deepEqual(a.log.setLimits({ undoDepth: 0.2, logCap: 1e9 }), { undoDepth: 1, logCap: 20000 });
  });

  test('a full log whose entries are all on the chain or pinned stays one over its cap', () => {
    const store = fresh();
    store.log.setLimits({ undoDepth: 3, logCap: 4 });
    for (let i = 0; i < 4; i++) store.mutate(`e${i}`, (doc) => M.setField(doc, 'n2', 'text', `t${i}`));
    // Steps 1 is off the chain: pin it, so every entry is held.
    store.log.pin(1);
    store.mutate('e4', (doc) => M.setField(doc, 'n2', 'text', 't4'));
    // 1 pinned, 3 on the chain, 2 neither: 2 is evicted.
    assert.deepEqual(
      store.log.all().map((e) => e.seq),
      [1, 3, 4, 5],
    );
    store.log.pin(3);
    store.mutate('e5', (doc) => M.setField(doc, 'n2', 'text', 't5'));
    assert.deepEqual(
      store.log.all().map((e) => e.seq),
      [1, 3, 4, 5, 6],
    );
    assert.equal(store.log.stats().evicted, 1);
  });

  test('durable history: only content steps; a move step maps to the content step before it', () => {
    const store = fresh();
    store.mutate('rename', (doc) => M.setField(doc, 'n2', 'text', 'x'));
    store.mutate('move', (doc) => M.setField(doc, 'n2', 'x', 55));
    store.mutate('rename again', (doc) => M.setField(doc, 'n2', 'text', 'y'));
    store.mutate('move again', (doc) => M.setField(doc, 'n3', 'y', 55));
    store.log.pin(2);
    store.log.pin(3);
    const durable = store.log.durable();
    assert.deepEqual(
      durable.entries.map((e) => e.seq),
      [1, 3],
    );
    assert.deepEqual(durable.chain, [1, 3]);
    assert.deepEqual(durable.pinned, [3]);
    assert.equal(durable.cursor, 1);
    assert.equal(durable.nextSeq, 5);
    assert.equal(durable.rev, store.doc.rev);
    assert.equal(store.log.nearestDurable(2), 1);
    assert.equal(store.log.nearestDurable(4), 3);
    assert.equal(store.log.nearestDurable(null), null);
    store.undo();
    store.undo();
    store.undo();
    assert.equal(store.log.durable().cursor, 0);
    store.mutate('branch', (doc) => M.setField(doc, 'n5', 'text', 'z'));
    assert.equal(store.log.nearestDurable(4), null);
    assert.equal(store.log.nearestDurable(3), 3);
  });

  test('stats, head, pins and forgetting', () => {
    const store = fresh();
    store.mutate('a', (doc) => M.setField(doc, 'n2', 'text', 'a'));
    store.mutate('b', (doc) => M.setField(doc, 'n2', 'x', 9));
    store.log.pin('2');
    store.log.pin(2);
    assert.deepEqual(store.log.pinned(), [2]);
    assert.equal(store.log.head(), 2);
    assert.deepEqual(store.log.stats(), {
      entries: 2,
      cap: 2000,
      depth: 100,
      chain: 2,
      cursor: 1,
      ops: 2,
      pinned: 1,
      evicted: 0,
      durable: 1,
    });
    store.doc.settings.name = "behind the store's back";
    assert.equal(store.log.baselineIsInStep(), false);
    store.resetHistory();
    assert.equal(store.log.baselineIsInStep(), true);
    assert.deepEqual(store.log.all(), []);
    assert.equal(store.log.cursor(), -1);
    store.mutate('c', (doc) => M.setField(doc, 'n2', 'text', 'c'));
    assert.equal(store.log.head(), 3);
  });
});

describe('history read back from a file', () => {
  function session() {
    const store = fresh(30, 7);
    store.mutate('rename', (doc) => M.setField(doc, 'n2', 'text', 'renamed'));
    store.mutate('move', (doc) => M.reparent(doc, 'n5', 'n1'));
    store.mutate('add', (doc) => M.makeNode(doc, { parentId: 'n1', text: 'added' }));
    return store;
  }

  test('a durable history read into a store of the same board undoes and redoes', () => {
    const a = session();
    const text = JSON.stringify(a.log.durable());
    const b = createStore(cloneValue(a.doc));
    assert.equal(b.log.hydrate(JSON.parse(text)), true);
    assert.deepEqual(b.log.chain(), [1, 2, 3]);
    assert.equal(b.log.cursor(), 2);
    const end = content(b.doc);
    while (b.undo());
    a.undo();
    a.undo();
    a.undo();
    assert.equal(content(b.doc), content(a.doc));
    while (b.redo());
    assert.equal(content(b.doc), end);
    b.mutate('new', (doc) => M.setField(doc, 'n2', 'body', 'x'));
    assert.equal(b.log.head(), 4);
  });

  test('refusals and cleaning', () => {
    const store = fresh();
    assert.equal(store.log.hydrate({}), false);
    assert.equal(store.log.hydrate(null), false);
    const ok = store.log.hydrate({
      entries: [
        { seq: 1, parent: null, label: 'x', delta: { nodes: {}, fields: {} } },
        { seq: 1, label: 'repeat', delta: { nodes: {}, fields: {} } },
        { seq: '2', delta: {} },
        { seq: 3, delta: { nodes: { 'bad id': { hasAfter: true, after: {} } }, fields: {} } },
        {
          seq: 4,
          delta: {
            nodes: { n1: { hasBefore: true, before: { text: 5, junk: 1 }, hasAfter: true, after: {} } },
            fields: { rev: {} },
          },
        },
        {
          seq: 5,
          delta: {
            nodes: { n1: { hasBefore: true, before: { text: 5, junk: 1 }, hasAfter: true, after: { text: 't' } } },
            fields: {},
          },
        },
      ],
      chain: [1, 5, 5, 9],
      cursor: 77,
      nextSeq: 2,
      pinned: [5, 8],
      evicted: -2,
    });
    assert.equal(ok, true);
    assert.deepEqual(
      store.log.all().map((e) => e.seq),
      [1, 5],
    );
    assert.deepEqual(store.log.chain(), [1, 5]);
    assert.equal(store.log.cursor(), 1);
    assert.deepEqual(store.log.pinned(), [5]);
    assert.equal(store.log.stats().evicted, 0);
    const entry = store.log.entryOf(5);
    assert.equal(entry.delta.nodes.n1.before.text, '5');
    assert.equal('junk' in entry.delta.nodes.n1.before, false);
    assert.equal(entry.counts.changed, 1);
    store.mutate('next', (doc) => M.setField(doc, 'n3', 'text', 'q'));
    assert.equal(store.log.head(), 6);
  });

  test('a tampered step that would make a cycle is not applied', () => {
    const store = fresh(10, 3);
    const doc = store.doc;
    const child = doc.nodes.n1.kids[0];
    // A step whose before side makes n1 a child of its own child.
    // Its after side does not even match the board: taking the step back
    // must restore what the board held, not what the file says.
    const before = { ...cloneValue(doc.nodes.n1), parentId: child };
    const after = { ...cloneValue(doc.nodes.n1), text: 'not what the board holds' };
    const tampered = {
      entries: [
        {
          seq: 1,
          parent: null,
          label: 'evil',
          delta: {
            nodes: { n1: { hasBefore: true, before, hasAfter: true, after } },
            fields: {},
            order: { before: ['n2', 'n1'], after: ['n1', 'n2'] },
          },
        },
      ],
      chain: [1],
      cursor: 0,
    };
    assert.equal(store.log.hydrate(tampered), true);
    const notices = record(store, 'notice', 'change');
    const rev = doc.rev;
    const was = content(doc);
    const nodesMap = doc.nodes;
    assert.equal(store.undo(), false);
    assert.equal(content(doc), was);
    assert.equal(doc.nodes, nodesMap);
    assert.equal(doc.rev, rev);
    assert.deepEqual(notices, [
      [
        'notice',
        {
          kind: 'bad',
          text: "That step of the saved history would break the board's tree, so it was not applied. Nothing was changed.",
        },
      ],
    ]);
  });
});

describe('differences', () => {
  test('diffDoc and applyDelta undo each other', () => {
    const a = normalizeBoard(generateBoard({ seed: 4, size: 30 })).doc;
    const b = cloneValue(a);
    delete b.nodes.n7;
    b.nodes.n3.text = 'changed';
    b.nodes.n4.x = 99;
    b.nodes.zz = { ...b.nodes.n3, id: 'zz' };
    b.settings.name = 'other';
    b.rev = 50;
    const delta = diffDoc(a, b);
    assert.equal(classifyOp(delta.nodes.n4), 'moved');
    assert.equal(classifyOp(delta.nodes.n3), 'changed');
    assert.equal(classifyOp(delta.nodes.n7), 'removed');
    assert.equal(classifyOp(delta.nodes.zz), 'added');
    assert.deepEqual(Object.keys(delta.fields), ['settings']);
    assert.ok(delta.order);
    assert.deepEqual(sideOf(delta.nodes.zz, true), { present: false, value: null });
    const back = applyDelta(cloneValue(b), delta, true);
    back.rev = a.rev;
    assert.equal(JSON.stringify(back), JSON.stringify(a));
    const forward = applyDelta(cloneValue(a), delta, false);
    forward.rev = b.rev;
    assert.equal(JSON.stringify(forward), JSON.stringify(b));
  });

  test("applyDelta lays a store's step, moves and all, on a plain copy in both directions", () => {
    const store = fresh(60);
    const start = cloneValue(store.doc);
    store.mutate('delete two', (doc) => {
      M.removeSubtree(doc, 'n30');
      M.removeSubtree(doc, 'n12');
      M.makeNode(doc, { parentId: 'n1' });
    });
    const { delta } = store.log.entryOf(1);
    assert.ok(delta.moves.length >= 3);
    const end = cloneValue(store.doc);
    const back = applyDelta(cloneValue(end), delta, true);
    assert.equal(JSON.stringify(back.nodes), JSON.stringify(start.nodes));
    const forward = applyDelta(cloneValue(start), delta, false);
    assert.equal(JSON.stringify(forward.nodes), JSON.stringify(end.nodes));
  });

  test('deep copies and comparisons of 200,000-deep values do not overflow', () => {
    const deep = deepValue(200000);
    const copy = cloneValue(deep);
    assert.notEqual(copy, deep);
    assert.equal(deepEqual(copy, deep), true);
    assert.equal(deepEqual(deep, deepValue(200000, 'other')), false);
    assert.equal(deepEqual({ a: 1, b: 2 }, { b: 2, a: 1 }), true);
    assert.equal(deepEqual([1], { 0: 1 }), false);
    assert.equal(Object.getPrototypeOf(cloneValue(Object.create(null))), null);
  });
});

describe('no edit goes around the store', () => {
  // Writes a mutator might make through the live document instead of its draft.
  const AROUND = [
    [
      "a card's field",
      (doc) => {
        doc.nodes.n2.text = 'around';
      },
    ],
    [
      "a card's kids",
      (doc) => {
        doc.nodes.n2.kids.push('n9');
      },
    ],
    [
      "a card's payload or tags",
      (doc) => {
        doc.nodes.n2.tags = ['x'];
      },
    ],
    [
      'the roots',
      (doc) => {
        doc.roots.push('n2');
      },
    ],
    [
      'the companion links',
      (doc) => {
        doc.companions.push(['n1', 'n2']);
      },
    ],
    [
      'a shape',
      (doc) => {
        doc.shapes.INS1.x = 5;
      },
    ],
    [
      'the memory store',
      (doc) => {
        doc.nodeMemory.records = {};
      },
    ],
  ];

  for (const [name, write] of AROUND) {
    test(`${name} written through the live document fails loudly, in a commit or outside`, () => {
      const store = fresh();
      const live = store.doc;
      const seen = record(store, 'change', 'history');
      const before = content(live);
      assert.throws(() => store.mutate('around', () => write(live)), TypeError);
      assert.throws(() => write(live), TypeError);
      assert.equal(content(live), before);
      assert.deepEqual(seen, []);
      assert.equal(store.log.all().length, 0);
      assert.equal(store.log.baselineIsInStep(), true);
    });
  }

  test("a card taken from store.doc before the commit cannot be changed inside it; the draft's copy can", () => {
    const store = fresh();
    const card = store.doc.nodes.n2;
    const seen = record(store, 'change');
    assert.throws(
      () =>
        store.mutate('stale', () => {
          card.text = 'stale';
        }),
      TypeError,
    );
    assert.deepEqual(seen, []);
    store.mutate('fresh', (doc) => {
      doc.nodes.n2.text = 'fresh';
    });
    assert.equal(store.doc.nodes.n2.text, 'fresh');
    assert.equal(seen.length, 1);
    store.undo();
    assert.equal(store.doc.nodes.n2, card);
  });

  test('small top-level values written through the live document are recorded with their undo', () => {
    const store = createStore(normalizeBoard(generateBoard({ seed: 2, size: 20, roots: 3, fanout: 2, depth: 2 })).doc);
    const live = store.doc;
    const roots = [...live.roots];
    store.mutate('rename board', () => {
      live.settings.name = 'raw';
    });
    store.mutate('new roots', () => {
      live.roots = [...live.roots].reverse();
    });
    assert.deepEqual(
      store.log.all().map((e) => Object.keys(e.delta.fields)),
      [['settings'], ['roots']],
    );
    assert.ok(Object.isFrozen(live.roots));
    store.undo();
    store.undo();
    assert.equal(live.settings.name, 'Board 2');
    assert.deepEqual(live.roots, roots);
    assert.equal(store.log.baselineIsInStep(), true);
  });

  test('a card added or taken out around the store fails the next commit that meets it, once', () => {
    const store = fresh();
    const live = store.doc;
    live.nodes.zz = { ...live.nodes.n3, id: 'zz', kids: [], parentId: null };
    delete live.nodes.n20;
    live.nodes.n7 = { ...live.nodes.n7, text: 'replaced around the store' };
    assert.equal(store.log.baselineIsInStep(), false);
    const seen = record(store, 'change');
    const order = Object.keys(live.nodes);
    for (const id of ['zz', 'n20', 'n7']) {
      assert.throws(() => store.mutate('meet', (doc) => void doc.nodes[id]), {
        message: `Card "${id}" was changed outside a commit, so this commit was refused. Every change to a board goes through store.mutate.`,
      });
    }
    assert.deepEqual(seen, []);
    // Taken as it is from then on: the card can be edited and the edit undone.
    assert.equal(store.log.baselineIsInStep(), true);
    store.mutate('rename', (doc) => M.setField(doc, 'zz', 'text', 'renamed'));
    store.mutate('delete', (doc) => M.removeSubtree(doc, 'n7'));
    store.undo();
    store.undo();
    assert.equal(live.nodes.zz.text, live.nodes.n3.text);
    assert.deepEqual(Object.keys(live.nodes), order);
  });

  test('values handed out by a commit are frozen once it ends, whether it landed or failed', () => {
    const store = fresh();
    let made;
    let read;
    store.mutate('add', (doc) => {
      made = M.makeNode(doc, { parentId: 'n1', text: 'made' });
      read = doc.nodes.n3;
    });
    assert.throws(() => {
      made.text = 'late';
    }, TypeError);
    assert.throws(() => {
      read.text = 'late';
    }, TypeError);
    let half;
    assert.throws(() =>
      store.mutate('fails', (doc) => {
        half = doc.nodes.n4;
        half.text = 'half';
        throw new Error('x');
      }),
    );
    assert.throws(() => {
      half.text = 'later';
    }, TypeError);
    assert.notEqual(store.doc.nodes.n4.text, 'half');
  });

  test('a card read inside a commit behaves like the card: same object each time, lists are lists, later writes are seen', () => {
    const store = fresh();
    const original = JSON.stringify(store.doc.nodes.n2);
    let held;
    store.mutate('edit', (doc) => {
      const card = doc.nodes.n2;
      const kids = card.kids;
      assert.equal(doc.nodes.n2, card);
      assert.equal(card.kids, kids);
      assert.equal(Array.isArray(kids), true);
      assert.equal(JSON.stringify(card), original);
      assert.deepEqual({ ...card }, JSON.parse(original));
      assert.deepEqual(Object.keys(card), Object.keys(JSON.parse(original)));
      kids.push('n99');
      card.tags = ['a'];
      assert.equal(kids.length, JSON.parse(original).kids.length + 1);
      assert.equal(doc.nodes.n2.kids.at(-1), 'n99');
      M.setField(doc, 'n2', 'text', 'through the model');
      assert.equal(card.text, 'through the model');
      held = card;
    });
    assert.equal(held.text, 'through the model');
    assert.deepEqual(held.tags, ['a']);
    assert.throws(
      () => {
        held.text = 'late';
      },
      {
        name: 'TypeError',
        message:
          'That value was read inside a commit that has ended, so it cannot be changed. Every change to a board goes through store.mutate.',
      },
    );
    assert.throws(() => held.kids.push('n100'), TypeError);
    store.undo();
    assert.equal(JSON.stringify(store.doc.nodes.n2), original);
  });

  test('a step shares the frozen cards with the document instead of copying them', () => {
    const store = fresh();
    const before = store.doc.nodes.n2;
    store.mutate('rename node', (doc) => M.setField(doc, 'n2', 'text', 'shared'));
    const op = store.log.entryOf(1).delta.nodes.n2;
    assert.equal(op.before, before);
    assert.equal(op.after, store.doc.nodes.n2);
    assert.ok(Object.isFrozen(op.after) && Object.isFrozen(op.after.kids));
    store.undo();
    assert.equal(store.doc.nodes.n2, before);
    // A card read but left as it was keeps its very object.
    const n3 = store.doc.nodes.n3;
    store.mutate('read only', (doc) => void doc.nodes.n3.text);
    assert.equal(store.doc.nodes.n3, n3);
  });
});

describe('a step costs the edit', () => {
  // A leaf from the middle of the map, so putting it back is not a plain append.
  function middleLeaf(doc) {
    const ids = Object.keys(doc.nodes);
    for (let i = ids.length >> 1; i < ids.length; i++) if (doc.nodes[ids[i]].kids.length === 0) return ids[i];
    return null;
  }

  function board(size) {
    return createStore(normalizeBoard(generateBoard({ seed: 7, size, fanout: 5, depth: 8, roots: 3 })).doc, {
      console: quiet,
    });
  }

  test('deleting one leaf stores the same few bytes on 1k and 20k cards; undo and redo keep the map order', () => {
    const sizes = [];
    for (const size of [1000, 20000]) {
      const store = board(size);
      const start = JSON.stringify(store.doc.nodes);
      const leaf = middleLeaf(store.doc);
      store.mutate('delete node', (doc) => M.removeSubtree(doc, leaf));
      const end = JSON.stringify(store.doc.nodes);
      const entry = store.log.entryOf(store.log.head());
      assert.equal(entry.delta.order, undefined);
      assert.equal(entry.delta.moves.length, 1);
      assert.deepEqual(entry.counts, { added: 0, changed: 1, removed: 1, moved: 0, fields: 0, reordered: 0, total: 2 });
      sizes.push(JSON.stringify(entry).length);
      store.undo();
      assert.equal(JSON.stringify(store.doc.nodes), start);
      store.redo();
      assert.equal(JSON.stringify(store.doc.nodes), end);
      store.undo();
      assert.equal(JSON.stringify(store.doc.nodes), start);
      assert.equal(store.log.baselineIsInStep(), true);
    }
    assert.ok(sizes[1] < 4000, `a step of ${sizes[1]} characters`);
    assert.ok(sizes[1] < sizes[0] * 1.5, `${sizes[1]} characters on 20k cards, ${sizes[0]} on 1k`);
  });

  test('500 one-leaf deletes on 20k cards make a history text well under 5 MB', () => {
    const store = board(20000);
    const rng = makeRng(9);
    const leaves = Object.keys(store.doc.nodes).filter((id) => store.doc.nodes[id].kids.length === 0);
    for (let i = 0; i < 500; i++) {
      const at = rng.int(leaves.length);
      const id = leaves[at];
      leaves[at] = leaves[leaves.length - 1];
      leaves.pop();
      store.mutate('delete node', (doc) => M.removeSubtree(doc, id));
    }
    const text = JSON.stringify(store.log.durable());
    assert.equal(store.log.durable().entries.length, 500);
    assert.ok(text.length < 5 * 1024 * 1024, `${text.length} characters`);
  });

  test("the order is recorded only when the cards' relative order changed", () => {
    const store = fresh(30);
    const start = Object.keys(store.doc.nodes);
    // Taken out and put back: the card now comes last.
    store.mutate('to the end', (doc) => {
      const card = doc.nodes.n5;
      delete doc.nodes.n5;
      doc.nodes.n5 = card;
    });
    const moved = store.log.entryOf(1);
    assert.equal(moved.counts.reordered, 1);
    assert.deepEqual(Object.keys(store.doc.nodes), [...start.filter((id) => id !== 'n5'), 'n5']);
    // A card made and dropped within one commit leaves no trace.
    store.mutate('churn', (doc) => {
      const temp = M.makeNode(doc, {});
      M.removeSubtree(doc, temp.id);
      M.setField(doc, 'n2', 'text', 'churned');
    });
    const churn = store.log.entryOf(2);
    assert.equal(churn.counts.reordered, 0);
    assert.deepEqual(Object.keys(churn.delta.nodes), ['n2']);
    store.undo();
    store.undo();
    assert.deepEqual(Object.keys(store.doc.nodes), start);
    store.redo();
    assert.equal(Object.keys(store.doc.nodes).at(-1), 'n5');
    assert.equal(store.log.baselineIsInStep(), true);
  });

  test('a history written by the previous build reads back, undoes and redoes exactly', async () => {
    const { readFile } = await import('node:fs/promises');
    const saved = JSON.parse(
      await readFile(new URL('./fixtures/history-previous-build.json', import.meta.url), 'utf8'),
    );
    assert.ok(
      saved.history.entries.some((e) => e.delta.order),
      'the fixture holds whole id lists',
    );
    const store = createStore(saved.board, { console: quiet });
    const end = content(store.doc);
    assert.equal(store.log.hydrate(saved.history), true);
    while (store.undo());
    assert.equal(content(store.doc), content(saved.start));
    while (store.redo());
    // The last step had been undone when the file was written; redo takes it too.
    assert.notEqual(content(store.doc), end);
    store.undo();
    assert.equal(content(store.doc), end);
    assert.equal(store.log.baselineIsInStep(), true);
  });

  test('moves read back from a file are checked', () => {
    const store = fresh();
    const step = (moves) => ({ seq: 1, delta: { nodes: {}, fields: {}, moves } });
    for (const moves of [5, [['*', 'n1']], [['-', 'bad id', null]], [['-', 'n1']], [['+', '']]]) {
      store.log.hydrate({ entries: [step(moves)], chain: [1] });
      assert.deepEqual(store.log.all(), [], JSON.stringify(moves));
    }
    store.log.hydrate({
      entries: [
        step([
          ['-', 'n1', null],
          ['+', 'n1'],
        ]),
      ],
      chain: [1],
    });
    assert.equal(store.log.entryOf(1).counts.reordered, 1);
    // Moves naming cards the step does not bring back change nothing but the order.
    const cards = JSON.stringify(Object.entries(store.doc.nodes).sort());
    store.log.hydrate({
      entries: [
        step([
          ['-', 'ghost', 'n2'],
          ['+', 'n4'],
          ['+', 'other'],
        ]),
      ],
      chain: [1],
    });
    assert.equal(store.undo(), true);
    assert.equal(store.redo(), true);
    assert.equal(JSON.stringify(Object.entries(store.doc.nodes).sort()), cards);
    assert.equal(store.log.baselineIsInStep(), true);
  });
});

// Seeded random edits, then every law of the history: undoing everything gives
// back the start exactly, redoing everything reaches the end.
describe('random edits against the undo laws', () => {
  const OPS = [
    (s, r, ids) =>
      s.mutate('add', (d) =>
        M.makeNode(d, {
          parentId: r.chance(0.8) ? r.pick(ids) : null,
          text: `t${r.int(1e6)}`,
          type: r.pick(['concept', 'image', 'comment']),
        }),
      ),
    (s, r, ids) => s.mutate('rename node', (d) => M.setField(d, r.pick(ids), 'text', `r${r.int(1e6)}`)),
    (s, r, ids) =>
      s.mutate('move node', (d) => {
        const n = d.nodes[r.pick(ids)];
        n.x = r.int(1000);
        n.updatedAt = M.nowIso();
      }),
    (s, r, ids) => s.mutate('tags', (d) => M.setField(d, r.pick(ids), 'tags', [`a${r.int(5)}`, 'b'])),
    (s, r, ids) => s.mutate('reparent node', (d) => M.reparent(d, r.pick(ids), r.pick(ids))),
    (s, r, ids) => s.mutate('delete', (d) => M.removeSubtree(d, r.pick(ids))),
    (s, r, ids) => s.mutate('make root', (d) => M.makeRoot(d, r.pick(ids))),
    (s, r, ids) => s.mutate('slice', (d) => M.sliceNode(d, r.pick(ids))),
    (s, r, ids) => s.mutate('link', (d) => M.linkCompanion(d, r.pick(ids), r.pick(ids))),
    (s, r, ids) =>
      s.mutate('unlink', (d) => {
        const l = d.companions[0];
        if (l) M.unlinkCompanion(d, l[0], l[1]);
      }),
    (s, r) =>
      s.mutate('insert shape', (d) =>
        M.makeShape(d, { shape: r.pick(['line', 'star', 'redaction-region']), w: r.int(300) }),
      ),
    (s, r) =>
      s.mutate('resize shape', (d) => {
        const id = Object.keys(d.shapes)[0];
        if (id) M.stepShapeSize(d, id, 1.5);
      }),
    (s) =>
      s.mutate('remove shape', (d) => {
        const id = Object.keys(d.shapes)[0];
        if (id) M.removeShape(d, id);
      }),
    (s, r, ids) =>
      s.mutate('scale node', (d) => M.setSize(d, r.pick(ids), { boxW: r.int(600), boxScale: r.chance(0.5) ? 2 : 0 })),
    (s, r, ids) =>
      s.mutate('memory', (d) => {
        d.nodeMemory = {
          ...d.nodeMemory,
          records: { ...d.nodeMemory.records, [`m${r.int(50)}`]: { id: 'm', nodeId: r.pick(ids), body: 'b' } },
        };
      }),
    (s, r) =>
      s.mutate('settings', (d) => {
        d.settings.name = `name ${r.int(9)}`;
      }),
    (s, r, ids) => {
      try {
        s.mutate('fails', (d) => {
          M.setField(d, r.pick(ids), 'text', 'never');
          M.makeNode(d, {});
          throw new Error('x');
        });
      } catch {
        // Expected: a failed commit leaves nothing behind.
      }
    },
    (s) => {
      const next = cloneValue(s.doc);
      next.settings.name = 'replaced';
      delete next.nodes[Object.keys(next.nodes).pop()];
      s.mutate('replace', next);
    },
    (s, r, ids) =>
      s.mutate('delete two', (d) => {
        const [a, b] = [r.pick(ids), r.pick(ids)].sort();
        M.removeSubtree(d, b);
        M.removeSubtree(d, a);
      }),
    (s) =>
      s.mutate('add two', (d) => {
        void d.nodes[`n${d.settings.nextId + 1}`];
        M.makeNode(d, {});
        M.makeNode(d, {});
      }),
    (s) => s.undo(),
    (s) => s.redo(),
  ];

  for (const seed of [11, 12, 13]) {
    test(`1,000 operations, seed ${seed}`, () => {
      const store = createStore(
        normalizeBoard(generateBoard({ seed, size: 60, fanout: 4, depth: 5, companions: 10, shapes: 2 })).doc,
        { console: quiet },
      );
      store.log.setLimits({ undoDepth: 5000, logCap: 20000 });
      const rng = makeRng(seed);
      const start = content(store.doc);
      for (let i = 0; i < 1000; i++) {
        const ids = Object.keys(store.doc.nodes);
        if (ids.length === 0) {
          store.mutate('seed', (d) => M.makeNode(d, {}));
          continue;
        }
        rng.pick(OPS)(store, rng, ids);
      }
      while (store.redo());
      const end = content(store.doc);
      let undone = 0;
      while (store.undo()) undone += 1;
      assert.ok(undone > 200, `only ${undone} steps to undo`);
      assert.equal(content(store.doc), start, `undo-all failed for seed ${seed}`);
      assert.equal(store.log.baselineIsInStep(), true);
      let redone = 0;
      while (store.redo()) redone += 1;
      assert.equal(redone, undone);
      assert.equal(content(store.doc), end, `redo-all failed for seed ${seed}`);
    });
  }
});

// The same laws one step at a time, with cards keyed like array indices (the
// engine lists those first, whatever order they came in): after every commit,
// undo gives back the document before it, map order included, and redo the
// document after it.
describe('random edits, one step at a time', () => {
  function withIndexKeys(raw, names) {
    const rename = (id) => names[id] ?? id;
    const nodes = {};
    for (const id of Object.keys(raw.nodes)) {
      const node = raw.nodes[id];
      nodes[rename(id)] = {
        ...node,
        id: rename(id),
        parentId: node.parentId === null ? null : rename(node.parentId),
        kids: node.kids.map(rename),
      };
    }
    return { ...raw, nodes, roots: raw.roots.map(rename) };
  }

  const STEPS = [
    (s, r, ids) => s.mutate('add', (d) => M.makeNode(d, { parentId: r.chance(0.8) ? r.pick(ids) : null })),
    (s, r, ids) => s.mutate('rename node', (d) => M.setField(d, r.pick(ids), 'text', `r${r.int(1e6)}`)),
    (s, r, ids) => s.mutate('delete', (d) => M.removeSubtree(d, r.pick(ids))),
    (s, r, ids) => s.mutate('reparent node', (d) => M.reparent(d, r.pick(ids), r.pick(ids))),
    (s, r, ids) =>
      s.mutate('to the end', (d) => {
        const id = r.pick(ids);
        const card = d.nodes[id];
        delete d.nodes[id];
        d.nodes[id] = card;
      }),
    (s, r, ids) =>
      s.mutate('index key', (d) => {
        const id = String(r.int(500));
        if (!(id in d.nodes)) d.nodes[id] = { ...d.nodes[r.pick(ids)], id, kids: [], parentId: null };
      }),
    (s) =>
      s.mutate('reverse map', (d) => {
        const next = {};
        for (const id of Object.keys(d.nodes).reverse()) next[id] = d.nodes[id];
        d.nodes = next;
      }),
    (s, r, ids) =>
      s.mutate('churn', (d) => {
        const made = [M.makeNode(d, {}), M.makeNode(d, {})];
        M.removeSubtree(d, made[r.int(2)].id);
        M.removeSubtree(d, r.pick(ids));
      }),
    (s, r) => {
      const next = cloneValue(s.doc);
      const ids = Object.keys(next.nodes);
      delete next.nodes[r.pick(ids)];
      s.mutate('replace', next);
    },
    (s, r, ids) =>
      s.mutate('roots', (d) => {
        d.roots = [...d.roots].reverse();
        M.makeRoot(d, r.pick(ids));
      }),
    (s, r, ids) => {
      try {
        s.mutate('fails', (d) => {
          M.removeSubtree(d, r.pick(ids));
          M.makeNode(d, {});
          throw new Error('x');
        });
      } catch {
        /* left nothing behind */
      }
    },
    (s, r, ids) => {
      assert.throws(() => {
        s.doc.nodes[r.pick(ids)].text = 'around';
      }, TypeError);
    },
  ];

  for (const seed of [21, 22]) {
    test(`400 steps, seed ${seed}`, () => {
      const raw = withIndexKeys(generateBoard({ seed, size: 50, fanout: 3, depth: 4 }), {
        n3: '3',
        n10: '10',
        n40: '200',
      });
      const store = createStore(normalizeBoard(raw).doc, { console: quiet });
      const rng = makeRng(seed);
      for (let i = 0; i < 400; i++) {
        const ids = Object.keys(store.doc.nodes);
        const before = content(store.doc);
        const head = store.log.head();
        if (ids.length === 0) store.mutate('seed', (d) => M.makeNode(d, {}));
        else rng.pick(STEPS)(store, rng, ids);
        const after = content(store.doc);
        if (store.log.head() === head) {
          assert.equal(after, before, `step ${i} changed the board without a step`);
          continue;
        }
        assert.equal(store.undo(), true);
        assert.equal(
          content(store.doc),
          before,
          `undo of step ${i} (${store.log.entryOf(store.log.chain().at(-1))?.label})`,
        );
        assert.equal(store.redo(), true);
        assert.equal(content(store.doc), after, `redo of step ${i}`);
        assert.equal(store.log.baselineIsInStep(), true);
      }
    });
  }
});

test('changes made while unrecorded are re-based: no step, no save, and undo takes back only recorded steps', () => {
  const doc = M.makeDoc('t');
  const store = createStore(doc);
  const heard = [];
  store.on('change', (p) => heard.push([p.label, p.rebased === true]));
  store.mutate('user edit', (d) => {
    d.settings.nodeSpacing = 2;
  });
  const answer = store.unrecorded(() => {
    store.mutate('toggle grid', (d) => {
      d.settings.showGrid = true;
    });
    store.mutate('tutorial card', (d) => {
      M.makeNode(d, { text: 'A new card' });
    });
    return 'done';
  });
  assert.equal(answer, 'done');
  store.rebase('tutorial card removed', (d) => {
    for (const id of Object.keys(d.nodes)) if (d.nodes[id].text === 'A new card') M.removeSubtree(d, id);
  });
  store.unrecorded(() =>
    store.mutate('grid back', (d) => {
      d.settings.showGrid = false;
    }),
  );
  assert.deepEqual(heard, [
    ['user edit', false],
    ['toggle grid', true],
    ['tutorial card', true],
    ['tutorial card removed', true],
    ['grid back', true],
  ]);
  assert.deepEqual(
    store.log.chain().map((s) => store.log.entryOf(s).label),
    ['user edit'],
  );
  assert.throws(
    () =>
      store.unrecorded(() => {
        throw new Error('boom');
      }),
    /boom/,
  );
  store.mutate('after', (d) => {
    d.settings.name = 'after';
  });
  assert.deepEqual(
    store.log.chain().map((s) => store.log.entryOf(s).label),
    ['user edit', 'after'],
    'a failed act leaves recording on',
  );
  assert.equal(store.undo(), true);
  assert.equal(store.undo(), true);
  assert.equal(store.undo(), false, 'nothing the user did not do is left to undo');
  assert.equal(store.doc.settings.showGrid, undefined, 'the board is as it was before any of it');
});

describe('a large board is frozen after it is drawn', () => {
  // A board past what is frozen at once, its later slices held until the test runs them.
  function large() {
    const tasks = [];
    const doc = normalizeBoard(
      generateBoard({ seed: 7, size: SETTLE_AT_ONCE + 3 * SETTLE_SLICE, fanout: 4, depth: 7 }),
    ).doc;
    const store = createStore(doc, { console: quiet, later: (fn) => tasks.push(fn) });
    const ids = Object.keys(store.doc.nodes);
    const frozen = () =>
      ids.filter((id) => Object.isFrozen(store.doc.nodes[id]) && Object.isFrozen(store.doc.nodes[id].kids)).length;
    return { store, ids, tasks, frozen };
  }

  test('the first cards at once, the others a slice a task, until every card is', () => {
    const { ids, tasks, frozen } = large();
    assert.equal(frozen(), SETTLE_AT_ONCE);
    for (let n = 1; n <= 3; n++) {
      assert.equal(tasks.length, 1, 'one slice waits at a time');
      tasks.shift()();
      assert.equal(frozen(), Math.min(ids.length, SETTLE_AT_ONCE + n * SETTLE_SLICE));
    }
    assert.equal(tasks.length, 0);
  });

  // Whatever changes or checks the board first freezes the cards still waiting.
  const FIRST = [
    ['a commit', (store, id) => store.mutate('rename node', (d) => M.setField(d, id, 'text', 'renamed'))],
    ['the baseline check', (store) => assert.equal(store.log.baselineIsInStep(), true)],
    ['a history reset', (store) => store.resetHistory()],
  ];
  for (const [name, act] of FIRST) {
    test(`${name} before the slices ran finds every card frozen and the history in step`, () => {
      const { store, ids, tasks, frozen } = large();
      const late = ids.at(-1);
      act(store, late);
      assert.equal(frozen(), ids.length);
      assert.throws(() => {
        store.doc.nodes[late].text = 'around the store';
      }, TypeError);
      assert.equal(store.log.baselineIsInStep(), true);
      for (const task of tasks.splice(0)) task();
      assert.equal(frozen(), ids.length, 'a slice left over changes nothing');
    });
  }
});
