#!/bin/sh
# Installs what building, running and testing Vantrel needs on Debian 12.
#   install-deps.sh [MARK]
# With MARK, a file this check touches when it passes, the check is skipped while MARK is newer
# than dpkg's record of what is installed and than this script: the query alone takes a second
# or more on a busy machine, at every start.
set -eu
mark="${1:-}"
status="${DPKG_ADMINDIR:-/var/lib/dpkg}/status"
if [ -n "$mark" ] && [ "$mark" -nt "$status" ] && [ "$mark" -nt "$0" ] &&
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  exit 0
fi
# As root apt-get runs as it is; a plain user goes through sudo, which drops the caller's
# environment, so settings for apt-get are passed on through `env` inside it.
SUDO=""
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: run this as root, or install sudo and allow this user to use it" >&2
    exit 1
  fi
  SUDO="sudo"
fi
PKGS="build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libmp3lame-dev libasound2-dev
  libgtest-dev googletest libarchive-tools libarchive-dev clang-format
  chromium xvfb xauth x11-utils imagemagick dbus-x11 fonts-dejavu-core libxtst-dev xclip
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-tools libimage-exiftool-perl libxml2-utils unzip xclip lame
  ccache iproute2 util-linux"
# One query for every package (one per package takes seconds on a busy machine, at every start).
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' $PKGS 2>/dev/null | awk '/ install ok installed$/ {printf "%s ", $1}')"
missing=""
for p in $PKGS; do
  case "$installed" in *" $p "*) ;; *) missing="$missing $p" ;; esac
done
# Node.js may come from elsewhere (it then carries npm): only add Debian's when absent.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
  echo "install-deps: installing$missing (a few minutes on a fresh machine)"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
if [ -n "$mark" ]; then
  mkdir -p "$(dirname "$mark")"
  touch "$mark"
fi
