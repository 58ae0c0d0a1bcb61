// The command palette's matching, deduplication and list, and what its commands do to a board
// (run without the box, which only the browser tests open).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { scoreCommand, dedupeCommands, filterCommands, mountPalette } from '../../dist-app/src/shortcut/palette.js';
import { createStore } from '../../dist-app/src/store/store.js';
import * as M from '../../dist-app/src/model/model.js';

const NO_PAGE = { defaultView: {} };

function mount(store, extra = {}) {
  const notices = [];
  store.on('notice', (p) => notices.push([p.kind ?? '', p.text]));
  const palette = mountPalette({ store, renderer: { measure: () => ({ w: 180, h: 50 }) }, doc: NO_PAGE, ...extra });
  return { palette, notices };
}

function boardWith(build) {
  const doc = M.makeDoc('palette');
  const store = createStore(doc);
  const ids = {};
  store.mutate('setup', (d) => build(d, ids));
  return { store, ids };
}

describe('matching', () => {
  test('scoreCommand', () => {
    for (const [hay, query, want] of [
      ['Zoom in View', 'zo in', -3],
      ['Zoom out View', 'zo in', null],
      ['Undo Edit', 'undo', -8],
      ['Redo Edit', 'undo', null],
      ['Fit to screen View', '', 0],
      ['Fit to screen View', '   ', 0],
      ['Fit  to   Screen View', 'TO screen', 4 + 7],
      ['Export: Markdown outline Export', 'export', -8],
    ])
      assert.equal(scoreCommand(hay, query), want, `${hay} / ${query}`);
  });

  test('dedupeCommands keeps the first of an id or a label and drops the unusable', () => {
    const run = () => {};
    const list = dedupeCommands([
      { id: 'a', label: 'Fit to screen', run },
      { id: 'b', label: 'fit  TO screen', run },
      { id: 'a', label: 'Other', run },
      { label: 'No id', run },
      { label: 'no id', run },
      { id: 'c', label: '', run },
      { id: 'd', label: 'No run' },
      null,
      { id: 'e', label: 'Kept', group: 'G', hint: 'k', run },
    ]);
    assert.deepEqual(
      list.map((c) => [c.id, c.label]),
      [
        ['a', 'Fit to screen'],
        ['no id', 'No id'],
        ['e', 'Kept'],
      ],
    );
  });

  test('rows: grouped in list order without a query, ranked with one', () => {
    const run = () => {};
    const list = dedupeCommands([
      { id: 'x', label: 'Extra', group: '', run },
      { id: 'view.fit', label: 'Fit to screen', group: 'View', hint: '0', run },
      { id: 'view.zoomIn', label: 'Zoom in', group: 'View', hint: '+', run },
      { id: 'view.zoomOut', label: 'Zoom out', group: 'View', hint: '-', run },
      { id: 'edit.undo', label: 'Undo', group: 'Edit', hint: 'Ctrl+Z', run },
      { id: 'x.undo', label: 'Show what undo does', group: 'Help', run },
    ]);
    assert.deepEqual(filterCommands(list, ''), [
      { id: 'x', label: 'Extra', hint: '' },
      { id: 'view.fit', label: 'Fit to screen', hint: '0', separatorBefore: true },
      { id: 'view.zoomIn', label: 'Zoom in', hint: '+' },
      { id: 'view.zoomOut', label: 'Zoom out', hint: '-' },
      { id: 'edit.undo', label: 'Undo', hint: 'Ctrl+Z', separatorBefore: true },
      { id: 'x.undo', label: 'Show what undo does', hint: '', separatorBefore: true },
    ]);
    assert.deepEqual(filterCommands(list, 'fit'), [{ id: 'view.fit', label: 'Fit to screen  ·  View', hint: '0' }]);
    assert.deepEqual(
      filterCommands(list, 'zo in').map((r) => r.id),
      ['view.zoomIn'],
    );
    assert.deepEqual(
      filterCommands(list, 'undo').map((r) => r.id),
      ['edit.undo', 'x.undo'],
    );
    assert.deepEqual(filterCommands(list, 'nothing like it'), []);
  });
});

