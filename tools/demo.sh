#!/usr/bin/env bash
# Builds the programs and starts a broadcast: the screen (X11 when there is a display, else a
# synthetic test pattern) is served to the receiver channel until Ctrl-C.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "$(id -u)" -eq 0 ]; then tools/install-deps.sh; elif command -v sudo >/dev/null; then sudo tools/install-deps.sh; fi
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build --target pavonar-broadcast
exec build/bin/pavonar-broadcast "$@"
