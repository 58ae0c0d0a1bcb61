#!/bin/sh
# Runs every test tier: native units and processes (ctest), page units (node --test),
# browser tests in Chromium and the desktop run under Xvfb. Fails when any tier fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
npm ci --no-audit --no-fund --loglevel=error
echo "== formatting"
./scripts/format.sh --check
./scripts/build.sh test
echo "== native tests"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
echo "== page tests"
node --test tests/page/
if [ -n "$(ls tests/e2e/*.test.js 2>/dev/null)" ]; then
  echo "== browser and desktop tests"
  node --test --test-concurrency=1 tests/e2e/
fi
echo "== all tests passed"
