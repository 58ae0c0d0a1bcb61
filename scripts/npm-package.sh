#!/bin/sh
# Fetches one pinned npm package with npm, checks its tarball against the digest the registry
# published for it, and unpacks it into DEST/package. The libraries the app carries but does
# not build (the speech library, the PDF reader) come this way; none of them is committed.
#   npm-package.sh NAME VERSION INTEGRITY DEST
set -eu
name="$1"
version="$2"
integrity="$3"
dest="$4"
command -v npm >/dev/null 2>&1 || { echo "npm-package: npm is needed to fetch $name" >&2; exit 1; }
mkdir -p "$dest"
(cd "$dest" && npm pack --silent "$name@$version" >/dev/null)
tgz="$dest/$(echo "$name" | sed 's#^@##; s#/#-#')-$version.tgz"
got="sha512-$(openssl dgst -sha512 -binary "$tgz" | openssl base64 -A)"
if [ "$got" != "$integrity" ]; then
  echo "npm-package: $name $version does not match its pinned digest" >&2
  exit 1
fi
tar -xzf "$tgz" -C "$dest"
rm -f "$tgz"
