#!/bin/sh
# Builds the app: `build.sh` for the product into build/, `build.sh test` for the test build
# (test-only switches, native tests and tools) into build-test/.
set -eu
cd "$(dirname "$0")/.."
# The test build carries no debug information and is optimised at -Og, not the product's -O2:
# GCC's -O2 spends more than half of a cold test build's processor time, and -Og compiles faster
# even than -O0, whose unoptimised templates are larger code to emit. Assertions stay off, as in
# the product.
if [ "${1:-}" = test ]; then
  dir=build-test
  set -- -DVANTREL_TEST_BUILD=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-Og -DNDEBUG"
else
  dir=build
  set -- -DVANTREL_TEST_BUILD=OFF
fi
# ccache, where installed, keeps what each source compiled to; paths are taken relative to the
# tree, so a second clone of it reuses the first one's work. A launcher set in the environment
# (CMAKE_CXX_COMPILER_LAUNCHER) is left as it is.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  set -- "$@" "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}" \
    "-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
fi
# The PDF reader the page carries is fetched before the page files are embedded.
./scripts/vendor-pdfjs.sh
# Configuring takes seconds, so it runs only for a new build folder or other settings: the build
# itself configures again when a build file changed or a source came or went.
set -- -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
settings="$dir/vantrel-settings.txt"
if [ ! -f "$dir/CMakeCache.txt" ] || [ "$(printf '%s\n' "$@")" != "$(cat "$settings" 2>/dev/null)" ]; then
  rm -f "$settings"
  cmake -S . -B "$dir" "$@" >/dev/null
  printf '%s\n' "$@" >"$settings"
fi
./scripts/speech-library.sh "$dir"
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
