import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { world } from './board-fixture.js';
import { createJournal } from '../../../dist-app/src/ai/journal.js';
import { createLockStore } from '../../../dist-app/src/ai/locks.js';
import { createQueue } from '../../../dist-app/src/ai/branch-queue.js';
import { decide } from '../../../dist-app/src/ai/branch-decision.js';
import { chainOf } from '../../../dist-app/src/ai/branch-shape.js';

const worlds = [];
function fresh() {
  const w = world();
  worlds.push(w);
  return w;
}
after(() => worlds.forEach((w) => w.restore()));

// Agent A edits n5 (under n1), so A holds the branch n5 > n7.
async function heldWorld() {
  const w = fresh();
  const a = w.seat('worker:a:1');
  const b = w.seat('worker:b:1');
  const first = await w.call(a, 'edit_node', { id: 'n5', text: 'A was here' });
  assert.equal(first.result.ok, true);
  return { w, a, b };
}

describe('two invited agents on one board', () => {
  test('a held edit waits in line, collapses on resend, and a different tool there is refused', async () => {
    const { w, b } = await heldWorld();
    const rev = w.store.doc.rev;
    const held = await w.call(b, 'edit_node', { id: 'n7', text: 'B wants this' });
    assert.equal(held.isError, false);
    assert.equal(held.result.state, 'queued');
    assert.equal(held.result.position, 1);
    assert.equal(held.result.total, 1);
    assert.match(
      held.result.reason,
      /^Branch busy\. worker:a:1 is editing node n5 'A was here' and everything under it\. Your edit to node n7 'N7' is waiting in line, not rejected\. Position 1 of 1\. It runs when worker:a:1 finishes or goes quiet\.\nDo not resend it\./,
    );
    assert.equal(w.store.doc.rev, rev);
    const again = await w.call(b, 'edit_node', { id: 'n7', text: 'B, second thought' });
    assert.equal(again.result.state, 'queued');
    assert.equal(w.locks.queue.size, 1);
    assert.equal(w.locks.queue.rowsFor('n7')[0].args.text, 'B, second thought');
    const other = await w.call(b, 'set_collapsed', { id: 'n7', collapsed: true });
    assert.equal(other.result.ok, true, 'a claim-irrelevant write is never held');
    const stop = await w.call(b, 'colour_child_lines', { id: 'n7', hex: '#fff' });
    assert.equal(stop.result.state, undefined);
  });

  test('STOP_SENDING for a second different edit on a waiting target; PROTECTED_ANCESTOR for deleting n1, while editing n1 runs', async () => {
    const { w, b } = await heldWorld();
    await w.call(b, 'edit_node', { id: 'n7', text: 'waiting' });
    const stop = await w.call(b, 'attach_link', { id: 'n7', url: 'https://example.org' });
    assert.equal(stop.isError, true);
    assert.equal(
      stop.result.reason,
      "You already have an edit waiting on node n7 'N7'. Stop sending to that branch and wait for the release message. Further sends there are refused, not queued.",
    );
    const del = await w.call(b, 'delete_subtree', { id: 'n1' });
    assert.equal(del.result.state, 'queued');
    assert.equal(
      del.result.reason,
      "node n1 'N1' is a parent of the branch worker:a:1 is editing, so it cannot be deleted, moved, made a root, replaced or turned into a note. You can still rename it, restyle it and add children. Your delete waits, position 1 of 1.",
    );
    const edit = await w.call(b, 'edit_node', { id: 'n1', text: 'renamed by B' });
    assert.equal(edit.result.ok, true);
    assert.equal(edit.result.state, undefined);
    assert.equal(w.store.doc.nodes.n1.text, 'renamed by B');
  });

  test('a claim on a top-level node covers only that node', async () => {
    const w = fresh();
    const a = w.seat('worker:a:1');
    const b = w.seat('worker:b:1');
    await w.call(a, 'edit_node', { id: 'n1', text: 'A on the root' });
    const child = await w.call(b, 'edit_node', { id: 'n6', text: 'B on a child' });
    assert.equal(child.result.state, undefined);
    assert.equal(w.store.doc.nodes.n6.text, 'B on a child');
  });

  test('90 s later the next wave of anyone runs the waiting edit in its commit; the waiter hears the previous owner finished', async () => {
    const { w, a, b } = await heldWorld();
    await w.call(b, 'edit_node', { id: 'n7', text: "B's edit" });
    w.advance(90_000);
    const reader = await w.call(a, 'read_node', { id: 'n2' });
    assert.equal(reader.result.ok, true);
    assert.equal(w.store.doc.nodes.n7.text, "B's edit");
    assert.match(
      reader.result.notices[0],
      /^Your claim on node n5 'A was here' ended because 90 seconds passed with no accepted write\./,
    );
    const next = await w.call(b, 'read_node', { id: 'n2' });
    assert.deepEqual(next.result.notices, [
      "the previous owner finished with node n5 'A was here'. Your 1 waiting edit ran just now.",
    ]);
    assert.ok(
      w.journal
        .list()
        .some(
          (r) => r.actor === 'worker:b:1' && r.action === 'edit_node' && r.outcome === 'ok' && r.nodes.includes('n7'),
        ),
    );
  });

  test("with no agent calling, the store's own housekeeping runs a waiting edit once the claim lapses", async () => {
    const { w, b } = await heldWorld();
    await w.call(b, 'edit_node', { id: 'n7', text: 'ran by itself' });
    assert.ok(w.timers.size > 0, 'a wake-up is booked at the lapse');
    w.advance(90_000);
    w.timers.fire();
    assert.equal(w.store.doc.nodes.n7.text, 'ran by itself');
    assert.equal(w.locks.queue.size, 0);
  });

  test('a disconnect releases the claim and the waiting edit runs at the next wake-up, not at the deadline', async () => {
    const { w, a, b } = await heldWorld();
    await w.call(b, 'edit_node', { id: 'n7', text: 'after A left' });
    assert.equal(a.disconnect(), 1);
    w.timers.fire();
    assert.equal(w.store.doc.nodes.n7.text, 'after A left');
  });

  test('a held edit fenced with expectedRev is dropped at the drain once the board moved on, and its owner is told', async () => {
    const { w, a, b } = await heldWorld();
    const rev = w.store.doc.rev;
    const held = await w.call(b, 'edit_node', { id: 'n7', text: 'fenced', expectedRev: rev });
    assert.equal(held.result.state, 'queued');
    await w.call(a, 'edit_node', { id: 'n5', text: 'A again' });
    w.advance(90_000);
    w.timers.fire();
    assert.equal(w.store.doc.nodes.n7.text, 'N7');
    const next = await w.call(b, 'read_node', { id: 'n2' });
    assert.deepEqual(next.result.notices, [
      `Your waiting edit to node n7 'N7' was fenced against revision ${rev} and the board has moved on, so it was cancelled and nothing changed. The earlier do-not-resend no longer applies. Read the node again and send it once more if you still want it.`,
    ]);
  });

  test("the in-app seat's move of n5 releases A's claim, runs B's waiting edit, and tells A", async () => {
    const { w, a, b } = await heldWorld();
    await w.call(b, 'edit_node', { id: 'n7', text: 'B after the human' });
    const helper = w.seat('helper', 'human-hands');
    const moved = await w.call(helper, 'move_node', { id: 'n5', newParentId: 'n2' });
    assert.equal(moved.result.ok, true);
    assert.equal(w.store.doc.nodes.n7.text, 'B after the human');
    const told = await w.call(a, 'read_node', { id: 'n2' });
    assert.match(told.result.notices[0], /ended because the human made a structural change inside it/);
    const bTold = await w.call(b, 'read_node', { id: 'n2' });
    assert.match(bTold.result.notices[0], /^The human finished with node n5/);
  });

  test('a waiting structural edit whose target moved is dropped with DROPPED_MOVED', async () => {
    const { w, b } = await heldWorld();
    const held = await w.call(b, 'move_node', { id: 'n7', newParentId: 'n6' });
    assert.equal(held.result.state, 'queued');
    const helper = w.seat('helper', 'human-hands');
    await w.call(helper, 'move_node', { id: 'n7', newParentId: 'n2' });
    w.advance(90_000);
    w.timers.fire();
    assert.equal(w.store.doc.nodes.n7.parentId, 'n2');
    const told = await w.call(b, 'read_node', { id: 'n2' });
    assert.ok(told.result.notices.some((n) => n.startsWith("node n7 'N7' moved while your structural edit waited")));
  });

  test('a wave of three edits behind a claim: all three queued behind the same holder, the read still answers', async () => {
    const { w, b } = await heldWorld();
    const rows = await b.executeWaveAsync([
      { id: '1', name: 'edit_node', input: { id: 'n7', text: 'one' } },
      { id: '2', name: 'add_node', input: { parentId: 'n6', text: 'two' } },
      { id: '3', name: 'read_node', input: { id: 'n6' } },
      { id: '4', name: 'edit_node', input: { id: 'n6', text: 'three' } },
    ]);
    assert.deepEqual(
      rows.map((r) => r.result.state ?? 'ran'),
      ['queued', 'queued', 'ran', 'queued'],
    );
    assert.ok(rows.every((r, i) => i === 2 || /worker:a:1 is editing node n5/.test(r.result.reason)));
  });

  test('boardReplaced tells every owner once and clears claims and waits', async () => {
    const { w, a, b } = await heldWorld();
    await w.call(b, 'edit_node', { id: 'n7', text: 'x' });
    assert.equal(a.boardReplaced(), 2);
    assert.equal(w.locks.size, 0);
    assert.equal(w.locks.queue.size, 0);
    assert.match((await w.call(b, 'read_node', { id: 'n2' })).result.notices[0], /^The whole board was replaced/);
  });
});

