// Search: the query language, scoring and ranking, the records and their shared paths, the
// board check, and the index kept up from the undo log.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  QUERY_KEYS,
  FIELDS,
  WALK_GUARD,
  SearchError,
  normalizeText,
  normalizeBoard,
  ancestorPath,
  foldedAncestors,
  fileNameOf,
  attachmentNames,
  createRecord,
  createIndex,
  updateIndex,
  textMatchScore,
  parseQuery,
  matchesFilter,
  scoreRecord,
  searchIndex,
  searchNodes,
  localToday,
  dueBucket,
} from '../../dist-app/src/search/search.js';
import { countText, problemText } from '../../dist-app/src/search/panel.js';
import { dueState } from '../../dist-app/src/node-face/card-state.js';
import { createStore } from '../../dist-app/src/store/store.js';
import * as M from '../../dist-app/src/model/model.js';
import { generateBoard, makeRng } from './fixtures/board-gen.js';

// A small board from rows [id, parentId, fields].
function board(rows) {
  const nodes = {};
  const roots = [];
  for (const [id, parentId, fields = {}] of rows) {
    nodes[id] = { id, type: 'concept', text: '', parentId: parentId ?? null, kids: [], ...fields };
    if (parentId) nodes[parentId].kids.push(id);
    else roots.push(id);
  }
  return { roots, nodes };
}

const ids = (hits) => hits.map((h) => h.id);

// Everything a record answers, read as plain values.
function view(record) {
  const {
    id,
    type,
    status,
    source,
    due,
    depth,
    kidCount,
    hasBody,
    hasMedia,
    text,
    tags,
    files,
    hay,
    path,
    haystackPath,
  } = record;
  return {
    id,
    type,
    status,
    source,
    due,
    depth,
    kidCount,
    hasBody,
    hasMedia,
    text,
    tags,
    files,
    hay,
    path,
    haystackPath,
  };
}
const viewIndex = (index) => new Map([...index].map(([id, r]) => [id, view(r)]));

// The records' answers computed the slow, obvious way: every card walks its own ancestors.
function naiveHaystack(nodes, node) {
  return ancestorPath(nodes, node).map(normalizeText).filter(Boolean).join(' ');
}

describe('the vocabulary', () => {
  test('query keys, field weights and the guard', () => {
    assert.deepEqual(QUERY_KEYS, ['status', 'type', 'source', 'has', 'is', 'in', 'depth', 'due']);
    assert.deepEqual(
      FIELDS.map((f) => [f.key, f.weight, f.chip]),
      [
        ['text', 0, 'name'],
        ['files', 2, 'files'],
        ['body', 4, 'body'],
        ['meta', 6, null],
      ],
    );
    assert.equal(WALK_GUARD, 4096);
    assert.ok(Object.isFrozen(QUERY_KEYS) && Object.isFrozen(FIELDS));
  });

  test('normalising folds case, accents and white space', () => {
    for (const [raw, want] of [
      ['Café', 'cafe'],
      ['  Crème\t BRÛLÉE \n', 'creme brulee'],
      ['naïve', 'naive'],
      [null, ''],
      [42, '42'],
    ])
      assert.equal(normalizeText(raw), want, JSON.stringify(raw));
  });
});

