// Building again: with nothing changed the build configures, compiles, embeds and links nothing
// (a start with nothing changed reaches the window in seconds), and a page file that changed,
// came or went reaches what is built from it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { ROOT } from './lib/common.js';

const TEN_MINUTES = 600000;

function run(cmd, args, cwd) {
  const r = spawnSync(cmd, args, { cwd, encoding: 'utf8', timeout: TEN_MINUTES, env: { ...process.env, JOBS: '3' } });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

// The lines of a build's output that say it did something.
const work = (out) => out.split('\n').filter((l) => /Building|Linking|Generating|Hashing|Encoding|Re-running/.test(l));
const mtime = (p) => fs.statSync(p).mtimeMs;

describe('building again', () => {
  test('the test build with nothing changed configures, compiles and links nothing', () => {
    const dir = path.join(ROOT, 'build-test');
    run('./scripts/build.sh', ['test'], ROOT); // whatever changed since the last build is built now
    const kept = ['CMakeCache.txt', 'vantrel', 'generated/page_files.S', 'generated/window_shell.S'].map((f) =>
      path.join(dir, f),
    );
    const before = kept.map(mtime);
    const out = run('./scripts/build.sh', ['test'], ROOT);
    assert.deepEqual(work(out), [], out);
    assert.deepEqual(kept.map(mtime), before, 'nothing was written again');
  });

  test('a page file changed, added or removed reaches the embedded page; one touched but unchanged does not', () => {
    // A copy of the tree (the sources and the page), configured as the product and built as far
    // as the object the page files are assembled into.
    const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-build-again-'));
    try {
      for (const part of ['CMakeLists.txt', 'cmake', 'src', 'dist-app'])
        fs.cpSync(path.join(ROOT, part), path.join(tree, part), { recursive: true });
      const b = path.join(tree, 'b');
      run('cmake', ['-S', tree, '-B', b, '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DVANTREL_TEST_BUILD=OFF'], tree);
      const object = path.join(b, 'CMakeFiles/vantrel_shell_objects.dir/generated/page_files.S.o');
      const build = () =>
        run('cmake', ['--build', b, '--target', 'vantrel_build_inputs'], tree) +
        run('make', ['-C', b, 'generated/page_files.S.o'], tree);
      const has = (marker) => fs.readFileSync(object).includes(Buffer.from(marker));
      const index = () => fs.readFileSync(path.join(b, 'generated/page_index.cpp'), 'utf8');
      build();
      const page = path.join(tree, 'dist-app/index.html');
      const added = path.join(tree, 'dist-app/added-page-file.js');
      // [what, the change, whether the tree is hashed again, whether the object is made again,
      //  a marker and whether the object then holds it]
      const cases = [
        ['nothing changed', () => {}, false, false, ['<!doctype html>', true]],
        [
          'index.html touched, its bytes the same',
          () => fs.utimesSync(page, new Date(), new Date()),
          true,
          false,
          null,
        ],
        [
          'index.html changed',
          () => fs.appendFileSync(page, '<!-- changed-page-marker -->\n'),
          true,
          true,
          ['changed-page-marker', true],
        ],
        [
          'a page file added',
          () => fs.writeFileSync(added, '// added-file-marker\n'),
          true,
          true,
          ['added-file-marker', true],
        ],
        ['the added file removed', () => fs.rmSync(added), true, true, ['added-file-marker', false]],
      ];
      for (const [what, change, hashed, remade, marker] of cases) {
        const before = mtime(object);
        change();
        const out = build();
        assert.equal(/Hashing/.test(out), hashed, `${what}: hashed again\n${out}`);
        assert.equal(mtime(object) !== before, remade, `${what}: made again\n${out}`);
        if (!remade)
          assert.deepEqual(
            work(out).filter((l) => !/Hashing/.test(l)),
            [],
            `${what}\n${out}`,
          );
        if (marker) assert.equal(has(marker[0]), marker[1], `${what}: ${marker[0]} in the object`);
      }
      assert.doesNotMatch(index(), /added-page-file/, 'the removed file is out of the index');
    } finally {
      fs.rmSync(tree, { recursive: true, force: true });
    }
  });
});
