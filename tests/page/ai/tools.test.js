import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { world, TREE } from './board-fixture.js';
import { capturePlan } from '../../../dist-app/src/export/capture.js';
import { createBoardTools, RECEIPT_BYTE_CEILING } from '../../../dist-app/src/ai/tools.js';
import { listAll } from '../../../dist-app/src/ai/memory.js';

const worlds = [];
function fresh(rows, extra) {
  const w = world(rows, extra);
  worlds.push(w);
  return w;
}
after(() => worlds.forEach((w) => w.restore()));

describe('guards and bad input', () => {
  const cases = [
    [
      'teleport',
      { id: 'n1' },
      'known-action',
      /^there is no action called "teleport"\. Accepted: read_board, read_node/,
    ],
    [
      'read_node',
      { id: 'n1', extra: 1 },
      'valid-arguments',
      /^malformed input — read_node\.extra: is not an allowed property$/,
    ],
    ['edit_node', { id: 'zz', text: 'x' }, 'resolve-addresses', /^id: There is no node addressed "zz"/],
    // the schema's own sentence, never the capture's, which is not worked out for such a tile
    [
      'screenshot_board',
      { tile: 0 },
      'valid-arguments',
      /^malformed input — screenshot_board\.tile: must be at least 1$/,
    ],
    [
      'screenshot_board',
      { tile: 25 },
      'valid-arguments',
      /^malformed input — screenshot_board\.tile: must be at most 24$/,
    ],
    [
      'screenshot_board',
      { tile: 1.5 },
      'valid-arguments',
      /^malformed input — screenshot_board\.tile: must be integer$/,
    ],
    [
      'move_node',
      { id: 'INS1', newParentId: 'n1' },
      'resolve-addresses',
      /^"INS1" is an inserted SHAPE, not a card, and move_node works on cards only\. A shape is purely visual/,
    ],
    ['move_node', { id: 'n7', newParentId: 'INS1' }, 'resolve-addresses', /It arrived as "newParentId"\./],
    [
      'edit_node',
      { id: 'n1', text: 'x', expectedRev: 99 },
      'fresh-revision',
      /^stale revision — you fenced against 99 and the board is at \d+$/,
    ],
  ];
  for (const [name, input, guard, pattern] of cases) {
    test(`${name} ${JSON.stringify(input)} stops at ${guard}: its sentence, rev unchanged, nothing journalled ok`, async () => {
      const w = fresh(TREE, { shapes: { INS1: { id: 'INS1', shape: 'rectangle', x: 0, y: 0, w: 100, h: 80 } } });
      const tools = w.seat('worker:a:1');
      const rev = w.store.doc.rev;
      const row = await w.call(tools, name, input);
      assert.equal(row.isError, true);
      assert.equal(row.guard, guard);
      assert.match(row.result.reason ?? row.result.error, pattern);
      assert.equal(w.store.doc.rev, rev);
      assert.ok(w.journal.list().every((r) => r.outcome !== 'ok'));
      assert.equal(w.store.canUndo(), false);
    });
  }

  test('an apply of more than 200 ops is refused whole, before any op runs', async () => {
    const w = fresh();
    const ops = Array.from({ length: 201 }, () => ({ name: 'add_root_node', input: { text: 'x' } }));
    const [row] = await w.seat('helper', 'human-hands').executeWaveAsync([{ id: 'a', name: 'apply', input: { ops } }]);
    assert.equal(row.isError, true);
    assert.equal(row.result.error, 'malformed input — apply.ops: allows at most 200 item(s)');
    assert.equal(Object.keys(w.store.doc.nodes).length, 5);
  });
});