describe('ranking', () => {
  const doc = board([
    ['n1', null, { text: 'airplane' }],
    ['n2', null, { text: 'my plan' }],
    ['n3', null, { text: 'plan b' }],
    ['n4', null, { text: 'plan' }],
  ]);

  test('"plan" ranks plan, plan b, my plan, airplane', () => {
    assert.deepEqual(ids(searchNodes(doc, 'plan')), ['n4', 'n3', 'n2', 'n1']);
    assert.deepEqual(
      searchNodes(doc, 'plan').map((h) => h.score),
      [0, 1, 2, 3],
    );
  });

  test('a name hit beats a file hit of the same tier by 2, a body hit by 4, a tag hit by 6', () => {
    const d = board([
      ['n1', null, { text: 'other', tags: ['zeta'] }],
      ['n2', null, { text: 'other', body: 'my zeta' }],
      ['n3', null, { text: 'other', attach: [{ name: 'my zeta', href: '' }] }],
      ['n4', null, { text: 'my zeta' }],
    ]);
    assert.deepEqual(
      searchNodes(d, 'zeta').map((h) => [h.id, h.score]),
      [
        ['n4', 2],
        ['n3', 4],
        ['n2', 6],
        ['n1', 8],
      ],
    );
  });

  test('ties go to the shorter name, then to the id in numeric order', () => {
    const d = board([
      ['n10', null, { text: 'ship it' }],
      ['n9', null, { text: 'ship it' }],
      ['n2', null, { text: 'ship it now' }],
    ]);
    assert.deepEqual(ids(searchNodes(d, 'ship')), ['n9', 'n10', 'n2']);
  });

  test('"Café" and "cafe" find each other', () => {
    const d = board([
      ['n1', null, { text: 'Café' }],
      ['n2', null, { text: 'cafe' }],
      ['n3', null, { text: 'cab' }],
    ]);
    assert.deepEqual(ids(searchNodes(d, 'cafe')).sort(), ['n1', 'n2']);
    assert.deepEqual(ids(searchNodes(d, 'Café')).sort(), ['n1', 'n2']);
  });

  test('textMatchScore tiers', () => {
    for (const [hay, needle, weight, want] of [
      ['plan', 'plan', 0, 0],
      ['plan b', 'plan', 2, 3],
      ['my plan', 'plan', 0, 2],
      ['my-plan', 'plan', 0, 2],
      ['airplane', 'plan', 4, 7],
      ['x2plan', 'plan', 0, 3],
      ['airplane plan', 'plan', 0, 3], // only the first occurrence counts
      ['plan', '', 0, null],
      ['', 'plan', 0, null],
      ['ship', 'plan', 0, null],
    ])
      assert.equal(textMatchScore(hay, needle, weight), want, `${hay} / ${needle}`);
  });
});

