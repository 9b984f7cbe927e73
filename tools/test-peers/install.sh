#!/usr/bin/env bash
# Installs the npm test peers (tools/test-peers/package-lock.json) into <build dir>/test-peers,
# where the tests look for them. Does nothing when that lock is installed there already.
#   tools/test-peers/install.sh build
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <build dir>" >&2; exit 64; }
target="$1/test-peers"

if ! command -v npm >/dev/null; then
  echo "test-peers: npm is missing (tools/install-deps.sh installs it)" >&2
  exit 1
fi
mkdir -p "$target"
if [ -d "$target/node_modules" ] && cmp -s "$here/package-lock.json" "$target/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$target/"
# npm's own scripts of the packages are not run: the peers are plain JavaScript.
(cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "test-peers: installed in $target"
