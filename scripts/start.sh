#!/bin/sh
# Installs what is needed, builds the app and starts it. Says what it does before it does it: a
# first build takes minutes, a start with nothing changed links nothing and takes seconds.
set -eu
cd "$(dirname "$0")/.."
say() { printf 'start: %s\n' "$*"; }
say "checking the system packages Vantrel needs (installed once, through apt-get)"
./scripts/install-deps.sh build/system-packages.ok
if [ -x build/vantrel ]; then
  say "building what changed since the last start into build/ (nothing changed: a few seconds)"
else
  say "building Vantrel into build/ for the first time: about 10 minutes on 4 cores, less with more;"
  say "the percentages below show how far it is; later starts rebuild only what changed"
fi
./scripts/build.sh
say "starting Vantrel"
exec ./build/vantrel "$@"
