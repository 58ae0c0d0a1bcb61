#!/bin/sh
# Puts the speech library (npm sherpa-onnx-linux-x64, pinned) into DIR/speech, where the app
# opens it at run time: the C API library and the ONNX runtime it loads from beside itself.
# Fetched once per build folder and checked against the pinned digest; not committed.
#   speech-library.sh BUILD_DIR
set -eu
cd "$(dirname "$0")/.."
dir="$1/speech"
version=1.13.8
# The package tarball's SHA-512, as the registry published it for this version.
integrity="sha512-6plnhjagsSeTntCgnlag86hWbs/uZE9Crms1LgOb68/1nKsIQjMd+WG519m+aPwT6TrsBOiEMzrx41t8sL5L5g=="
if [ -f "$dir/VERSION" ] && [ "$(cat "$dir/VERSION")" = "$version" ] && [ -f "$dir/libsherpa-onnx-c-api.so" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./scripts/npm-package.sh sherpa-onnx-linux-x64 "$version" "$integrity" "$work"
mkdir -p "$dir"
cp "$work/package/libsherpa-onnx-c-api.so" "$work/package/libonnxruntime.so" "$dir/"
echo "$version" >"$dir/VERSION"