describe('the command list', () => {
  test('order, texts and hints; caller commands first; layout rows only with a layout action', () => {
    const { store } = boardWith(() => {});
    const exporter = {
      commands: () => [
        { id: 'export.md', label: 'Export: Markdown outline', group: 'Export', hint: 'md', run() {} },
        { id: 'import.outline', label: 'Import an outline', group: 'Import', run() {} },
      ],
    };
    const { palette } = mount(store, {
      exporter,
      onLayout: () => {},
      commands: [
        { id: 'mine', label: 'Mine', group: 'Extra', run() {} },
        { id: 'dup', label: 'undo', run() {} },
      ],
    });
    const rows = palette.commands();
    assert.deepEqual(
      rows.map((r) => r.id),
      [
        'mine',
        'dup',
        'layout.wide',
        'layout.tree',
        'layout.down',
        'layout.right',
        'layout.outline',
        'layout.octopus',
        'layout.circle',
        'view.fit',
        'view.zoomIn',
        'view.zoomOut',
        'view.theme',
        'edit.redo',
        'node.addChild',
        'node.addSibling',
        'node.delete',
        'file.save',
        'file.snapshot',
        'export.md',
        'import.outline',
        'export.panel',
        'open.search',
      ],
    );
    assert.deepEqual(
      rows.find((r) => r.id === 'layout.down'),
      { id: 'layout.down', label: 'Layout: down', group: 'Layout' },
    );
    assert.deepEqual(
      rows.find((r) => r.id === 'open.search'),
      { id: 'open.search', label: 'Find a node', group: 'Open' },
    );
    palette.destroy();
    const bare = mount(store).palette;
    assert.equal(
      bare.commands().some((r) => r.id.startsWith('layout.')),
      false,
    );
    assert.equal(
      bare.commands().some((r) => r.id === 'edit.undo'),
      true,
    );
    bare.destroy();
  });
});

