#!/bin/sh
# Installs what is needed, builds the app and starts it.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/vantrel "$@"
