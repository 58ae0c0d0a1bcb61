#!/bin/sh
# Times `vantrel --build-stamp` against `sha256sum` of the same executable, in one run, and
# prints both and their ratio. The stamp hashes the whole executable, so sha256sum of that
# file is the natural baseline; the target is a ratio under 2.
#   bench/stamp_bench.sh [path/to/vantrel] [runs]
set -eu
cd "$(dirname "$0")/.."
exe=${1:-build/vantrel}
runs=${2:-31}
[ -x "$exe" ] || { echo "no executable at $exe (build it first: ./scripts/build.sh)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Median wall time in microseconds of `runs` runs of the command, after two warm-up runs.
median_us() {
  "$@" >/dev/null; "$@" >/dev/null
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000 ))
    i=$((i + 1))
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

stamp=$(LOCALAPPDATA="$scratch" median_us "$exe" --build-stamp)
base=$(median_us sha256sum "$exe")
size=$(wc -c < "$exe")
awk -v s="$stamp" -v b="$base" -v n="$size" -v r="$runs" 'BEGIN {
  printf "executable: %.1f MiB, median of %d runs each\n", n / 1048576, r
  printf "vantrel --build-stamp: %8.2f ms\n", s / 1000
  printf "sha256sum (baseline):  %8.2f ms\n", b / 1000
  printf "ratio: %.2fx (target under 2x)\n", s / b
}'
