// The set-up script as root and as a plain user with sudo, against stand-ins for id, sudo,
// dpkg-query and apt-get that record what apt-get was given. The sudo stand-in drops the
// environment as sudo's env_reset does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { ROOT } from './lib/common.js';

function standIns(uid, { withSudo = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-deps-'));
  const record = path.join(dir, 'apt.log');
  const put = (name, body) => fs.writeFileSync(path.join(dir, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  put('id', `echo ${uid}`);
  put('dpkg-query', 'exit 1'); // nothing is installed
  put('apt-get', `echo "$(id -u) DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-unset} $*" >> ${record}`);
  put('node', 'exit 0');
  put('npm', 'exit 0');
  if (withSudo) put('sudo', `exec /usr/bin/env -i PATH="${dir}:/usr/bin:/bin" "$@"`);
  return { dir, record };
}

function run(s) {
  return spawnSync('/bin/sh', [path.join(ROOT, 'scripts/install-deps.sh')], {
    encoding: 'utf8',
    timeout: 10000,
    env: { PATH: `${s.dir}:/usr/bin:/bin`, HOME: s.dir },
  });
}

test('apt-get runs without questions as root and as a plain user through sudo', () => {
  for (const uid of ['0', '1000']) {
    const s = standIns(uid);
    try {
      const r = run(s);
      assert.equal(r.status, 0, r.stderr);
      const lines = fs.readFileSync(s.record, 'utf8').trim().split('\n');
      assert.equal(lines.length, 2, lines.join('\n'));
      assert.match(lines[0], /DEBIAN_FRONTEND=noninteractive update/);
      assert.match(
        lines[1],
        /DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends .*libwebkit2gtk-4\.1-dev/,
      );
    } finally {
      fs.rmSync(s.dir, { recursive: true, force: true });
    }
  }
});

test('a plain user without sudo is told what to do', () => {
  const s = standIns('1000', { withSudo: false });
  try {
    const r = spawnSync('/bin/sh', [path.join(ROOT, 'scripts/install-deps.sh')], {
      encoding: 'utf8',
      timeout: 10000,
      env: { PATH: s.dir, HOME: s.dir }, // no /usr/bin: no sudo to be found
    });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /run this as root, or install sudo/);
    assert.equal(fs.existsSync(s.record), false);
  } finally {
    fs.rmSync(s.dir, { recursive: true, force: true });
  }
});

test('with a mark, the package check is skipped until dpkg installs or removes something or the script changes', () => {
  const s = standIns('0');
  const queries = path.join(s.dir, 'queries.log');
  // Everything is installed; each query is recorded.
  fs.writeFileSync(
    path.join(s.dir, 'dpkg-query'),
    `#!/bin/sh\necho query >> ${queries}\nshift 2\nfor p; do echo "$p install ok installed"; done\n`,
    { mode: 0o755 },
  );
  const admin = path.join(s.dir, 'dpkg');
  fs.mkdirSync(admin);
  const status = path.join(admin, 'status');
  const mark = path.join(s.dir, 'build', 'system-packages.ok');
  const ago = (seconds) => new Date(Date.now() - seconds * 1000);
  fs.writeFileSync(status, '');
  fs.utimesSync(status, ago(60), ago(60));
  const check = () => {
    const r = spawnSync('/bin/sh', [path.join(ROOT, 'scripts/install-deps.sh'), mark], {
      encoding: 'utf8',
      timeout: 10000,
      env: { PATH: `${s.dir}:/usr/bin:/bin`, HOME: s.dir, DPKG_ADMINDIR: admin },
    });
    assert.equal(r.status, 0, r.stderr);
    return fs.existsSync(queries) ? fs.readFileSync(queries, 'utf8').trim().split('\n').length : 0;
  };
  try {
    // [what happened before the run, the queries made so far]
    const steps = [
      ['a first check', () => {}, 1],
      ['nothing changed', () => {}, 1],
      [
        'a package installed since',
        () => {
          fs.utimesSync(mark, ago(30), ago(30));
          fs.utimesSync(status, new Date(), new Date());
        },
        2,
      ],
      ['nothing changed again', () => {}, 2],
      ['the mark removed', () => fs.rmSync(mark), 3],
    ];
    for (const [what, before, want] of steps) {
      before();
      assert.equal(check(), want, what);
      assert.ok(fs.existsSync(mark), `${what}: the mark is there`);
    }
    assert.equal(fs.existsSync(s.record), false, 'apt-get never ran');
  } finally {
    fs.rmSync(s.dir, { recursive: true, force: true });
  }
});
