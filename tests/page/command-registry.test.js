import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  COMMAND_GROUPS,
  COMMAND_SCOPES,
  COMMAND_LIST,
  commandById,
  hasCommand,
  commandIds,
  commandIconNames,
  heldCommands,
  commandsInGroupOrder,
  auditRegistryShape,
} from '../../dist-app/src/shortcut/command-registry.js';
import { DEFAULT_BINDINGS } from '../../dist-app/src/shortcut/shortcut-defaults.js';
import { auditIconNames } from '../../dist-app/src/chrome/chrome-icons.js';
import { parseCombo, splitCombos } from '../../dist-app/src/shortcut/shortcut-combo.js';

test('47 commands in eight groups, frozen, every icon in the icon set', () => {
  assert.equal(COMMAND_LIST.length, 47);
  assert.deepEqual(COMMAND_GROUPS, ['Create', 'Node', 'Selection', 'Navigate', 'View', 'Layout', 'History', 'Board']);
  assert.deepEqual(COMMAND_SCOPES, ['board', 'single', 'multi']);
  assert.ok(Object.isFrozen(COMMAND_LIST) && COMMAND_LIST.every((c) => Object.isFrozen(c) && Object.isFrozen(c.rules)));
  assert.deepEqual(auditRegistryShape(), { ok: true, problems: [] });
  assert.deepEqual(auditIconNames(commandIconNames()), { ok: true, missing: [] });
  assert.equal(commandIds()[0], 'addChild');
  assert.equal(commandIds().at(-1), 'board.import');
  assert.ok(hasCommand('view.zen') && !hasCommand('nope') && commandById('nope') === null);
  assert.deepEqual(
    ['undo', 'redo', 'view.settings', 'board.export_as'].map((id) => commandById(id).label),
    ['Undo', 'Redo', 'Open settings', 'Export as…'],
  );
});

test('scopes, selection minimum and mutation by row', () => {
  const shape = (id) => {
    const c = commandById(id);
    return [c.scopes.join(','), c.minSelection, c.mutates];
  };
  const cases = [
    ['addChild', 'board,single', 0, true],
    ['addSibling', 'board,single', 0, true],
    ['rename', 'single', 1, true],
    ['navParent', 'single', 1, false],
    ['navNextSibling', 'single', 1, false],
    ['deleteSelection', 'single,multi', 1, true],
    ['size.scale_down', 'single,multi', 1, true],
    ['selectSubtree', 'single,multi', 1, false],
    ['selectNone', 'single,multi', 1, false],
    ['view.highlight', 'single,multi', 1, false],
    ['tidyBranch', 'single,multi', 1, true],
    ['tidyBoard', 'board,single,multi', 0, true],
    ['selectAll', 'board,single,multi', 0, false],
    ['undo', 'board,single,multi', 0, false],
    ['board.import', 'board,single,multi', 0, false],
  ];
  for (const [id, scopes, min, mutates] of cases) assert.deepEqual(shape(id), [scopes, min, mutates], id);
  const mutating = COMMAND_LIST.filter((c) => c.mutates).map((c) => c.id);
  assert.equal(mutating.length, 15);
});

test('one held binding, one assistant-only command, hidden from the group order', () => {
  assert.deepEqual(
    heldCommands().map((c) => [c.id, c.rules.event]),
    [['view.pan_modifier', 'pan-modifier']],
  );
  assert.deepEqual(
    COMMAND_LIST.filter((c) => c.rules.assistantOnly).map((c) => c.id),
    ['board.boards'],
  );
  const ordered = commandsInGroupOrder();
  assert.equal(ordered.length, 46);
  assert.ok(!ordered.some((c) => c.id === 'board.boards'));
  const ranks = ordered.map((c) => COMMAND_GROUPS.indexOf(c.group));
  assert.deepEqual(
    ranks,
    [...ranks].sort((a, b) => a - b),
    'groups in order',
  );
});

test('the shape audit names every fault of a broken table', () => {
  const good = COMMAND_LIST[0];
  const rows = [
    { ...good, id: '', label: 'Nameless' },
    good,
    { ...good },
    { ...good, id: 'g', group: 'Misc' },
    { ...good, id: 'l', label: ' ' },
    { ...good, id: 'i', icon: '' },
    { ...good, id: 's', scopes: [] },
    { ...good, id: 'u', scopes: ['single', 'everywhere'] },
    { ...good, id: 'm', minSelection: undefined },
    { ...good, id: 'f', mutates: 'yes' },
    { ...good, id: 'r', rules: null },
    { ...good, id: 'h', rules: { held: true } },
  ];
  assert.deepEqual(auditRegistryShape(rows), {
    ok: false,
    problems: [
      'a row has no id (Nameless)',
      'duplicate id "addChild"',
      '"g" has an unknown group "Misc"',
      '"l" has no label',
      '"i" declares no icon name',
      '"s" declares no scopes',
      '"u" declares an unknown scope "everywhere"',
      '"m" has no minSelection',
      '"f" has no mutating flag',
      '"r" has no rules object',
      '"h" is a held binding but names no bus event',
    ],
  });
});

test('default bindings: every command but five has an entry, and every entry parses', () => {
  const without = ['sliceNode', 'size.scale_up', 'size.scale_down', 'view.highlight', 'board.boards'];
  assert.deepEqual(
    commandIds().filter((id) => !Object.hasOwn(DEFAULT_BINDINGS, id)),
    without,
  );
  assert.ok(Object.keys(DEFAULT_BINDINGS).every(hasCommand));
  assert.ok(Object.isFrozen(DEFAULT_BINDINGS));
  for (const [id, keys] of Object.entries(DEFAULT_BINDINGS)) {
    for (const combo of splitCombos(keys)) assert.ok(parseCombo(combo), `${id}: ${combo}`);
  }
  const bound = Object.entries(DEFAULT_BINDINGS)
    .filter(([, k]) => k)
    .map(([id]) => id);
  assert.equal(bound.length, 24);
  assert.equal(DEFAULT_BINDINGS.redo, 'Ctrl/Cmd+Y / Ctrl/Cmd+Shift+Z');
});
