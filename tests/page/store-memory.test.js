// What a store keeps on the heap beside its board: no second board, and steps
// that cost their edit. Runs in its own process (a file of its own), with the
// collector reachable, so the heap figures are the store's alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { normalizeBoard } from '../../dist-app/src/model/cleaners.js';
import { generateBoard, makeRng } from './fixtures/board-gen.js';

setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc');

// What the running turn still holds is only freed once it ends.
async function heap() {
  await new Promise((resolve) => setTimeout(resolve, 20));
  for (let i = 0; i < 4; i++) gc();
  return process.memoryUsage().heapUsed;
}

const MB = 1024 * 1024;

test('a store on 20k cards keeps at most 1.5x the parsed board; 500 one-leaf deletes add under 5 MB', async () => {
  const restore = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) });
  try {
    const text = JSON.stringify(
      normalizeBoard(generateBoard({ seed: 7, size: 20000, fanout: 5, depth: 8, roots: 3 })).doc,
    );
    const empty = await heap();
    const doc = JSON.parse(text);
    const board = (await heap()) - empty;
    const store = createStore(doc);
    const both = (await heap()) - empty;
    assert.ok(both <= 1.5 * board, `board ${(board / MB).toFixed(1)} MB, with its store ${(both / MB).toFixed(1)} MB`);

    const rng = makeRng(4);
    const leaves = Object.keys(doc.nodes).filter((id) => doc.nodes[id].kids.length === 0);
    const before = await heap();
    for (let i = 0; i < 500; i++) {
      const at = rng.int(leaves.length);
      const id = leaves[at];
      leaves[at] = leaves[leaves.length - 1];
      leaves.pop();
      store.mutate('delete node', (d) => M.removeSubtree(d, id));
    }
    const grown = (await heap()) - before;
    assert.equal(store.log.all().length, 500);
    assert.ok(grown < 5 * MB, `500 deletes grew the heap by ${(grown / MB).toFixed(1)} MB`);
    // The text stays alive to the end, so it never counts against the board.
    assert.equal(text.length > 0 && Object.keys(store.doc.nodes).length, 19500);
  } finally {
    restore();
  }
});
