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