describe('waves and the apply fold', () => {
  test('apply of an op "nope" and a good op: one row, the mixed sentence, and one undo takes it back', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands');
    const rows = await tools.executeWaveAsync([
      {
        id: 'a',
        name: 'apply',
        input: { ops: [{ name: 'nope' }, { name: 'edit_node', input: { id: 'n5', text: 'Renamed' } }] },
      },
    ]);
    assert.equal(rows.length, 1);
    const { result, isError } = rows[0];
    assert.equal(isError, false);
    assert.equal(result.failed, 1);
    assert.equal(result.committed, 1);
    assert.equal(result.said, '1 of 2 applied; 1 refused. The ones that ran are committed — read the ops list.');
    assert.deepEqual(
      result.ops.map((o) => [o.name, o.ok, o.state]),
      [
        ['nope', false, null],
        ['edit_node', true, null],
      ],
    );
    assert.equal(w.store.doc.nodes.n5.text, 'Renamed');
    w.store.undo();
    assert.equal(w.store.doc.nodes.n5.text, 'N5');
  });

  const sentences = [
    [
      [
        { name: 'add_root_node', input: { text: 'a' } },
        { name: 'add_root_node', input: { text: 'b' } },
      ],
      false,
      'Applied 2 changes as one edit. One Ctrl+Z takes back all of them.',
    ],
    [[{ name: 'nope' }], true, 'None of the 1 op ran; 1 refused. The board is unchanged — read the ops list.'],
    [
      [{ name: 'apply', input: { ops: [] } }, { name: 'nope' }],
      true,
      'None of the 2 ops ran; 2 refused. The board is unchanged — read the ops list.',
    ],
  ];
  for (const [ops, isError, said] of sentences) {
    test(`apply ${ops.map((o) => o.name).join(', ')} → "${said.slice(0, 40)}…"`, async () => {
      const w = fresh();
      const [row] = await w
        .seat('helper', 'human-hands')
        .executeWaveAsync([{ id: 'a', name: 'apply', input: { ops } }]);
      assert.equal(row.isError, isError);
      assert.equal(row.result.said, said);
    });
  }

  test('an empty apply answers its own error; a wave of several mutations is one undo step labelled by its names', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands');
    const [empty] = await tools.executeWaveAsync([{ id: 'a', name: 'apply', input: { ops: [] } }]);
    assert.deepEqual(empty.result, {
      ok: false,
      ran: 0,
      failed: 0,
      ops: [],
      error: 'apply needs at least one op in `ops`.',
    });
    const rows = await tools.executeWaveAsync([
      { id: '1', name: 'add_node', input: { parentId: 'n1', text: 'one' } },
      { id: '2', name: 'add_node', input: { parentId: 'OR1', text: 'two' } },
      { id: '3', name: 'edit_node', input: { id: '1.1', status: 'done' } },
      { id: '4', name: 'read_node', input: { id: 'n5' } },
    ]);
    assert.deepEqual(
      rows.map((r) => r.isError),
      [false, false, false, false],
    );
    assert.equal(rows[3].result.node.status, 'done');
    const rev = w.store.doc.rev;
    assert.ok(rows.slice(0, 3).every((r) => r.result.revisionAfter === rev && r.result.revisionBefore === rev - 1));
    assert.equal(w.store.log.all().at(-1).label, 'ai: add_node + edit_node x3');
    w.store.undo();
    assert.equal(Object.keys(w.store.doc.nodes).length, 5);
    assert.equal(w.store.doc.nodes.n5.status, '');
  });

  test('each call of a wave is journalled once, in order, a run call with the revision after its wave', async () => {
    const w = fresh();
    const tools = w.seat('worker:a:1');
    const start = w.store.doc.rev;
    await tools.executeWaveAsync([
      { id: '1', name: 'add_node', input: { parentId: 'n1', text: 'one' } },
      { id: '2', name: 'edit_node', input: { id: 'zz', text: 'x' } },
      { id: '3', name: 'edit_node', input: { id: 'n5', text: 'renamed' } },
    ]);
    await tools.executeWaveAsync([{ id: '4', name: 'edit_node', input: { id: 'n5', text: 'again' } }]);
    const rows = w.journal
      .list()
      .reverse()
      .filter((r) => r.actor === 'worker:a:1');
    assert.deepEqual(
      rows.map((r) => [r.action, r.outcome, r.rev]),
      [
        ['add_node', 'ok', start + 1],
        ['edit_node', 'refused', start],
        ['edit_node', 'ok', start + 1],
        ['edit_node', 'ok', start + 2],
      ],
    );
  });

  test('two calls fenced on the live revision both pass; the same fence in a later wave is stale', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands');
    const rev = w.store.doc.rev;
    const rows = await tools.executeWaveAsync([
      { id: '1', name: 'edit_node', input: { id: 'n5', text: 'a', expectedRev: rev } },
      { id: '2', name: 'edit_node', input: { id: 'n6', text: 'b', expectedRev: rev } },
    ]);
    assert.deepEqual(
      rows.map((r) => r.result.ok),
      [true, true],
    );
    const [late] = await tools.executeWaveAsync([
      { id: '3', name: 'edit_node', input: { id: 'n7', text: 'c', expectedRev: rev } },
    ]);
    assert.equal(late.result.reason, `stale revision — you fenced against ${rev} and the board is at ${rev + 1}`);
  });

  test('a receipt never passes the ceiling and keeps its verdict', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands');
    const [row] = await tools.executeWaveAsync([
      { id: '1', name: 'edit_node', input: { id: 'n5', text: 'x', actionKey: 'k'.repeat(128) } },
    ]);
    assert.ok(JSON.stringify(row.result).length <= RECEIPT_BYTE_CEILING);
    assert.equal(row.result.ok, true);
  });

  test('the executor follows changes: selection and focus-ids carry what changed', async () => {
    const w = fresh();
    await w.call(w.seat('helper', 'human-hands'), 'edit_node', { id: 'n6', text: 'seen' });
    assert.deepEqual([...w.store.selection], ['n6']);
    assert.deepEqual(w.events.find(([n]) => n === 'focus-ids')[1], { ids: ['n6'], from: 'ai' });
  });
});

