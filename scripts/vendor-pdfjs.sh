#!/bin/sh
# Puts the PDF.js library the page draws PDF pages with into dist-app/vendor/pdfjs/, where the
# page loads it from and the build embeds it: the two built modules, the plain-script decoders
# of JPEG 2000, JBIG2 and CCITT pictures (the page's policy allows no WebAssembly), and the
# licences, unchanged, of npm's pdfjs-dist at the pinned release. Fetched and checked against
# the pinned digest; not committed.
set -eu
cd "$(dirname "$0")/.."
version=6.5.438
# The package tarball's SHA-512, as the registry published it for this version.
integrity="sha512-vg8Pw1x+AFKy4AMDvhuWl5cOYV8d698UoEANoFFhc79hqXDnZQqnOXoxw3HG907WHOg1JYOvLhP756boddFxpA=="
out=dist-app/vendor/pdfjs
if [ -f "$out/VERSION" ] && [ "$(cat "$out/VERSION")" = "$version" ] && [ -f "$out/pdf.worker.min.mjs" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./scripts/npm-package.sh pdfjs-dist "$version" "$integrity" "$work"
rm -rf "$out"
mkdir -p "$out"
cp "$work/package/build/pdf.min.mjs" "$work/package/build/pdf.worker.min.mjs" "$work/package/LICENSE" "$out/"
cp "$work/package/wasm/openjpeg_nowasm_fallback.js" "$work/package/wasm/jbig2_nowasm_fallback.js" \
  "$work/package/wasm/LICENSE_OPENJPEG" "$work/package/wasm/LICENSE_PDFJS_OPENJPEG" \
  "$work/package/wasm/LICENSE_JBIG2" "$work/package/wasm/LICENSE_PDFJS_JBIG2" "$out/"
echo "$version" >"$out/VERSION"
