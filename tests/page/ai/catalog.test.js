import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as C from '../../../dist-app/src/ai/catalog.js';
import { validate } from '../../../dist-app/src/ai/schema.js';

const implemented = () => Object.fromEntries(C.ACTION_NAMES.filter((n) => n !== 'apply').map((n) => [n, () => null]));

function hasDescription(value) {
  if (Array.isArray(value)) return value.some(hasDescription);
  if (!value || typeof value !== 'object') return false;
  return Object.keys(value).some((k) => k === 'description' || hasDescription(value[k]));
}

describe('tool lists', () => {
  test('both lists hold their names in order, every action fenced and free of descriptions', () => {
    const invited = C.workerProxyToolList();
    const resident = C.residentStdioToolList();
    assert.equal(C.ACTIONS.length, 39);
    assert.ok(Object.isFrozen(C.ACTIONS));
    assert.deepEqual(
      invited.map((t) => t.name),
      [
        'vantrel_claim',
        'vantrel_connection_info',
        'vantrel_reconnect',
        ...C.ACTION_NAMES,
        'vantrel_wait_for_message',
        'vantrel_reply',
        'vantrel_open_board',
      ],
    );
    assert.deepEqual(
      resident.map((t) => t.name),
      ['vantrel_connection_info', ...C.ACTION_NAMES],
    );
    for (const entry of [...invited, ...resident]) {
      assert.equal(hasDescription(entry.inputSchema), false, entry.name);
      assert.ok(entry.description.length <= 161, entry.name);
      if (C.ACTION_NAMES.includes(entry.name)) {
        assert.ok(entry.inputSchema.properties.actionKey && entry.inputSchema.properties.expectedRev, entry.name);
      }
    }
    assert.equal(
      invited.find((t) => t.name === 'read_board').description,
      'Read the whole board as a compact tree, one row per node.',
    );
  });

  test('a first sentence past 160 characters is cut back to a word and ends with an ellipsis', () => {
    const long = `${'word '.repeat(40)}end. Second.`;
    const brief = C.briefOf(long);
    assert.ok(brief.endsWith('…'));
    assert.ok(brief.length <= 161);
    assert.equal(brief.slice(0, -1), brief.slice(0, -1).trimEnd());
    assert.ok(!brief.includes('wor…') || brief.endsWith('word…'));
    assert.equal(C.briefOf('Short one. Then more.'), 'Short one.');
  });

  test('tool_help detail: whole description, fenced schema, and the two refusals with every name', () => {
    const ok = C.toolDetail('resident', 'edit_node');
    assert.equal(ok.ok, true);
    assert.ok(ok.inputSchema.properties.expectedRev);
    assert.match(ok.description, /empty string/);
    const empty = C.toolDetail('resident', '  ');
    assert.equal(empty.reason, 'Name a tool to read. Pass its exact name.');
    assert.equal(empty.tools.length, 40);
    const missing = C.toolDetail('invited', 'nope');
    assert.equal(missing.reason, 'There is no tool called "nope" on this board.');
    assert.equal(missing.tools.length, 45);
    assert.equal(C.toolDetail('resident', 'vantrel_claim').ok, false);
  });
});

describe('fence', () => {
  const board = { rev: 7 };
  const cases = [
    [{}, 'host', 7, 'host'],
    [{ actionKey: 'k1', expectedRev: 3 }, 'caller', 3, 'caller'],
    [{ actionKey: '', expectedRev: 2.5 }, 'host-repair', 7, 'host-repair'],
    [{ actionKey: '   ', expectedRev: -1 }, 'host-repair', 7, 'host-repair'],
    [{ actionKey: 'x'.repeat(129), expectedRev: '3' }, 'host-repair', 7, 'host-repair'],
    [{ actionKey: null, expectedRev: null }, 'host', 7, 'host'],
  ];
  for (const [input, keySource, rev, revSource] of cases) {
    test(`${JSON.stringify(input).slice(0, 60)} → key ${keySource}, rev ${rev} ${revSource}`, () => {
      const out = C.resolveFence({ ...input, id: 'n1' }, board, 1000);
      assert.deepEqual(out.args, { id: 'n1' });
      assert.equal(out.actionKeySource, keySource);
      assert.equal(out.expectedRev, rev);
      assert.equal(out.expectedRevSource, revSource);
      if (keySource !== 'caller') assert.match(out.actionKey, /^host-rs-[0-9a-z]+$/);
    });
  }
});