describe('lock parts on their own', () => {
  test('the lock store refuses an unclocked or disordered build', () => {
    assert.throws(() => createLockStore({}), /createLockStore needs the host clock injected/);
    assert.throws(
      () => createLockStore({ now: () => 0, timeouts: { implicit: 5000, explicit: 4000, queueDeadline: 300000 } }),
      /^Error: the claim timeouts are out of order: the queue deadline must exceed every claim idle timeout \(\[5000,4000,300000\]\)\.$/,
    );
  });

  test("acquire merges and widens the owner's own claims and absorbs those below", () => {
    let t = 0;
    const parents = { a: null, b: 'a', c: 'b' };
    const parentOf = (id) => parents[id] ?? null;
    const locks = createLockStore({ now: () => t, timers: null });
    assert.equal(locks.acquire(parentOf, 'c', 'x').scope, 'subtree');
    const wide = locks.acquire(parentOf, 'b', 'x');
    assert.equal(wide.merged, false);
    assert.equal(locks.size, 1, 'the claim on c is absorbed');
    assert.deepEqual(locks.acquire(parentOf, 'c', 'y'), { ok: false, holder: 'x', holdRoot: 'b' });
    t = 90_000;
    assert.equal(locks.sweep().length, 1);
  });

  test('decision: a chain 4096 deep with 200 claims stays bounded and finds the covering claim', () => {
    const parentOf = (id) => (id === 'n0' ? null : `n${Number(id.slice(1)) - 1}`);
    assert.equal(chainOf(parentOf, 'n10000').length, 4096);
    const claims = Array.from({ length: 200 }, (_, i) => ({
      root: `n${5000 + i * 20}`,
      owner: `o${i}`,
      scope: 'subtree',
    }));
    const verdict = decide({
      parentOf,
      claims,
      request: { owner: 'me', mode: 'named', target: 'n8999', writes: ['text'] },
    });
    assert.equal(verdict.action, 'queue');
    assert.equal(verdict.holdRoot, 'n5000');
  });

  test('queue: the deadline drops old entries; a deadline under a second is refused', () => {
    let t = 0;
    assert.throws(() => createQueue({ deadlineMs: 10, now: () => t }), /at least 1000 ms/);
    const q = createQueue({ deadlineMs: 1000, now: () => t });
    q.enqueue({ owner: 'o', targetId: 'n1', verb: 'edit_node', field: 'text' });
    t = 1001;
    assert.equal(q.dropExpired().length, 1);
  });
});

