#!/bin/sh
# Runs one command where it cannot collide with anything else on the machine: in a network
# namespace of its own (its own loopback, so the app's fixed Desktop-AI port and its
# single-instance socket are its own), a process namespace (whatever it leaves running ends
# with it), a /tmp of its own (X displays, lock files, scratch folders) and a home of its own.
# Every browser and desktop test file runs this way; by hand:
#   ./scripts/isolated.sh node --test tests/e2e/door_host.test.js
# VANTREL_E2E_KEEP=1 keeps the private /tmp and home and says where they are.
# VANTREL_E2E_CACHE names a cache folder to share between runs (the media framework's plug-in
# registry and the graphics library's shader cache are slow to make); without it each run makes
# its own.
set -eu
if [ "$$" != 1 ] || [ -z "${VANTREL_ISOLATED_ROOT:-}" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-isolated-XXXXXX")
  chmod 1777 "$root"
  # A user who is not root maps themself to root inside a user namespace of their own.
  user=""
  [ "$(id -u)" = 0 ] || user="--map-root-user"
  if ! unshare $user --net --mount --pid --fork true 2>/dev/null; then
    rm -rf "$root"
    echo "isolated: this machine lets this user make no namespaces of their own; as root, or with" \
      "user namespaces allowed (sysctl kernel.unprivileged_userns_clone=1), the tests can run" >&2
    exit 1
  fi
  status=0
  VANTREL_ISOLATED_ROOT="$root" \
    unshare $user --net --mount --pid --fork --mount-proc --kill-child "$0" "$@" || status=$?
  if [ -n "${VANTREL_E2E_KEEP:-}" ]; then
    echo "isolated: kept $root" >&2
  else
    rm -rf "$root"
  fi
  exit "$status"
fi

root="$VANTREL_ISOLATED_ROOT"
unset VANTREL_ISOLATED_ROOT
ip link set lo up
# The private /tmp holds the home too: once it is mounted, paths under the real /tmp are hidden.
mkdir -p "$root/.home" "$root/.cache"
mkdir -m 700 "$root/.run"
[ -z "${VANTREL_E2E_CACHE:-}" ] || mount --bind "$VANTREL_E2E_CACHE" "$root/.cache"
unset VANTREL_E2E_CACHE
# A checkout that itself lives under /tmp (a fresh clone in a scratch folder) stays where it is.
here=$(pwd -P)
case "$here" in
/tmp/*)
  mkdir -p "$root/${here#/tmp/}"
  mount --bind "$here" "$root/${here#/tmp/}"
  ;;
esac
mount --rbind "$root" /tmp
export HOME=/tmp/.home XDG_CACHE_HOME=/tmp/.cache XDG_CONFIG_HOME=/tmp/.home/.config \
  XDG_DATA_HOME=/tmp/.home/.local/share XDG_RUNTIME_DIR=/tmp/.run TMPDIR=/tmp
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
status=0
"$@" || status=$?
# Whatever the command left running ends here, before its folders go.
kill -KILL -1 2>/dev/null || true
exit "$status"
