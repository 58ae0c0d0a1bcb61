#!/bin/sh
# Refreshes the copy of the PDF.js library the page draws PDF pages with: the two built modules
# and the licence of the given release of npm's pdfjs-dist, unchanged. The page loads them from
# dist-app/vendor/pdfjs/; the release is named in VERSION there.
set -eu
cd "$(dirname "$0")/.."
version="${1:-$(cat dist-app/vendor/pdfjs/VERSION)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "pdfjs-dist@$version" >/dev/null && tar -xzf pdfjs-dist-*.tgz)
out=dist-app/vendor/pdfjs
mkdir -p "$out"
cp "$work/package/build/pdf.min.mjs" "$work/package/build/pdf.worker.min.mjs" "$work/package/LICENSE" "$out/"
echo "$version" > "$out/VERSION"
