// Boards for the board tests: a hand-made fixture with every card type, tier mark and line
// kind, and large generated boards laid out on a grid.
import { makeRecord, makePayload } from './src/model/schema.js';
import { normalizeBoard } from './src/model/cleaners.js';

const IDENTITY = { id: '0123456789abcdef0123456789abcdef', createdAt: '2026-01-01T00:00:00.000Z' };

function card(nodes, id, fields) {
  const type = fields.type ?? 'concept';
  const node = { ...makeRecord(type), id, ...fields };
  const payload = makePayload(type);
  if (payload) node.payload = { ...payload, ...(fields.payload ?? {}) };
  nodes[id] = node;
  return node;
}

function link(nodes, parent, kid) {
  nodes[kid].parentId = parent;
  nodes[parent].kids.push(kid);
}

function board(nodes, roots, extra = {}) {
  const ids = Object.keys(nodes);
  const { doc } = normalizeBoard({
    identity: IDENTITY,
    rev: 0,
    roots,
    nodes,
    settings: { name: 'fixture', nextId: ids.length + 100, nextInsId: 10, ...(extra.settings ?? {}) },
    nodeMemory: extra.nodeMemory ?? {},
    companions: extra.companions ?? [],
    ordSeq: ids.length + 1,
    shapes: extra.shapes ?? {},
  });
  return doc;
}

export function fixtureBoard() {
  const nodes = {};
  card(nodes, 'n1', {
    text: '# Launch **plan**',
    status: 'doing',
    tags: ['q3', 'launch', 'team', 'ops'],
    due: '2020-03-04',
    pinned: true,
    x: 80,
    y: 80,
    body: 'notes',
  });
  card(nodes, 'n2', {
    text: 'Draft the *brief* with ==care==',
    status: 'todo',
    due: '2099-12-09',
    x: 20,
    y: 260,
    edgeColor: '#e0563c',
  });
  card(nodes, 'n3', {
    text: 'Budget {#4ecdea|review}',
    status: 'review',
    x: 260,
    y: 260,
    edgeColor: '#3ba7ff',
    color: 'accent',
  });
  card(nodes, 'n4', { type: 'comment', text: 'A comment on the plan', x: 520, y: 40 });
  card(nodes, 'n5', { text: 'Collapsed branch', collapsed: true, x: 520, y: 180, status: 'blocked' });
  for (let i = 6; i <= 10; i++) card(nodes, `n${i}`, { text: `hidden ${i}`, x: 900, y: 100 * i });
  card(nodes, 'n11', {
    type: 'image',
    text: 'A picture',
    x: 20,
    y: 420,
    payload: { src: 'https://example.invalid/p.png', alt: 'p' },
  });
  card(nodes, 'n12', {
    type: 'pdf',
    text: 'A document',
    x: 260,
    y: 420,
    boxW: 220,
    attach: [{ name: 'notes.txt', href: 'https://example.invalid/notes.txt', kind: 'file', size: 10 }],
  });
  card(nodes, 'n13', { type: 'voice', text: 'Said out loud', transcribed: true, status: 'done', x: 760, y: 420 });
  card(nodes, 'n14', { type: 'video', text: 'A clip', x: 520, y: 420, color: '#aa3311' });
  card(nodes, 'n15', {
    text: 'Click [this link](javascript:alert(1)) or [web](https://example.invalid/)',
    x: 760,
    y: 260,
    judgment: 'fine',
    nodeStyle: 'ledger',
  });
  card(nodes, 'n16', {
    text: '<img src=x onerror="window.pwned=1">',
    x: 1040,
    y: 80,
    nodeStyle: 'inverse',
    boxScale: 1.3,
  });
  card(nodes, 'n17', { text: 'Scale me', x: 1040, y: 600, boxW: 180, boxH: 44 });
  link(nodes, 'n1', 'n2');
  link(nodes, 'n1', 'n3');
  link(nodes, 'n1', 'n4');
  link(nodes, 'n1', 'n5');
  for (let i = 6; i <= 10; i++) link(nodes, i === 6 ? 'n5' : 'n6', `n${i}`);
  link(nodes, 'n2', 'n11');
  link(nodes, 'n3', 'n12');
  const memory = {};
  for (let i = 0; i < 150; i++) {
    memory[`m${i}`] = {
      id: `m${i}`,
      nodeId: 'n3',
      scope: 'node',
      title: `m${i}`,
      body: 'x',
      author: 'human',
      tags: [],
      seq: i + 1,
      createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: '2026-01-01T00:00:00.000Z',
    };
  }
  return board(nodes, ['n1', 'n13', 'n14', 'n15', 'n16', 'n17'], {
    settings: { mergeChildLines: true },
    companions: [
      ['n2', 'n15'],
      ['n3', 'n14', '#7ee04a'],
      ['n1', 'n2'],
    ],
    nodeMemory: { records: memory },
    shapes: {
      INS1: { id: 'INS1', shape: 'rectangle', x: -10, y: 230, w: 480, h: 150, color: '#3ba7ff', border: 2 },
      INS2: { id: 'INS2', shape: 'ellipse', x: 740, y: 380, w: 260, h: 140, above: true, color: 'accent', border: 3 },
      INS3: { id: 'INS3', shape: 'arrow', x: 460, y: 560, w: 240, h: 60, from: 'sw', border: 2, rotation: 0 },
      INS4: { id: 'INS4', shape: 'highlight-region', x: 1020, y: 220, w: 200, h: 90, color: '#ffc32e', above: true },
    },
  });
}

/** n cards in trees of up to `fanout` kids, placed on a grid in visit order. */
export function gridBoard(n, { fanout = 4, columns = Math.ceil(Math.sqrt(n) * 1.6) } = {}) {
  const nodes = {};
  const roots = [];
  const order = [];
  let made = 0;
  const open = [];
  while (made < n) {
    const id = `n${made + 1}`;
    const parent = open.length && made % 50 !== 0 ? open[0] : null;
    card(nodes, id, { text: `Card ${made + 1}`, status: made % 7 === 0 ? 'todo' : '' });
    if (parent) {
      link(nodes, parent, id);
      if (nodes[parent].kids.length >= fanout) open.shift();
    } else roots.push(id);
    open.push(id);
    made += 1;
  }
  const walk = (id) => {
    order.push(id);
    for (const k of nodes[id].kids) walk(k);
  };
  const stack = [];
  for (const r of roots) {
    stack.push(r);
    while (stack.length) {
      const id = stack.pop();
      order.push(id);
      for (let i = nodes[id].kids.length - 1; i >= 0; i--) stack.push(nodes[id].kids[i]);
    }
  }
  void walk;
  order.forEach((id, i) => {
    nodes[id].x = (i % columns) * 220;
    nodes[id].y = Math.floor(i / columns) * 90;
  });
  return board(nodes, roots);
}
