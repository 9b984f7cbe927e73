#!/usr/bin/env bash
# Makes the README's screenshots: runs the app's journeys on a real X server (as root, for
# the test hosts) and keeps a screenshot of every screen on the way in docs/screenshots/<journey>/;
# then every screen, alert and sheet of the app, each with its longest real text, at the
# phone's size (docs/screenshots/dialogs/, drawn by the dialog layout test), and again in the
# window as it opens on a 1920 x 1080 screen at 200 % (docs/screenshots/1920x1080-at-200-percent/).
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
scaled="$out/1920x1080-at-200-percent"
rm -rf "$scaled"
mkdir -p "$scaled"
QT_SCALE_FACTOR=2 QT_QPA_PLATFORM="offscreen:configfile=$build/tests/app/screen-1920x1080.json" \
  PAVONAR_SCREEN_SHOTS="$scaled" "$build/tests/dialog_layout_test" --gtest_filter='*OpenedOnItsScreen*' >/dev/null
echo "screenshots in $out"
