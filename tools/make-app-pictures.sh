#!/usr/bin/env bash
# Re-draws the app bundle's pictures into resources/Pavonar/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
[ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build" --target make-app-pictures
"$build/bin/make-app-pictures" "$top/resources/Pavonar"
ls -l "$top/resources/Pavonar"/*.png