describe('journal', () => {
  test('rows are cleaned; the 401st pushes out the first; group merges rows that share an action key', () => {
    let t = 0;
    const j = createJournal({ now: () => ++t });
    const first = j.append({
      actor: 'worker:a b<1>',
      action: 'edit node!',
      outcome: 'weird',
      nodes: ['n1', '', 'n1', 'n 2'],
      rev: 'x',
      reason: 'one\ntwo',
    });
    assert.deepEqual(
      { ...first, at: 0 },
      {
        seq: 1,
        at: 0,
        actor: 'worker:ab1',
        action: 'editnode',
        outcome: 'ok',
        nodes: ['n1', 'n2'],
        actionKey: '',
        rev: null,
        reason: 'one two',
      },
    );
    for (let i = 0; i < 400; i++)
      j.append({ actor: 'a', action: 'apply', actionKey: i < 3 ? 'k' : '', nodes: [`n${i}`] });
    assert.equal(j.size, 400);
    assert.equal(j.list(400).at(-1).seq, 2);
    const grouped = j.group(400);
    const k = grouped.find((e) => e.key === 'k');
    assert.equal(k.count, 3);
    assert.deepEqual(k.nodes, ['n2', 'n1', 'n0']);
  });

  test('nodeState reads the newest row naming the node since the given time', () => {
    let t = 0;
    const j = createJournal({ now: () => (t += 10) });
    j.append({ nodes: ['n1'], outcome: 'failed' });
    j.append({ nodes: ['n1'], outcome: 'ok' });
    j.append({ nodes: ['n2'], outcome: 'refused' });
    assert.equal(j.nodeState('n1', 0), 'touched');
    assert.equal(j.nodeState('n2', 0), 'attention');
    assert.equal(j.nodeState('n1', 25), '');
    assert.deepEqual(j.touchedNodes(0).sort(), ['n1', 'n2']);
  });
});
