import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { world } from './board-fixture.js';
import { gateResidentTools, NO_TURN_OPEN } from '../../../dist-app/src/ai/index.js';

const worlds = [];
after(() => worlds.forEach((w) => w.restore()));

describe("the seat's program reaches the board only during a chat turn", () => {
  test('a mutation with no turn running is refused and changes nothing; reads go through; a running turn lets it in', async () => {
    const w = world();
    worlds.push(w);
    let running = false;
    const tools = gateResidentTools(w.seat('helper', 'human-hands'), () => running);
    const before = JSON.stringify(w.store.doc.nodes);
    const rev = w.store.doc.rev;
    const refused = await tools.executeWaveAsync([
      { id: 'c1', name: 'add_node', input: { parentId: 'n1', text: 'Alpha' } },
    ]);
    assert.deepEqual(refused, [
      { id: 'c1', name: 'add_node', isError: true, result: { ok: false, reason: NO_TURN_OPEN } },
    ]);
    assert.equal(
      NO_TURN_OPEN,
      'No turn of yours is open on this board any more, so this change was not made. Stop here; the person will ask again if they want it.',
    );
    assert.equal(JSON.stringify(w.store.doc.nodes), before);
    assert.equal(w.store.doc.rev, rev);
    const read = await tools.executeWaveAsync([{ id: 'c2', name: 'read_board', input: {} }]);
    assert.equal(read[0].isError, false);
    running = true;
    const made = await tools.executeWaveAsync([
      { id: 'c3', name: 'add_node', input: { parentId: 'n1', text: 'Alpha' } },
    ]);
    assert.equal(made[0].isError, false);
    assert.ok(Object.values(w.store.doc.nodes).some((n) => n.text === 'Alpha'));
  });
});
