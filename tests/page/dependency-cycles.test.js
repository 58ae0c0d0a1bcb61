// The dependency-cycle check CI runs: small trees with and without a cycle, on both sides.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SCRIPT = path.join(REPO, 'scripts/check-cycles.mjs');

function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-cycles-'));
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
  return root;
}

function check(root, ...args) {
  const run = spawnSync(process.execPath, [SCRIPT, '--root', root, ...args], { encoding: 'utf8', timeout: 60000 });
  fs.rmSync(root, { recursive: true, force: true });
  return { status: run.status, out: run.stdout + run.stderr };
}

const inc = (...names) => names.map((n) => `#include "${n}"\n`).join('');

const nativeCases = [
  {
    name: 'folders that include each other',
    files: { 'src/a/x.cpp': inc('a/x.h', 'b/y.h'), 'src/a/x.h': '', 'src/b/y.cpp': inc('a/x.h'), 'src/b/y.h': '' },
    cycle: 'folder cycle: src/a/, src/b/',
  },
  {
    name: 'a loop of three folders',
    files: { 'src/a/x.h': inc('b/y.h'), 'src/b/y.h': inc('c/z.h'), 'src/c/z.h': '', 'src/c/z.cpp': inc('a/x.h') },
    cycle: 'folder cycle: src/a/, src/b/, src/c/',
  },
  {
    name: 'a file still at the top of src/ that ties a folder back to itself',
    files: { 'src/top.h': inc('a/x.h'), 'src/a/x.cpp': inc('top.h'), 'src/a/x.h': '' },
    cycle: 'folder cycle: src/a/, src/top.h',
  },
  {
    name: 'headers that include each other in one folder, found through the folder-local name',
    files: { 'src/a/p.h': inc('q.h'), 'src/a/q.h': inc('a/p.h') },
    cycle: 'include cycle: src/a/p.h, src/a/q.h',
  },
  {
    name: 'files of one folder including each other both ways through their implementation files',
    files: { 'src/a/p.h': '', 'src/a/p.cpp': inc('a/q.h'), 'src/a/q.h': '', 'src/a/q.cpp': inc('a/p.h') },
  },
  {
    name: 'layers that only include downwards, and includes the build makes or the system has',
    files: {
      'src/app/main.cpp': inc('door/door.h', 'platform/files.h', 'generated/page.h', 'zlib.h'),
      'src/door/door.h': inc('platform/files.h', 'common/result.h'),
      'src/platform/files.h': inc('common/result.h'),
      'src/common/result.h': '',
    },
  },
];

test('the native check fails on a folder or header cycle and passes a tree that has none', async (t) => {
  for (const c of nativeCases) {
    await t.test(c.name, () => {
      const { status, out } = check(tree(c.files), '--native');
      if (c.cycle) {
        assert.equal(status, 1, out);
        assert.match(out, new RegExp(c.cycle.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      } else {
        assert.equal(status, 0, out);
        assert.match(out, /native: no dependency cycles/);
      }
    });
  }
});

test('the native check with a map judges the folders the move will make', () => {
  const files = {
    'src/store.h': inc('app.h'),
    'src/app.h': '',
    'src/lib.cpp': inc('store.h'),
    'src/app.cpp': inc('lib.h'),
  };
  const clean = check(tree(files), '--native');
  assert.equal(clean.status, 0, clean.out);
  const map = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-map-')), 'map.tsv');
  fs.writeFileSync(
    map,
    '# old\tnew\nsrc/store.h\tsrc/storage/store.h\nsrc/app.h\tsrc/app/app.h\nsrc/lib.cpp\tsrc/app/lib.cpp\n',
  );
  const moved = check(tree(files), '--native', '--map', map);
  fs.rmSync(path.dirname(map), { recursive: true, force: true });
  assert.equal(moved.status, 1, moved.out);
  assert.match(moved.out, /folder cycle: src\/app\/, src\/storage\//);
  assert.match(moved.out, /src\/app\/lib\.cpp -> src\/storage\/store\.h/);
});

const pageCases = [
  {
    name: 'two modules that import each other',
    files: {
      'dist-app/src/a.js': "import { b } from './b.js';\nexport const a = () => b;\n",
      'dist-app/src/b.js': "import { a } from './a.js';\nexport const b = () => a;\n",
    },
    cycle: /a\.js[\s\S]*b\.js/,
  },
  {
    name: 'a loop closed by a dynamic import across folders',
    files: {
      'dist-app/src/one/a.js': "import { b } from '../two/b.js';\nexport const a = b;\n",
      'dist-app/src/two/b.js': "export const b = () => import('../one/a.js');\n",
    },
    cycle: /one\/a\.js[\s\S]*two\/b\.js/,
  },
  {
    name: 'imports in one direction, and an import named inside a string',
    files: {
      'dist-app/src/a.js': "import { b } from './b.js';\nexport const a = () => b;\n",
      'dist-app/src/b.js': 'export const b = "import { a } from \'./a.js\'";\n',
    },
  },
];

test('the page check fails on an import cycle and passes a tree that has none', async (t) => {
  for (const c of pageCases) {
    await t.test(c.name, () => {
      const { status, out } = check(tree(c.files), '--page');
      if (c.cycle) {
        assert.equal(status, 1, out);
        assert.match(out, /no-import-cycle/);
        assert.match(out, c.cycle);
      } else {
        assert.equal(status, 0, out);
        assert.match(out, /page: no dependency cycles/);
      }
    });
  }
});
