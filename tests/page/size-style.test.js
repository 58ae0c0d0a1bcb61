import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ruleFor, buildCss, sizeEntries, createSizeStyle } from '../../dist-app/src/interaction/size-style.js';

const rulesOf = (css) => css.split('\n').filter((l) => l.startsWith('.node['));

test('one rule per sized card', () => {
  const cases = [
    [
      'n1',
      { w: 270, h: 66, scale: 1.5 },
      '.node[data-id="n1"]:not(.node-dot){width:270px;min-width:270px;max-width:270px;--node-box-w:270px;min-height:66px;--node-scale:1.5;--media-cap-h:none}',
    ],
    ['n2', { w: 0, h: 90, scale: 0 }, '.node[data-id="n2"]:not(.node-dot){min-height:90px}'],
    ['n3', { w: 0, h: 0, scale: 2 }, '.node[data-id="n3"]:not(.node-dot){--node-scale:2;--media-cap-h:none}'],
    ['n4', { w: 0, h: 0, scale: 0 }, ''],
    [
      'a"b\\c',
      { w: 100 },
      '.node[data-id="a\\"b\\\\c"]:not(.node-dot){width:100px;min-width:100px;max-width:100px;--node-box-w:100px;--media-cap-h:none}',
    ],
    ['x\ny', { h: 40 }, '.node[data-id="x\\a y"]:not(.node-dot){min-height:40px}'],
    ['n5', { w: '100px;background:red', h: 40 }, '.node[data-id="n5"]:not(.node-dot){min-height:40px}'],
  ];
  for (const [id, entry, want] of cases) assert.equal(ruleFor(id, entry), want, id);
});

test('the sheet lists the previewed card last', () => {
  const sizes = new Map([
    ['n1', { w: 200, h: 0, scale: 0 }],
    ['n2', { w: 0, h: 0, scale: 2 }],
    ['n3', { w: 300, h: 0, scale: 0 }],
  ]);
  const css = buildCss(sizes, { id: 'n1', entry: { w: 250, h: 0, scale: 1.25 } });
  assert.ok(css.startsWith('.node-resize-frame{'), 'grip rules come first');
  const rules = rulesOf(css);
  assert.deepEqual(
    rules.map((r) => /data-id="([^"]+)"/.exec(r)[1]),
    ['n2', 'n3', 'n1'],
  );
  assert.match(rules[2], /width:250px/);
  assert.ok(!css.includes('width:200px'), 'the stored rule of the previewed card is left out');
  assert.deepEqual(rulesOf(buildCss({ n9: { w: 80 } }, null)).length, 1, 'plain objects serve as maps');
  assert.match(buildCss(null, null), /is-resizing .node-resize-handle\{opacity:0.55\}/);
});

test('entries of a board', () => {
  const doc = {
    nodes: {
      n1: { boxW: 270.4, boxH: 0, boxScale: 0 },
      n2: { boxW: 0, boxH: 0, boxScale: 0 },
      n3: { boxScale: 1.5 },
      n4: null,
      n5: { boxH: -3, boxScale: -1 },
    },
  };
  assert.deepEqual(
    [...sizeEntries(doc)],
    [
      ['n1', { w: 270, h: 0, scale: 0 }],
      ['n3', { w: 0, h: 0, scale: 1.5 }],
    ],
  );
  assert.equal(sizeEntries(null).size, 0);
});

// A stand-in page with a head that keeps its children.
function fakePage() {
  const head = {
    children: [],
    appendChild(el) {
      this.children.push(el);
      el.parent = this;
    },
  };
  return {
    head,
    createElement: (tag) => {
      let text = '';
      const el = {
        tag,
        attrs: {},
        writes: 0,
        setAttribute(k, v) {
          this.attrs[k] = v;
        },
        remove() {
          head.children = head.children.filter((c) => c !== this);
        },
        get textContent() {
          return text;
        },
        set textContent(v) {
          text = v;
          this.writes++;
        },
      };
      return el;
    },
  };
}

test('the live sheet rewrites its element only when the rules change', () => {
  const page = fakePage();
  const style = createSizeStyle(page);
  const el = page.head.children[0];
  assert.equal(el.attrs['data-vantrel'], 'interaction-size');
  const first = el.writes;
  style.setSizes(new Map([['n1', { w: 200, h: 0, scale: 0 }]]));
  assert.equal(el.writes, first + 1);
  assert.equal(el.textContent, style.css);
  style.setSizes(new Map([['n1', { w: 200, h: 0, scale: 0 }]]));
  style.setSizes({ n1: { w: 200, h: 0, scale: 0 } });
  assert.equal(el.writes, first + 1, 'the same summary hands over nothing');
  style.setPreview('n1', { w: 260, h: 0, scale: 1.3 });
  assert.match(style.css, /width:260px/);
  style.setPreview(null);
  assert.match(style.css, /width:200px/);
  assert.ok(!style.css.includes('260px'));
  const writes = el.writes;
  style.setPreview(null);
  assert.equal(el.writes, writes);
  style.detach();
  assert.equal(page.head.children.length, 0);
  style.setSizes({ n2: { w: 90 } });
  assert.match(style.css, /n2/, 'a detached sheet still answers its text');
});

test('without a page the sheet is kept as text', () => {
  const style = createSizeStyle(null);
  style.setSizes({ n1: { h: 50 } });
  assert.deepEqual(rulesOf(style.css), ['.node[data-id="n1"]:not(.node-dot){min-height:50px}']);
  style.detach();
});

test('the sheet follows the board: a resize, an undo, a file read in, a card removed', async () => {
  const M = await import('../../dist-app/src/model/model.js');
  const { createStore } = await import('../../dist-app/src/store/store.js');
  const { followSizes } = await import('../../dist-app/src/interaction/size-style.js');
  const doc = M.makeDoc('t');
  const a = M.makeNode(doc, { text: 'a' });
  const b = M.makeNode(doc, { text: 'b', boxW: 300 });
  const store = createStore(doc);
  const sheet = createSizeStyle(null);
  const stop = followSizes(store, sheet);
  const ids = () =>
    rulesOf(sheet.css)
      .map((r) => /data-id="([^"]+)"/.exec(r)[1])
      .sort();
  assert.deepEqual(ids(), [b.id], 'a size stored in the file is drawn from the start');
  store.mutate('scale node', (d) => {
    d.nodes[a.id].boxW = 270;
    d.nodes[a.id].boxH = 66;
    d.nodes[a.id].boxScale = 1.5;
  });
  assert.deepEqual(ids(), [a.id, b.id].sort());
  assert.match(sheet.css, new RegExp(`data-id="${a.id}"\\]:not\\(\\.node-dot\\)\\{width:270px;.*--node-scale:1\\.5`));
  store.undo();
  assert.deepEqual(ids(), [b.id], 'undo takes the size back off the card');
  store.redo();
  assert.deepEqual(ids(), [a.id, b.id].sort());
  store.mutate('delete node', (d) => M.removeSubtree(d, b.id));
  assert.deepEqual(ids(), [a.id]);
  store.rebase('layout', (d) => {
    d.nodes[a.id].boxW = 0;
    d.nodes[a.id].boxH = 0;
    d.nodes[a.id].boxScale = 0;
  });
  assert.deepEqual(ids(), [], 'a change the log does not name reads the whole board again');
  stop();
  store.mutate('scale node', (d) => {
    d.nodes[a.id].boxW = 200;
  });
  assert.deepEqual(ids(), [], 'stopped, the sheet no longer follows');
});