describe('editing tools', () => {
  const shapes = {
    INS1: { id: 'INS1', shape: 'rectangle', x: 0, y: 0, w: 100, h: 80, pinned: true },
    INS2: { id: 'INS2', shape: 'redaction-region', x: 0, y: 0, w: 100, h: 80 },
  };
  const cases = [
    [
      'place_node',
      { id: 'n5', boxW: 50 },
      false,
      "A boxW of 50 is under 72, which is as small as the human's own resize grips go. Send 72 or more, or send 0 to hand it back to the card so it measures itself.",
    ],
    [
      'place_node',
      { id: 'n5', rotation: 10 },
      false,
      '`rotation` is an inserted shape\'s row, and "n5" is a card. Nothing on this board turns a card: `rotation` is an inserted shape\'s row and a card has none.',
    ],
    [
      'place_node',
      { id: 'n5', boxScale: 100 },
      false,
      /^That would draw the card at 18000 by 4400, over the 10000 by 10000/,
    ],
    [
      'place_node',
      { id: 'INS1', pinned: false, x: 10 },
      false,
      /^"INS1" is pinned, and on a shape that is a FULL lock/,
    ],
    ['place_node', { id: 'INS1', pinned: false }, true, ''],
    ['place_node', { id: 'INS1', boxW: 100 }, false, /^"INS1" is a shape rectangle, not a card/],
    ['place_node', { id: 'INS2', border: 4 }, false, /^A shape redaction region draws no outline at all/],
    ['insert_shape', { shape: 'redaction-region', x: 0, y: 0, border: 4 }, false, /draws no outline at all/],
    [
      'insert_shape',
      { shape: 'star', x: 0, y: 0, color: 'mauve' },
      false,
      /^"mauve" is not a colour this board can paint/,
    ],
    [
      'edit_node',
      { id: 'n5', due: '2024-02-30' },
      false,
      '"2024-02-30" is not a date. Use YYYY-MM-DD, or an empty string to clear it.',
    ],
    [
      'edit_node',
      { id: 'n5' },
      false,
      'Nothing to change. Send at least one of: text, body, status, due, judgment, tags, color.',
    ],
    ['delete_subtree', { id: 'n2' }, true, ''],
    ['make_root', { id: 'n1' }, false, '"n1" is already a top-level node — it has no parent to detach from.'],
    ['move_node', { id: 'n1', newParentId: 'n1' }, false, 'Moving "n1" under "n1" would put a branch inside itself.'],
    ['delete_shape', { id: 'n5' }, false, /^"n5" is a card, not an inserted shape/],
    [
      'colour_child_lines',
      { id: 'n7', colour: 'accent' },
      false,
      /^"n7" has no children, so there are no lines to colour/,
    ],
    [
      'colour_child_lines',
      { id: 'n1', colour: 'accent', hex: '#fff' },
      false,
      'You sent both `colour` and `hex`. Send one: `colour` for a named swatch, `hex` for anything else.',
    ],
    ['set_companion', { id: 'n1', otherId: 'n5', linked: true }, false, /^"n1" and "n5" are already parent and child/],
    ['auto_colour', { id: 'n7' }, false, /^"n7" has nothing under it/],
    ['forget', { memoryId: 'nm:n1:9' }, false, 'There is no memory note called "nm:n1:9".'],
    [
      'remember',
      { body: 'x', scope: 'node', id: '' },
      false,
      'A node note needs the id of a node that exists. "" is not on this board.',
    ],
    ['attach_link', { id: 'n5', url: 'file:///etc/passwd' }, false, /^"file:\/\/\/etc\/passwd" is not a web link/],
  ];
  for (const [name, input, ok, said] of cases) {
    test(`${name} ${JSON.stringify(input)} → ${ok ? 'runs' : 'refused'}`, async () => {
      const w = fresh(TREE, { shapes });
      const row = await w.call(w.seat('helper', 'human-hands'), name, input);
      assert.equal(row.result.ok, ok, row.result.reason);
      if (typeof said === 'string' && said) assert.equal(row.result.reason, said);
      else if (said instanceof RegExp) assert.match(row.result.reason, said);
    });
  }

  test("a single write may not leap a card far past its neighbours, and the model's sentence is given", async () => {
    const w = fresh(TREE);
    const row = await w.call(w.seat('helper', 'human-hands'), 'place_node', { id: 'n5', boxW: 10000, boxH: 10000 });
    assert.equal(row.result.ok, false);
    assert.match(row.result.reason, /times the area its neighbours are drawn at/);
  });

  test('colour_child_lines default clears the lines; delete_subtree on a root with another root answers changed []', async () => {
    const w = fresh(TREE.map(([id, p]) => [id, p, id === 'n5' || id === 'n6' ? { edgeColor: 'accent' } : {}]));
    const tools = w.seat('helper', 'human-hands');
    const row = await w.call(tools, 'colour_child_lines', { id: 'n1', colour: 'default' });
    assert.equal(row.result.count, 2);
    assert.equal(w.store.doc.nodes.n5.edgeColor, null);
    const del = await w.call(tools, 'delete_subtree', { id: 'n2' });
    assert.deepEqual(del.result.changed, []);
    assert.equal(del.result.removed, 1);
  });

  test('remember on a branch of four writes four notes; above 200 cards it is refused and nothing is written', async () => {
    const w = fresh();
    const tools = w.seat('worker:a:1');
    const row = await w.call(tools, 'remember', { body: 'shared note', scope: 'branch', id: 'n1' });
    assert.equal(row.result.count, 4);
    assert.equal(listAll(w.store.doc).length, 4);
    const big = fresh([['r', null], ...Array.from({ length: 200 }, (_, i) => [`k${i}`, 'r'])]);
    const refused = await big.call(big.seat('helper', 'human-hands'), 'remember', {
      body: 'x',
      scope: 'branch',
      id: 'r',
    });
    assert.equal(
      refused.result.reason,
      'That branch has 201 nodes, and a branch note is copied onto every one of them; 200 is the most one call writes. Name a smaller branch, or write one board note instead.',
    );
    assert.equal(listAll(big.store.doc).length, 0);
  });

  test('remember then recall then forget: ids nm:…, the board note listed without an id', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands');
    const node = await w.call(tools, 'remember', { body: 'about n5', id: 'n5' });
    assert.equal(node.result.memoryId, 'nm:n5:1');
    const board = await w.call(tools, 'remember', { body: 'about the board' });
    assert.equal(board.result.memoryId, 'nm:board:1');
    const onBoard = await w.call(tools, 'recall', {});
    assert.deepEqual(
      onBoard.result.notes.map((n) => n.memoryId),
      ['nm:board:1'],
    );
    const onNode = await w.call(tools, 'recall', { id: 'n5' });
    assert.deepEqual(
      onNode.result.notes.map((n) => [n.memoryId, n.location]),
      [
        ['nm:board:1', undefined],
        ['nm:n5:1', '1.1'],
      ],
    );
    const gone = await w.call(tools, 'forget', { memoryId: 'nm:n5:1' });
    assert.equal(gone.result.ok, true);
    assert.equal(listAll(w.store.doc).length, 1);
  });

  test('arrange runs only inside an asked turn; an invited seat is always refused', async () => {
    const w = fresh();
    const helper = w.seat('helper', 'human-hands');
    const before = await w.call(helper, 'arrange', { mode: 'right' });
    assert.match(before.result.reason, /^Nobody asked for this\.\nArranging moves cards the human placed by hand/);
    assert.match(
      before.result.reason,
      /No turn is open right now: do it when they next ask, or run_command "Open the arrange panel" and let them pick\.$/,
    );
    const close = helper.beginHumanTurn();
    const inside = await w.call(helper, 'arrange', { mode: 'right' });
    assert.equal(inside.result.ok, true, inside.result.reason);
    assert.equal(w.store.doc.settings.layoutMode, 'right');
    assert.deepEqual(close(), []);
    const invited = await w.call(w.seat('worker:a:1'), 'run_command', { id: 'tidyBoard' });
    assert.match(
      invited.result.error,
      /or ask them to run "Tidy the whole board" themselves\. Either way the move is theirs, which is the point\.$/,
    );
  });
});

