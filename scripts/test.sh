#!/bin/sh
# Runs every test tier: native units and processes (ctest), page units (node --test), browser
# tests in Chromium and the desktop run under Xvfb. Fails when any tier fails. The tiers and the
# browser and desktop files run side by side, each in namespaces of its own (scripts/run-tests.mjs).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
npm ci --no-audit --no-fund --loglevel=error
echo "== formatting"
./scripts/format.sh --check
echo "== dependency cycles"
node scripts/check-cycles.mjs
echo "== test build"
./scripts/build.sh test
echo "== tests"
node scripts/run-tests.mjs
echo "== all tests passed"
