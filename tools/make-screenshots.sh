#!/usr/bin/env bash
# Makes the README's screenshots: runs the app's journeys on a real X server (as root, for
# the test hosts) and keeps a screenshot of every screen on the way in docs/screenshots/<journey>/;
# then every alert and sheet of the app, each with its longest real text, at the phone's size
# (docs/screenshots/dialogs/, drawn by the dialog layout test).
#   sudo tools/make-screenshots.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out="$top/docs/screenshots"
for scenario in install installed dial; do
  rm -rf "$out/$scenario"
  "$top/tests/journey/run-journey.sh" "$build/bin" "$scenario" "$out/$scenario"
done
rm -rf "$out/dialogs"
mkdir -p "$out/dialogs"
QT_QPA_PLATFORM=offscreen PAVONAR_DIALOG_SHOTS="$out/dialogs" \
  "$build/tests/dialog_layout_test" --gtest_filter='*375x667*' >/dev/null
echo "screenshots in $out"
