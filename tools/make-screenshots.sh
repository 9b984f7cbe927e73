#!/usr/bin/env bash
# Makes the README's screenshots: runs the app's journeys on a real X server (as root, for
# the test hosts) and keeps a screenshot of every screen on the way in docs/screenshots/.
#   sudo tools/make-screenshots.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out="$top/docs/screenshots"
for scenario in install dial; do
  rm -rf "$out/$scenario"
  "$top/tests/journey/run-journey.sh" "$build/bin" "$scenario" "$out/$scenario"
done
echo "screenshots in $out"
