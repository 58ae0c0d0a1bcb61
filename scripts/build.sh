#!/bin/sh
# Builds the app: `build.sh` for the product into build/, `build.sh test` for the test build
# (test-only switches, native tests and tools) into build-test/.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = test ]; then dir=build-test; flags="-DVANTREL_TEST_BUILD=ON"; else dir=build; flags="-DVANTREL_TEST_BUILD=OFF"; fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo $flags >/dev/null
cmake --build "$dir" -j"$(nproc)"