describe('reading and interface tools', () => {
  test('read_board rows carry the three addresses and only the state keys that are set', async () => {
    const w = fresh(TREE.map(([id, p]) => [id, p, id === 'n5' ? { status: 'doing', tags: [] } : {}]));
    const row = await w.call(w.seat('worker:a:1'), 'read_board');
    const n5 = row.result.nodes.find((n) => n.id === 'n5');
    assert.deepEqual(Object.keys(n5), [
      'id',
      'location',
      'or',
      'text',
      'type',
      'parent',
      'kids',
      'collapsed',
      'x',
      'y',
      'status',
    ]);
    assert.equal(n5.location, '1.1');
    assert.equal(row.result.count, 5);
  });

  test('search_nodes folds case and accents and puts exact hits first', async () => {
    const w = fresh([
      ['n1', null, { text: 'Café plans' }],
      ['n2', 'n1', { text: 'cafe' }],
      ['n3', 'n1', { text: 'Other' }],
    ]);
    const row = await w.call(w.seat('worker:a:1'), 'search_nodes', { query: 'CAFE' });
    assert.deepEqual(
      row.result.matches.map((m) => [m.id, m.exact, m.path]),
      [
        ['n2', true, ['Café plans']],
        ['n1', false, []],
      ],
    );
  });

  test('run_command: an invited seat cannot run the six commands that write past claims; ui_capabilities counts 32 and 37', async () => {
    const w = fresh();
    const ran = [];
    const invited = w.seat('worker:a:1', 'ai', { runCommand: (id) => ran.push(id) > 0 });
    const helper = w.seat('helper', 'human-hands', { runCommand: (id) => ran.push(id) > 0 });
    for (const id of ['deleteSelection', 'addChild', 'addSibling', 'companions.give_each', 'undo', 'redo']) {
      const row = await w.call(invited, 'run_command', { id });
      assert.equal(
        row.result.error,
        `"${id}" exists but is not one an assistant may run. Pass list: true to see what you may run.`,
      );
    }
    assert.deepEqual(ran, []);
    assert.equal((await w.call(invited, 'ui_capabilities')).result.commands.count, 32);
    assert.equal((await w.call(helper, 'ui_capabilities')).result.commands.count, 37);
    assert.equal((await w.call(helper, 'run_command', { id: 'undo' })).result.said, 'Ran Undo for the human.');
    assert.equal(
      (await w.call(helper, 'run_command', { id: 'warp' })).result.error,
      'There is no command "warp". Pass list: true to see what you may run.',
    );
    assert.equal((await w.call(invited, 'run_command', { list: true })).result.commands.length, 32);
  });

  test('voice not mounted: capabilities say unavailable and set_voice refuses with the reason', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands');
    const notMounted = 'The voice subsystem is not mounted in this window, so there is nothing to read or set.';
    assert.deepEqual((await w.call(tools, 'voice_capabilities')).result, {
      ok: true,
      mounted: false,
      reason: notMounted,
      speakers: [],
      settings: {},
      available: false,
    });
    assert.equal((await w.call(tools, 'set_voice', { setting: 'setSpeed', value: 1 })).result.error, notMounted);
  });

  test('say needs an open chat; select_nodes reports what it could not find', async () => {
    const w = fresh();
    const tools = w.seat('worker:a:1');
    assert.equal(
      (await w.call(tools, 'say', { text: 'hi' })).result.error,
      'The human has no chat window open on this board, so the note was not delivered.',
    );
    w.store.on('ai-post', (e) => {
      e.posted = true;
    });
    assert.equal((await w.call(tools, 'say', { text: 'hi' })).result.ok, true);
    assert.equal(
      (await w.call(tools, 'select_nodes', { ids: ['n1', 'zz', 'n1'] })).result.said,
      'Selected 1 card for the human; 1 of the ids you sent are not on this board.',
    );
    assert.equal(
      (await w.call(tools, 'select_nodes', { ids: ['zz'] })).result.error,
      'None of those 1 ids are on this board, so the selection was left as it was.',
    );
  });
});