describe('running commands', () => {
  test('add child sits 24 right and 32 + 40 per child below; add sibling 16 below', async () => {
    const { store, ids } = boardWith((d, ids) => {
      const root = d.roots[0];
      ids.root = root;
      d.nodes[root].x = 100;
      d.nodes[root].y = 200;
      for (let i = 0; i < 3; i++) M.makeNode(d, { text: `kid ${i}`, parentId: root, x: 0, y: 0 });
    });
    store.setSelection([ids.root]);
    const { palette } = mount(store);
    await palette.run('node.addChild');
    const made = [...store.selection][0];
    const card = store.doc.nodes[made];
    assert.deepEqual(
      [card.parentId, card.x, card.y, card.text, card.type],
      [ids.root, 124, 200 + 50 + 32 + 120, '', 'concept'],
    );
    assert.equal(store.log.entryOf(store.log.head()).label, 'add child');
    await palette.run('node.addSibling');
    const sib = store.doc.nodes[[...store.selection][0]];
    assert.deepEqual([sib.parentId, sib.x, sib.y], [ids.root, 124, card.y + 50 + 16]);
    store.setSelection([ids.root]);
    await palette.run('node.addSibling');
    const root2 = store.doc.nodes[[...store.selection][0]];
    assert.deepEqual([root2.parentId, store.doc.roots.includes(root2.id)], [null, true]);
    palette.destroy();
  });

  test('an empty board: add child and sibling say what they need', async () => {
    const { store } = boardWith((d) => {
      for (const id of [...d.roots]) M.removeSubtree(d, id);
    });
    const { palette, notices } = mount(store);
    await palette.run('node.addChild');
    await palette.run('node.addSibling');
    assert.deepEqual(notices, [
      ['', 'Select a card first — a child needs a parent.'],
      ['', 'Select a card first — a sibling needs one to sit beside.'],
    ]);
    palette.destroy();
  });

  test('delete selection takes picked shapes too, asks before more than one, and is one step', async () => {
    const { store, ids } = boardWith((d, ids) => {
      ids.root = d.roots[0];
      ids.leaf = M.makeNode(d, { text: 'leaf', parentId: ids.root }).id;
      ids.branch = M.makeNode(d, { text: 'branch', parentId: ids.root }).id;
      M.makeNode(d, { text: 'under', parentId: ids.branch });
      ids.shape = M.makeShape(d, { shape: 'rectangle', x: 0, y: 0 }).id;
    });
    const asked = [];
    let answer = false;
    const { palette, notices } = mount(store, { confirm: async (r) => (asked.push(r), answer) });

    store.setSelection([ids.leaf]);
    await palette.run('node.delete');
    assert.equal(asked.length, 0);
    assert.equal(Object.hasOwn(store.doc.nodes, ids.leaf), false);
    assert.equal(store.log.entryOf(store.log.head()).label, 'delete selection');

    store.setShapeSelection([ids.shape]);
    await palette.run('node.delete');
    assert.equal(Object.hasOwn(store.doc.shapes, ids.shape), false, 'a picked shape goes');
    store.undo();

    store.setSelection([ids.branch]);
    await palette.run('node.delete');
    assert.equal(asked.at(-1).title, 'Delete 2 cards?');
    assert.equal(asked.at(-1).body, 'The selection and everything under it goes. Ctrl+Z puts it back.');
    assert.equal(asked.at(-1).danger, true);
    assert.equal(Object.hasOwn(store.doc.nodes, ids.branch), true, 'refused: nothing goes');

    store.setShapeSelection([ids.shape]);
    answer = true;
    const rev = store.doc.rev;
    await palette.run('node.delete');
    assert.equal(asked.at(-1).title, 'Delete 2 cards and 1 shape?');
    assert.equal(Object.hasOwn(store.doc.nodes, ids.branch), false);
    assert.equal(Object.hasOwn(store.doc.shapes, ids.shape), false);
    assert.equal(store.doc.rev, rev + 1, 'cards and shapes go in one step');

    store.setSelection([]);
    store.setShapeSelection([]);
    await palette.run('node.delete');
    assert.deepEqual(notices.at(-1), ['', 'Nothing is selected.']);
    palette.destroy();
  });

  test('"Save now" says "Saved." only after the write lands, and the failure otherwise', async () => {
    const { store } = boardWith(() => {});
    let settle;
    const saves = [];
    const save = (doc) =>
      new Promise((resolve) => {
        saves.push(doc);
        settle = resolve;
      });
    const saved = [];
    store.on('saved', (p) => saved.push(p));
    const { palette, notices } = mount(store, { save });
    const running = palette.run('file.save');
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(saves.length, 1);
    assert.deepEqual(notices, [], 'nothing is said while the write is under way');
    settle({ ok: true });
    await running;
    assert.deepEqual(notices, [['ok', 'Saved.']]);
    assert.equal(saved.length, 1);
    assert.match(saved[0].at, /^\d{4}-\d\d-\d\dT/);

    const failing = palette.run('file.save');
    settle({ ok: false, message: 'The disk is full, so this board was not saved.' });
    await failing;
    assert.deepEqual(notices.at(-1), ['bad', 'The disk is full, so this board was not saved.']);
    assert.equal(saved.length, 1);
    palette.destroy();

    const thrown = mount(store, {
      save: async () => {
        throw new Error('native side gone');
      },
    });
    await thrown.palette.run('file.save');
    assert.deepEqual(thrown.notices.at(-1), ['bad', 'native side gone']);
    thrown.palette.destroy();
  });

  test('undo, redo, a snapshot, a failing command', async () => {
    const { store } = boardWith(() => {});
    store.resetHistory();
    const events = [];
    for (const e of ['snapshot-take', 'history-mark', 'search-open', 'export-open']) store.on(e, () => events.push(e));
    const { palette, notices } = mount(store, {
      commands: [{ id: 'boom', label: 'Boom', run: () => Promise.reject(new Error('it broke')) }],
    });
    await palette.run('edit.undo');
    await palette.run('edit.redo');
    assert.deepEqual(notices, [
      ['', 'Nothing left to undo.'],
      ['', 'Nothing to redo.'],
    ]);
    await palette.run('file.snapshot');
    await palette.run('open.search');
    await palette.run('export.panel');
    assert.deepEqual(events, ['snapshot-take', 'history-mark', 'search-open', 'export-open']);
    await palette.run('boom');
    assert.deepEqual(notices.at(-1), ['bad', '"Boom" failed: it broke']);
    palette.destroy();
  });
});
