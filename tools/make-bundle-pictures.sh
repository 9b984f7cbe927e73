#!/usr/bin/env bash
# Re-draws the broadcast bundle's pictures into resources/PavonarBroadcast/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
[ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build" --target make-bundle-pictures
"$build/bin/make-bundle-pictures" "$top/resources/PavonarBroadcast"
ls -l "$top/resources/PavonarBroadcast"/*.jpg
