#!/bin/sh
# Refreshes the copy of the PDF.js library the page draws PDF pages with: the two built modules,
# the plain-script decoders of JPEG 2000, JBIG2 and CCITT pictures (the page's policy allows no
# WebAssembly), and the licences of the given release of npm's pdfjs-dist, unchanged. The page
# loads them from dist-app/vendor/pdfjs/; the release is named in VERSION there.
set -eu
cd "$(dirname "$0")/.."
version="${1:-$(cat dist-app/vendor/pdfjs/VERSION)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "pdfjs-dist@$version" >/dev/null && tar -xzf pdfjs-dist-*.tgz)
out=dist-app/vendor/pdfjs
mkdir -p "$out"
cp "$work/package/build/pdf.min.mjs" "$work/package/build/pdf.worker.min.mjs" "$work/package/LICENSE" "$out/"
cp "$work/package/wasm/openjpeg_nowasm_fallback.js" "$work/package/wasm/jbig2_nowasm_fallback.js" \
  "$work/package/wasm/LICENSE_OPENJPEG" "$work/package/wasm/LICENSE_PDFJS_OPENJPEG" \
  "$work/package/wasm/LICENSE_JBIG2" "$work/package/wasm/LICENSE_PDFJS_JBIG2" "$out/"
echo "$version" > "$out/VERSION"
