import { describe, test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as X from '../../dist-app/src/export/core.js';

afterEach(() => X.setExportWriter(null));

describe('file names', () => {
  const cases = [
    ['a/b:c?', 'md', 'a b c.md'],
    ['CON', 'md', 'CON_.md'],
    ['lpt1', 'txt', 'lpt1_.txt'],
    ['com10', 'md', 'com10.md'],
    ['', 'md', 'board.md'],
    ['  ..hidden..  ', 'md', 'hidden.md'],
    ['tab\there\u007f', 'csv', 'tab here.csv'],
    ['plan', 'm.d!', 'plan.m.d'],
    ['x'.repeat(130), 'md', `${'x'.repeat(120)}.md`],
    [`${'a'.repeat(119)}😀`, 'md', `${'a'.repeat(119)}.md`],
  ];
  for (const [base, ext, expected] of cases)
    test(`${JSON.stringify(base).slice(0, 30)} . ${ext}`, () => assert.equal(X.exportFilename(base, ext), expected));

  test('board names', () => {
    assert.equal(X.boardName({ settings: { name: '  Trip ' } }), 'Trip');
    assert.equal(X.boardName({ settings: { name: ' ' } }), 'board');
    assert.equal(X.boardName(null), 'board');
  });
});

describe('card texts', () => {
  test('labels, bodies, badges, escaping', () => {
    assert.equal(X.exportLabel({ text: '  two\n  lines \r\n here ' }), 'two lines here');
    assert.equal(X.exportLabel({ text: '', type: 'image' }), 'image');
    assert.equal(X.exportLabel({}), 'node');
    assert.equal(X.exportLabel({ text: ' \n ' }), '(untitled)');
    assert.equal(
      X.exportBody({ body: ' note ', tags: ['a', ' ', 'b'], type: 'image', payload: { name: '', alt: 'a\ncat' } }),
      'note\n\ntags: a, b\n\n[image: a cat]',
    );
    assert.equal(X.exportBody({ type: 'pdf', payload: {} }), '[pdf: pdf]');
    assert.equal(X.exportBody({ type: 'concept', payload: { name: 'x' } }), '');
    assert.deepEqual(X.badges({ status: 'doing', due: '2025-01-02', source: 'ai' }), ['doing', 'due 2025-01-02', 'AI']);
    assert.deepEqual(X.badges({ status: '' }), []);
    assert.equal(X.esc(`<a href="x">&</a>`), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  });
});

describe('the board walk', () => {
  const board = {
    roots: ['r', 's', 'r'],
    nodes: {
      r: { id: 'r', kids: ['a', 'b'] },
      a: { id: 'a', kids: ['c'], collapsed: true },
      b: { id: 'b', kids: [] },
      c: { id: 'c', kids: [] },
      s: { id: 's', kids: ['missing', 'a'] },
    },
  };

  test('preorder, each card once, with depth and parent', () => {
    const seen = [];
    const n = X.walkDoc(board, (card, depth, parent) => seen.push(`${card.id}${depth}${parent ? parent.id : '-'}`));
    assert.deepEqual(seen, ['r0-', 'a1r', 'c2a', 'b1r', 's0-']);
    assert.equal(n, 5);
  });

  test('only some cards, and folded branches hidden', () => {
    const seen = [];
    X.walkDoc(board, (card) => seen.push(card.id), new Set(['c', 's']));
    assert.deepEqual(seen, ['c', 's']);
    seen.length = 0;
    X.walkDoc(board, (card) => seen.push(card.id), null, true);
    assert.deepEqual(seen, ['r', 'a', 'b', 's']);
  });

  test('stops after 100000 visits, and a deep chain costs no stack', () => {
    const nodes = {};
    const N = 100005;
    for (let i = 0; i < N; i++) nodes[`n${i}`] = { id: `n${i}`, kids: i + 1 < N ? [`n${i + 1}`] : [] };
    let visits = 0;
    assert.equal(
      X.walkDoc({ roots: ['n0'], nodes }, () => visits++),
      X.WALK_LIMIT,
    );
    assert.equal(visits, 100000);
  });
});

describe('writing', () => {
  test('the writer gets the blob, the cleaned name and the type', async () => {
    let got;
    X.setExportWriter(async (blob, name, options) => {
      got = { name, options, text: await blob.text() };
      return { name, bytes: blob.size, via: 'saved', path: `/x/${name}` };
    });
    const out = await X.writeExport({ name: 'notes: "week"', text: 'é' });
    assert.deepEqual(out, { name: 'notes week', bytes: 2, via: 'saved', path: '/x/notes week' });
    assert.deepEqual(got, { name: 'notes week', options: { mime: 'text/plain' }, text: 'é' });
    await X.writeExport({ name: '', bytes: new Uint8Array([1]), mime: 'image/png' });
    assert.equal(got.name, 'board.txt');
    assert.equal(got.options.mime, 'image/png');
  });

  test('a long name is cut before its extension, never through it', async () => {
    const names = [];
    X.setExportWriter((blob, name) => {
      names.push(name);
      return { name, bytes: blob.size, via: 'saved' };
    });
    const cases = [
      [`${'n'.repeat(300)}.vantrel.json`, `${'n'.repeat(120)}.vantrel.json`],
      [X.exportFilename('m'.repeat(300), 'md'), `${'m'.repeat(120)}.md`],
      [`${'a'.repeat(119)}😀😀.png`, `${'a'.repeat(119)}.png`],
      [`v1.2 ${'x'.repeat(200)}.tar.gz`, `v1.2 ${'x'.repeat(115)}.tar.gz`],
      ['plan.md', 'plan.md'],
      ['notes', 'notes'],
    ];
    for (const [name] of cases) await X.writeExport({ name, text: 'x' });
    assert.deepEqual(
      names,
      cases.map(([, expected]) => expected),
    );
  });

  test('refusals: nothing, empty, over 96 MiB by one byte', async () => {
    let called = 0;
    X.setExportWriter(() => called++);
    await assert.rejects(X.writeExport({ name: 'a' }), {
      message: 'There was nothing to write — that export produced no content.',
    });
    await assert.rejects(X.writeExport({ name: 'a', text: '' }), {
      message: 'That export came out empty, so nothing was written.',
    });
    await assert.rejects(X.writeExport({ name: 'a', bytes: new Uint8Array(X.MAX_EXPORT_BYTES + 1) }), {
      message: 'That export is 96.0 MB and the cap is 96 MB, so it was not written.',
    });
    assert.equal(called, 0);
    await X.writeExport({ name: 'a', bytes: new Uint8Array(X.MAX_EXPORT_BYTES) });
    assert.equal(called, 1);
  });

  test('anything but a function puts the download writer back', async () => {
    X.setExportWriter(() => ({ via: 'saved' }));
    X.setExportWriter('nope');
    const clicks = [];
    const saved = { document: globalThis.document, URL: globalThis.URL.createObjectURL };
    globalThis.document = {
      createElement: () => ({
        style: {},
        click() {
          clicks.push(this.download);
        },
        remove() {},
      }),
      body: { append() {} },
    };
    globalThis.URL.createObjectURL = () => 'blob:x';
    try {
      const out = await X.writeExport({ name: 'plan.md', text: '# plan' });
      assert.deepEqual(out, { name: 'plan.md', bytes: 6, via: 'download' });
      assert.deepEqual(clicks, ['plan.md']);
    } finally {
      if (saved.document === undefined) delete globalThis.document;
      else globalThis.document = saved.document;
      globalThis.URL.createObjectURL = saved.URL;
    }
  });
});