describe('schema checks', () => {
  const schemaOf = (name) => C.action(name).schema;
  const cases = [
    ['read_node', { id: 'n1', extra: 1 }, 'read_node.extra: is not an allowed property'],
    ['read_node', {}, 'read_node.id: is required'],
    ['read_node', { id: '' }, 'read_node.id: is too short'],
    ['read_node', { id: 'x'.repeat(65) }, 'read_node.id: is longer than 64 characters'],
    ['read_subtree', { id: 'n1', maxDepth: 1.5 }, 'read_subtree.maxDepth: must be integer'],
    ['read_subtree', { id: 'n1', maxDepth: 33 }, 'read_subtree.maxDepth: must be at most 32'],
    [
      'edit_node',
      { id: 'n1', status: 'later' },
      'edit_node.status: must be one of "", "todo", "doing", "blocked", "review", "done"',
    ],
    ['place_node', { id: 'n1', x: Infinity }, 'place_node.x: must be number'],
    ['select_nodes', { ids: 'n1' }, 'select_nodes.ids: must be array'],
    ['select_nodes', { ids: ['n1', 4] }, 'select_nodes.ids[1]: must be string'],
    ['highlight_show', { steps: [] }, 'highlight_show.steps: needs at least 1 item(s)'],
    ['highlight_show', { steps: [{ bad: 1 }] }, 'highlight_show.steps[0].bad: is not an allowed property'],
    ['set_voice', { setting: 'setSpeed', value: true }, 'set_voice.value: did not match an allowed shape'],
    [
      'apply',
      { ops: Array.from({ length: 201 }, () => ({ name: 'read_board' })) },
      'apply.ops: allows at most 200 item(s)',
    ],
    ['say', { text: 'x'.repeat(8001) }, 'say.text: is longer than 8000 characters'],
  ];
  for (const [name, value, message] of cases) {
    test(`${name} ${JSON.stringify(value).slice(0, 50)} → ${message}`, () => {
      assert.throws(
        () => validate(value, schemaOf(name), name),
        (e) => e.code === 'schema_validation' && e.message === message,
      );
    });
  }
  test('good arguments pass, const and oneOf say their own words', () => {
    assert.equal(validate({ id: 'n1', maxDepth: 3 }, schemaOf('read_subtree'), 'read_subtree'), true);
    assert.equal(validate({ setting: 'setSpeed', value: 1.2 }, schemaOf('set_voice'), 'set_voice'), true);
    assert.throws(() => validate(2, { const: 1 }, 'p'), /^Error: p: must equal 1$|p: must equal 1/);
    const both = { oneOf: [{ type: 'number' }, { type: 'integer' }] };
    assert.throws(() => validate(2, both, 'p'), /p: matched more than one allowed shape/);
    assert.throws(
      () => validate('a', { oneOf: [{ type: 'number' }, { type: 'string', minLength: 3 }] }, 'p'),
      /p: is too short/,
    );
  });
});

describe('address paths and the consistency check', () => {
  test('address paths walk into lists; shape paths only where shapes are taken', () => {
    assert.deepEqual(C.addressPathsFor(C.action('move_node')), [['id'], ['newParentId']]);
    assert.deepEqual(C.addressPathsFor(C.action('highlight_show')), [
      ['steps', C.EACH, 'ids', C.EACH],
      ['steps', C.EACH, 'family'],
    ]);
    assert.deepEqual(C.shapeAddressPathsFor(C.action('place_node')), [['id']]);
    assert.deepEqual(C.shapeAddressPathsFor(C.action('move_node')), []);
  });

  test('the shipped catalog passes; each kind of drift stops it with every problem listed', () => {
    assert.equal(C.assertTargetsResolve(implemented()), true);
    const extra = { ...implemented(), teleport: () => null };
    delete extra.read_node;
    assert.throws(
      () => C.assertTargetsResolve(extra),
      (e) =>
        e.message.startsWith('RororedAdi AI catalog drift:\n') &&
        /read_node: declared but not implemented/.test(e.message) &&
        /teleport: implemented but not declared/.test(e.message),
    );
    const consent = [
      ...C.ACTIONS,
      {
        name: 'x_tool',
        kind: 'read',
        target: 'x_tool',
        description: 'Twenty characters or more.',
        schema: C.strict({ humanAsked: { type: 'boolean' } }),
      },
    ];
    assert.throws(
      () => C.assertTargetsResolve({ ...implemented(), x_tool: () => 0 }, { actions: consent }),
      /x_tool\.humanAsked: an argument may not assert consent/,
    );
    assert.throws(
      () => C.assertTargetsResolve(implemented(), { timeouts: { pageMs: 5, proxyMs: 5 } }),
      /timeout ladder inverted/,
    );
  });

  test('an invited seat may not run the commands that write past claims; the in-app seat keeps 37', () => {
    assert.equal(C.aiCommandsFor({ invited: false }).length, 37);
    assert.equal(C.aiCommandsFor({ invited: true }).length, 32);
    for (const id of ['deleteSelection', 'addChild', 'addSibling', 'companions.give_each', 'undo', 'redo']) {
      assert.equal(C.aiMayRunCommand(id, { invited: true }), false, id);
      assert.equal(C.aiMayRunCommand(id, { invited: false }), true, id);
    }
    assert.equal(C.aiMayRunCommand('board.boards', { invited: true }), true);
    assert.equal(C.aiMayRunCommand('board.boards', { invited: false }), false);
  });
});