describe('media tools', () => {
  function mediaFakes() {
    let n = 0;
    return {
      putBytes: async () => ({
        ok: true,
        ref: `sha256:${String(++n).padStart(64, '0')}`,
        kind: 'image',
        mime: 'image/png',
        byteLength: 10,
      }),
      importLocalFile: async () => ({
        ok: true,
        assetRef: `sha256:${'a'.repeat(64)}`,
        kind: 'pdf',
        mime: 'application/pdf',
        byteLength: 99,
      }),
      importFromDownload: async (url) => ({
        ok: true,
        assetRef: `sha256:${'b'.repeat(64)}`,
        kind: 'image',
        mime: 'image/png',
        byteLength: 9,
        finalUrl: url,
      }),
      payloadFor: async (type, stored, name) => ({
        src: '',
        assetRef: stored.ref,
        assetKind: stored.kind,
        mime: stored.mime,
        alt: name,
      }),
      videoEmbedUrl: () => null,
      checkMediaUrl: (u) => ({ ok: true, url: u }),
      urlPayloadFor: (type, href, name) => ({ src: href, name }),
      captureBlob: async (doc, measure, args) => {
        const plan = capturePlan(doc, measure, args);
        return plan.ok ? { ...plan, blob: new Blob([new Uint8Array([137, 80, 78, 71])]) } : plan;
      },
    };
  }

  test('screenshot_board of a card and its own child: one card, "Pictured 2 cards."', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands', { media: mediaFakes() });
    const row = await w.call(tools, 'screenshot_board', { scope: 'trees', ids: ['n5', 'n7'] });
    assert.equal(row.result.ok, true, row.result.reason);
    assert.equal(row.result.reason, 'Pictured 2 cards.');
    const card = w.store.doc.nodes[row.result.id];
    assert.equal(card.type, 'image');
    assert.equal(card.text, 'Screenshot of 2 trees');
  });

  test('two identical media calls in one apply: the first makes the card, the second finds nothing prepared', async () => {
    const w = fresh();
    const { writeReach, reachValue } = await import('../../../dist-app/src/ai/reach.js');
    const held = new Map();
    reachValue.useStorage(() => ({ getItem: (k) => held.get(k) ?? null, setItem: (k, v) => held.set(k, v) }));
    writeReach('download', true);
    const tools = w.seat('helper', 'human-hands', { media: mediaFakes() });
    const [row] = await tools.executeWaveAsync([
      {
        id: 'a',
        name: 'apply',
        input: {
          ops: [
            { name: 'add_media', input: { url: 'https://example.org/a.png' } },
            { name: 'add_media', input: { url: 'https://example.org/a.png' } },
          ],
        },
      },
    ]);
    assert.equal(row.result.ops[0].ok, true);
    assert.equal(
      row.result.ops[1].result.reason,
      'Nothing was downloaded from that address, so there is nothing to put on the board.',
    );
    writeReach('download', false);
    const [off] = await tools.executeWaveAsync([
      { id: 'b', name: 'add_media', input: { url: 'https://example.org/a.png' } },
    ]);
    assert.match(off.result.error, /^That is switched off\. .*"Download a file and put it on the board"/);
    reachValue.useStorage(null);
  });

  test('the human turn records the pictures made while it is open, once', async () => {
    const w = fresh();
    const tools = w.seat('helper', 'human-hands', { media: mediaFakes() });
    const close = tools.beginHumanTurn();
    await w.call(tools, 'screenshot_board', {});
    const pictures = close();
    assert.equal(pictures.length, 1);
    assert.equal(pictures[0].kind, 'image');
    assert.deepEqual(close(), []);
  });
});
