// Test page for the board store in the browser engine that runs it: frozen cards, the views a
// commit hands out, and steps that record moves instead of id lists. Each check's outcome is
// kept on `window.storeChecks` for Chromium and reported through the bridge ("e2e" page
// problems) for the desktop test, which reads the shell log.
import { createStore } from './src/store/store.js';
import * as M from './src/model/model.js';
import { report } from './e2e-kit.js';

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

function throwsType(write) {
  try {
    write();
  } catch (error) {
    return error instanceof TypeError;
  }
  return false;
}

// A board of `size` cards, a few levels deep, made by the model in one commit and then taken
// as the start of the history.
function board(size) {
  const store = createStore(M.makeDoc('checks'));
  store.mutate('grow', (d) => {
    const open = ['n1'];
    for (let i = 1; i < size; i++) {
      const parent = open[Math.floor(i / 4) % open.length];
      const made = M.makeNode(d, { parentId: parent, text: `card ${i}` });
      open.push(made.id);
    }
  });
  store.resetHistory();
  return store;
}

const CHECKS = {
  'writes around the store fail': () => {
    const store = board(20);
    const live = store.doc;
    const card = live.nodes.n2;
    const changes = [];
    store.on('change', (c) => changes.push(c));
    expect(
      throwsType(() => {
        card.text = 'around';
      }),
      'a card write outside a commit',
    );
    expect(
      throwsType(() =>
        store.mutate('stale', () => {
          card.text = 'around';
        }),
      ),
      'a stale card inside a commit',
    );
    expect(
      throwsType(() =>
        store.mutate('live', () => {
          live.nodes.n2.kids.push('n9');
        }),
      ),
      'the live kids inside a commit',
    );
    expect(
      throwsType(() => {
        live.roots.push('n2');
      }),
      'the roots outside a commit',
    );
    expect(changes.length === 0 && card.text === 'card 1', 'nothing changed');
  },
  'views read and write like the card': () => {
    const store = board(20);
    const original = JSON.stringify(store.doc.nodes.n2);
    let held;
    store.mutate('edit', (d) => {
      const card = d.nodes.n2;
      const kids = card.kids;
      expect(d.nodes.n2 === card && card.kids === kids, 'one view per value');
      expect(Array.isArray(kids), 'a list stays a list');
      expect(JSON.stringify(card) === original, 'the view serialises as the card');
      expect(JSON.stringify({ ...card }) === original, 'a spread copies the card');
      kids.push('n99');
      M.setField(d, 'n2', 'text', 'edited');
      expect(card.text === 'edited' && kids.at(-1) === 'n99', 'later writes are seen');
      held = card;
    });
    expect(held.text === 'edited', 'a held view reads on');
    expect(
      throwsType(() => {
        held.text = 'late';
      }),
      'a held view refuses writes',
    );
    store.undo();
    expect(JSON.stringify(store.doc.nodes.n2) === original, 'undo gives the card back');
  },
  'a one-leaf delete records one move and comes back in its place': () => {
    const store = board(3000);
    const ids = Object.keys(store.doc.nodes);
    const leaf = ids.slice(ids.length >> 1).find((id) => store.doc.nodes[id].kids.length === 0);
    const cards = JSON.stringify(store.doc.nodes);
    store.mutate('delete node', (d) => M.removeSubtree(d, leaf));
    const after = JSON.stringify(store.doc.nodes);
    const entry = store.log.entryOf(store.log.head());
    expect(!('order' in entry.delta) && entry.delta.moves.length === 1, 'one move, no id list');
    expect(JSON.stringify(entry).length < 4000, `a step of ${JSON.stringify(entry).length} characters`);
    store.undo();
    expect(JSON.stringify(store.doc.nodes) === cards, 'undo puts the card back in its place');
    store.redo();
    expect(JSON.stringify(store.doc.nodes) === after, 'redo takes it out again');
  },
  'every step undoes to the board before it': () => {
    const store = board(60);
    let seed = 7;
    const next = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const ops = [
      (d, ids) => M.makeNode(d, { parentId: ids[next(ids.length)] }),
      (d, ids) => M.removeSubtree(d, ids[next(ids.length)]),
      (d, ids) => M.reparent(d, ids[next(ids.length)], ids[next(ids.length)]),
      (d, ids) => M.setField(d, ids[next(ids.length)], 'text', `t${next(1000)}`),
      (d, ids) => {
        const id = ids[next(ids.length)];
        const card = d.nodes[id];
        delete d.nodes[id];
        d.nodes[id] = card;
      },
      (d) => {
        const map = {};
        for (const id of Object.keys(d.nodes).reverse()) map[id] = d.nodes[id];
        d.nodes = map;
      },
    ];
    for (let i = 0; i < 150; i++) {
      const ids = Object.keys(store.doc.nodes);
      if (ids.length === 0) break;
      const before = JSON.stringify(store.doc.nodes);
      const seq = store.mutate('step', (d) => ops[next(ops.length)](d, ids));
      if (seq === null) continue;
      const after = JSON.stringify(store.doc.nodes);
      store.undo();
      expect(JSON.stringify(store.doc.nodes) === before, `undo of step ${i}`);
      store.redo();
      expect(JSON.stringify(store.doc.nodes) === after, `redo of step ${i}`);
    }
    expect(store.log.baselineIsInStep(), 'nothing unrecorded');
  },
};

const results = [];
for (const [name, check] of Object.entries(CHECKS)) {
  try {
    check();
    results.push({ name, ok: true });
  } catch (error) {
    results.push({ name, ok: false, detail: String(error && error.message) });
  }
}
window.storeChecks = results;
document.getElementById('log').textContent = results
  .map((r) => `${r.ok ? 'ok' : 'FAILED'} ${r.name}${r.detail ? `: ${r.detail}` : ''}`)
  .join('\n');
report('store-checks', { results });
