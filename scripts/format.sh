#!/bin/sh
# The tree's one formatting: Prettier for the page, the tests and the tools' scripts, clang-format
# for the native side. `format.sh` rewrites the files; `format.sh --check` changes nothing and
# fails naming each file that strays.
set -eu
cd "$(dirname "$0")/.."
native() { git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h'; }
if [ "${1:-}" = --check ]; then
  status=0
  ./node_modules/.bin/prettier --check --log-level warn . || status=1
  native | xargs -r -n40 clang-format --dry-run -Werror || status=1
  [ "$status" = 0 ] && echo "formatting: every file keeps to it"
  exit "$status"
fi
./node_modules/.bin/prettier --write --log-level warn .
native | xargs -r -n40 -P"$(nproc)" clang-format -i