describe('the query language', () => {
  test('parsing', () => {
    for (const [query, want] of [
      ['big plan', { terms: ['big', 'plan'], filters: [] }],
      ['"big plan"', { terms: ['big plan'], filters: [] }],
      ['"Big  Plan" x', { terms: ['big plan', 'x'], filters: [] }],
      ['status:todo,doing', { terms: [], filters: [{ key: 'status', values: ['todo', 'doing'] }] }],
      ['STATUS:Todo', { terms: [], filters: [{ key: 'status', values: ['todo'] }] }],
      ['status:', { terms: ['status:'], filters: [] }],
      ['foo:bar', { terms: ['foo:bar'], filters: [] }],
      ['"status:todo"', { terms: ['status:todo'], filters: [] }],
      ['due:,2025,', { terms: [], filters: [{ key: 'due', values: ['2025'] }] }],
      ['in:Café plan', { terms: ['plan'], filters: [{ key: 'in', values: ['cafe'] }] }],
      ['""', { terms: [], filters: [] }],
      ['"open ended', { terms: ['open ended'], filters: [] }],
      ['   ', { terms: [], filters: [] }],
    ])
      assert.deepEqual(parseQuery(query), want, query);
  });

  const doc = board([
    ['r', null, { text: 'Root', kids: [] }],
    ['a', 'r', { text: 'Alpha', status: 'todo', due: '2024-12-20', tags: ['x'] }],
    ['b', 'r', { text: 'Beta', status: 'doing', due: '2025-02-01', body: 'some words' }],
    ['c', 'a', { text: 'Gamma', status: 'blocked', due: '2025-03-15', source: 'ai' }],
    ['d', 'c', { text: 'Delta', due: '2025-03-02', payload: { src: 'x.png', alt: '' } }],
    ['e', null, { text: 'Epsilon', status: 'done', due: '2025-03-01' }],
  ]);
  const today = '2025-03-01';
  const q = (query, opts = {}) => ids(searchNodes(doc, query, { today, ...opts })).sort();

  test('filters', () => {
    for (const [query, want] of [
      ['status:todo,doing', ['a', 'b']],
      ['status:none', ['d', 'r']],
      ['is:overdue due:>2025-01-01', ['b']],
      ['is:overdue', ['a', 'b']],
      ['depth:>1', ['c', 'd']],
      ['depth:<1', ['e', 'r']],
      ['depth:2', ['c']],
      ['depth:x', []],
      ['due:today', ['e']],
      ['due:later', ['c', 'd']],
      ['due:none', ['r']],
      ['due:2025-03', ['c', 'd', 'e']],
      ['due:<2025-01-01', ['a']],
      ['has:body', ['b']],
      ['has:kids', ['a', 'c', 'r']],
      ['has:children', ['a', 'c', 'r']],
      ['has:tags', ['a']],
      ['has:media', ['d']],
      ['has:nothing', []],
      ['is:root', ['e', 'r']],
      ['is:leaf', ['b', 'd', 'e']],
      ['is:parent', ['a', 'c', 'r']],
      ['is:blocked', ['c']],
      ['is:done', ['e']],
      ['is:wat', []],
      ['source:ai', ['c']],
      ['source:none', ['a', 'b', 'd', 'e', 'r']],
      ['type:concept', ['a', 'b', 'c', 'd', 'e', 'r']],
      ['in:alpha', ['c', 'd']],
      ['in:root', ['a', 'b', 'c', 'd']],
      ['in:"alpha gamma"', []],
      ['in:gamma', ['d']],
      ['in:alpha,beta', ['c', 'd']],
      ['status:todo status:doing', []],
      ['"alpha"', ['a', 'c', 'd'].filter((id) => id === 'a')],
      ['beta words', ['b']],
      ['beta gamma', []],
    ])
      assert.deepEqual(q(query), want, query);
  });

  test('only filters score 4; an empty query finds nothing', () => {
    assert.deepEqual(
      searchNodes(doc, 'status:todo', { today }).map((h) => h.score),
      [4],
    );
    assert.deepEqual(searchNodes(doc, '', { today }), []);
    assert.deepEqual(searchNodes(doc, '   ', { today }), []);
  });

  test('switched-off chips are not searched; meta always is', () => {
    const d = board([
      ['n1', null, { text: 'zeta' }],
      ['n2', null, { text: 'x', body: 'zeta' }],
      ['n3', null, { text: 'y', tags: ['zeta'] }],
    ]);
    assert.deepEqual(ids(searchNodes(d, 'zeta', { fields: ['body'] })).sort(), ['n2', 'n3']);
    assert.deepEqual(ids(searchNodes(d, 'zeta', { fields: ['text'] })).sort(), ['n1', 'n3']);
  });

  test('matchesFilter and scoreRecord on one record', () => {
    const index = createIndex(doc);
    const c = index.get('c');
    assert.equal(matchesFilter(c, { key: 'in', values: ['alpha'] }), true);
    assert.equal(matchesFilter(c, { key: 'is', values: ['overdue'] }, { today: '2025-04-01' }), true);
    assert.equal(matchesFilter(c, { key: 'is', values: ['overdue'] }, { today }), false);
    assert.equal(scoreRecord(c, parseQuery('gam'), { today }), 1);
    assert.equal(scoreRecord(c, parseQuery('gam zzz'), { today }), null);
  });

  test('due buckets count from the local date, as the cards do', () => {
    const zone = process.env.TZ;
    try {
      for (const [tz, iso, want] of [
        ['Pacific/Auckland', '2025-01-01T12:00:00Z', '2025-01-02'],
        ['America/Los_Angeles', '2025-01-02T03:00:00Z', '2025-01-01'],
        ['UTC', '2025-01-02T03:00:00Z', '2025-01-02'],
      ]) {
        process.env.TZ = tz;
        const now = new Date(iso);
        assert.equal(localToday(now), want, tz);
        // A card due on the UTC date: search and its chip agree on whether it is overdue.
        const due = iso.slice(0, 10);
        assert.equal(dueBucket(due, localToday(now)) === 'overdue', dueState(due, now).overdue, tz);
      }
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  test('dueBucket', () => {
    assert.deepEqual(
      ['', '2025-02-28', '2025-03-01', '2025-03-02'].map((d) => dueBucket(d, '2025-03-01')),
      ['none', 'overdue', 'today', 'later'],
    );
  });
});

describe('records', () => {
  test('file names of attachments and payloads', () => {
    for (const [src, want] of [
      ['', ''],
      ['data:image/png;base64,AAAA', ''],
      ['blob:https://x/123', ''],
      ['https://x.test/a/b/Report%20Q1.pdf?x=1#p2', 'Report Q1.pdf'],
      ['C:\\Users\\me\\notes.txt', 'notes.txt'],
      ['/home/me/bad%E0.txt', 'bad%E0.txt'],
      ['plain.md', 'plain.md'],
    ])
      assert.equal(fileNameOf(src), want, src);
    const node = {
      attach: [
        { name: ' Budget ', href: 'https://x/budget.xlsx' },
        { name: 'same.pdf', href: '/a/same.pdf' },
        { name: '', href: 'data:x' },
        7,
      ],
      payload: { name: 'clip', src: 'https://x/v/clip.mp4', poster: '/p/poster.jpg' },
    };
    assert.deepEqual(attachmentNames(node), ['Budget', 'budget.xlsx', 'same.pdf', 'clip', 'clip.mp4', 'poster.jpg']);
  });

  test('a record', () => {
    const doc = board([
      ['r', null, { text: '# Big **Plan**' }],
      ['a', 'r', { text: '' }],
      [
        'b',
        'a',
        {
          text: 'Ship *it*',
          body: '**Bold** words',
          status: 'todo',
          tags: ['Q1'],
          payload: { alt: 'Alt Text', transcript: 'Said this' },
        },
      ],
    ]);
    const r = createRecord(doc.nodes, doc.nodes.b);
    assert.deepEqual(view(r), {
      id: 'b',
      type: 'concept',
      status: 'todo',
      source: '',
      due: '',
      depth: 2,
      kidCount: 0,
      hasBody: true,
      hasMedia: true,
      text: 'Ship it',
      tags: ['Q1'],
      files: [],
      hay: { text: 'ship it', body: 'bold words alt text said this', files: '', meta: 'todo concept q1' },
      path: ['Big Plan', '(untitled)'],
      haystackPath: 'big plan (untitled)',
    });
    assert.deepEqual(view(createIndex(doc).get('b')), view(r));
    assert.deepEqual(ancestorPath(doc.nodes, doc.nodes.b), ['Big Plan', '(untitled)']);
  });

  test('folded ancestors, root first', () => {
    const doc = board([
      ['r', null, { collapsed: true }],
      ['a', 'r'],
      ['b', 'a', { collapsed: true }],
      ['c', 'b'],
    ]);
    assert.deepEqual(foldedAncestors(doc.nodes, 'c'), ['r', 'b']);
    assert.deepEqual(foldedAncestors(doc.nodes, 'r'), []);
    assert.deepEqual(foldedAncestors(doc.nodes, 'nope'), []);
  });

  test('loops end every walk and every record agrees with the walk', () => {
    const doc = board([
      ['r', null, { text: 'r' }],
      ['x', null, { text: 'x' }],
    ]);
    Object.assign(doc.nodes, {
      a: { id: 'a', text: 'A', parentId: 'b', kids: ['b'] },
      b: { id: 'b', text: 'B', parentId: 'c', kids: ['a'] },
      c: { id: 'c', text: 'C', parentId: 'a', kids: ['b'] },
      d: { id: 'd', text: 'D', parentId: 'a', kids: [] },
      e: { id: 'e', text: 'E', parentId: 'd', kids: [] },
    });
    const index = createIndex(doc);
    for (const id of Object.keys(doc.nodes)) {
      const want = ancestorPath(doc.nodes, doc.nodes[id]);
      assert.deepEqual(index.get(id).path, want, id);
      assert.equal(index.get(id).depth, want.length, id);
      assert.deepEqual(view(createRecord(doc.nodes, doc.nodes[id])), view(index.get(id)), id);
    }
    assert.deepEqual(index.get('e').path, ['C', 'B', 'A', 'D']);
    assert.deepEqual(ids(searchNodes(doc, 'in:b')).sort(), ['a', 'c', 'd', 'e']);
  });
});

describe('deep chains', () => {
  function chain(length) {
    const nodes = {};
    for (let i = 0; i < length; i++) {
      nodes[`c${i}`] = {
        id: `c${i}`,
        text: `k${i % 7} step ${i}`,
        parentId: i ? `c${i - 1}` : null,
        kids: i + 1 < length ? [`c${i + 1}`] : [],
      };
    }
    return { roots: ['c0'], nodes };
  }

  test('paths are cut by the walk guard, as the walk cuts them', () => {
    const doc = chain(WALK_GUARD + 12);
    const index = createIndex(doc);
    for (const i of [0, 1, 2, 100, WALK_GUARD - 1, WALK_GUARD, WALK_GUARD + 1, WALK_GUARD + 11]) {
      const node = doc.nodes[`c${i}`];
      const want = ancestorPath(doc.nodes, node);
      const rec = index.get(node.id);
      assert.equal(rec.depth, Math.min(i, WALK_GUARD), `depth of c${i}`);
      assert.deepEqual(rec.path, want, `path of c${i}`);
      assert.equal(rec.haystackPath, naiveHaystack(doc.nodes, node), `haystack of c${i}`);
    }
  });

  test('"in:" over shared paths finds what each card\'s own path holds', () => {
    const doc = chain(WALK_GUARD + 30);
    const nodes = doc.nodes;
    // Values inside one text, across two ancestors (only a caller's own filter can hold a
    // space), and only far above the guard's window.
    for (const value of ['k3 step 5', 'step 4100 k', 'k6', 'step 2 k', 'step 0 k1', '4099']) {
      const filter = { key: 'in', values: [normalizeText(value)] };
      const got = new Set(ids(searchIndex(createIndex(doc), { terms: [], filters: [filter] })));
      // The slow way, on the cards where the answer could differ: near the top, near the guard.
      for (let i = 0; i < WALK_GUARD + 30; i += i < 40 || i > WALK_GUARD - 40 ? 1 : 97) {
        const node = nodes[`c${i}`];
        const want = naiveHaystack(nodes, node).includes(filter.values[0]);
        assert.equal(got.has(node.id), want, `${value} at c${i}`);
      }
    }
  });

  test('a 5,000-deep chain keeps no path per card', () => {
    const index = createIndex(chain(5000));
    const last = index.get('c4999');
    assert.equal(Object.hasOwn(last, 'path'), false);
    assert.equal(Object.hasOwn(last, 'haystackPath'), false);
    const links = new Set([...index.values()].map((r) => r.link()));
    assert.equal(links.size, 5000);
    assert.equal(last.link().parent, index.get('c4998').link());
  });
});

describe('the board check', () => {
  test('a malformed board is refused with its field', () => {
    for (const [doc, message, field] of [
      [null, 'The board handed to search is not an object.', 'doc'],
      [[], 'The board handed to search is not an object.', 'doc'],
      [{ roots: [] }, 'The board handed to search has no nodes map.', 'doc.nodes'],
      [{ nodes: {} }, 'The board handed to search has no roots array.', 'doc.roots'],
      [{ nodes: { a: 5 }, roots: [] }, 'Board node "a" is not an object.', 'nodes.a'],
      [{ nodes: { a: { id: 'b' } }, roots: [] }, 'Board node "a" carries a mismatched id.', 'nodes.a.id'],
      [
        { nodes: { a: { id: 'a', kids: 'x' } }, roots: [] },
        'Board node "a" has a kids field that is not an array.',
        'nodes.a.kids',
      ],
    ]) {
      for (const run of [() => normalizeBoard(doc), () => createIndex(doc), () => searchNodes(doc, 'x')]) {
        assert.throws(run, (e) => e instanceof SearchError && e.message === message && e.field === field, message);
      }
    }
    const ok = { nodes: {}, roots: [] };
    assert.equal(normalizeBoard(ok), ok);
  });

  test("the panel's words for a problem and a count", () => {
    assert.equal(
      problemText(new SearchError('Board node "a" is not an object.', 'nodes.a')),
      'This board cannot be searched: Board node "a" is not an object. (nodes.a)',
    );
    assert.equal(problemText(new Error('boom')), 'boom');
    assert.deepEqual([0, 1, 2, 60, 61, 75].map(countText), [
      'no matches',
      '1 match',
      '2 matches',
      '60 matches',
      '61 matches · showing 60',
      '75 matches · showing 60',
    ]);
  });
});

describe('the index kept up from the undo log', () => {
  // Seeded edits of every kind the board knows, each one commit.
  function randomEdit(store, rng) {
    const doc = store.doc;
    const idsNow = Object.keys(doc.nodes);
    const pick = () => rng.pick(idsNow);
    const kinds = [
      () =>
        store.mutate('add', (d) =>
          M.makeNode(d, { text: `new ${rng.int(50)}`, parentId: rng.chance(0.8) ? pick() : null }),
        ),
      () =>
        store.mutate('rename', (d) =>
          M.setField(d, pick(), 'text', rng.pick(['plan', 'Café plan', '', '# head', 'x y z'])),
        ),
      () =>
        store.mutate('status', (d) =>
          M.setField(d, pick(), 'status', rng.pick(['', 'todo', 'doing', 'blocked', 'done'])),
        ),
      () => store.mutate('body', (d) => M.setField(d, pick(), 'body', rng.pick(['', 'some **body**', 'plan']))),
      () => store.mutate('tags', (d) => M.setField(d, pick(), 'tags', rng.pick([[], ['q1'], ['plan', 'x']]))),
      () => {
        const id = pick();
        const to = pick();
        if (M.canReparent(doc, id, to)) store.mutate('reparent', (d) => M.reparent(d, id, to));
      },
      () => {
        const id = pick();
        if (doc.nodes[id].parentId) store.mutate('make root', (d) => M.makeRoot(d, id));
      },
      () => {
        if (idsNow.length > 20) store.mutate('remove', (d) => M.removeSubtree(d, pick()));
      },
      () => store.mutate('fold', (d) => M.setField(d, pick(), 'collapsed', rng.chance(0.5))),
      () => store.undo(),
      () => store.redo(),
    ];
    rng.pick(kinds)();
  }

  test('after 200 seeded commits the kept index equals a fresh one', () => {
    for (const seed of [3, 11, 29]) {
      const doc = generateBoard({ seed, size: 120, fanout: 4, depth: 7, media: 0.2 });
      const store = createStore(doc);
      let index = createIndex(store.doc);
      let whole = 0;
      store.on('change', (p) => {
        const entry = store.log.entryOf(p.seq);
        if (!entry) {
          index = createIndex(store.doc);
          whole += 1;
          return;
        }
        index = updateIndex(index, store.doc, Object.keys(entry.delta.nodes));
      });
      const rng = makeRng(seed);
      let commits = 0;
      let guard = 0;
      while (commits < 200 && guard++ < 2000) {
        const before = store.doc.rev;
        randomEdit(store, rng);
        if (store.doc.rev !== before) commits += 1;
      }
      assert.equal(commits, 200);
      assert.equal(whole, 0);
      assert.deepEqual(viewIndex(index), viewIndex(createIndex(store.doc)), `seed ${seed}`);
      for (const q of ['plan', 'in:plan', 'depth:>2 status:todo', 'cafe']) {
        assert.deepEqual(ids(searchIndex(index, q)), ids(searchNodes(store.doc, q)), `${q} (seed ${seed})`);
      }
    }
  });

  test('renaming a card changes the paths below it without recording them again', () => {
    const doc = board([
      ['r', null, { text: 'Old' }],
      ['a', 'r', { text: 'A' }],
      ['b', 'a', { text: 'B' }],
    ]);
    const index = createIndex(doc);
    const before = index.get('b');
    doc.nodes.r.text = 'New name';
    updateIndex(index, doc, ['r']);
    assert.equal(index.get('b'), before);
    assert.deepEqual(index.get('b').path, ['New name', 'A']);
    assert.deepEqual(viewIndex(index), viewIndex(createIndex(doc)));
  });
});
